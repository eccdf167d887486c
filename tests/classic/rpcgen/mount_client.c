/* A client of rpcgen's mount.x stubs: every procedure of version 1, one
 * "= " line per result.
 *   mount_client HOST PROTO     exits 0 when every call answered, else 1 */
#include <stdio.h>

#include "mount.h"

/* Runs the calls in sequence over one client handle. A NULL from a stub means that call failed: it
   is counted in failures and reported, and the run goes on, so one broken procedure does not hide
   the others. Only bad usage or a handle that cannot be made ends the run early. */
int main(int argc, char **argv) {
  CLIENT *clnt;
  fhstatus *status;
  mountlist *mounts;
  exports *list;
  mountbody *m;
  exportnode *e;
  groupnode *g;
  char *here = "/export/a", *nowhere = "/nowhere";
  int i, failures = 0;

  if (argc != 3) {
    fprintf(stderr, "usage: mount_client HOST PROTO\n");
    return 2;
  }
  clnt = clnt_create(argv[1], MOUNTPROG, MOUNTVERS, argv[2]);
  if (clnt == NULL) {
    clnt_pcreateerror(argv[1]);
    return 1;
  }
  if (mountproc_null_1(NULL, clnt) == NULL) failures++, clnt_perror(clnt, "null");
  status = mountproc_mnt_1(&here, clnt);
  if (status == NULL) {
    failures++, clnt_perror(clnt, "mnt");
  } else {
    printf("= mnt %s: status %u handle", here, status->fhs_status);
    /* The cast keeps each byte at two digits: a byte of 0x80 would print as ffffff80 where char is
       signed. */
    for (i = 0; i < FHSIZE; i++) printf(" %02x", (unsigned char)status->fhstatus_u.fhs_fhandle[i]);
    printf("\n");
  }
  /* The stub returns its own static result, so the first status had to be printed before this
     second call overwrites it. */
  status = mountproc_mnt_1(&nowhere, clnt);
  if (status == NULL)
    failures++, clnt_perror(clnt, "mnt");
  else
    printf("= mnt %s: status %u\n", nowhere, status->fhs_status);
  mounts = mountproc_dump_1(NULL, clnt);
  if (mounts == NULL)
    failures++, clnt_perror(clnt, "dump");
  else
    for (m = *mounts; m; m = m->ml_next) printf("= mounted %s on %s\n", m->ml_directory, m->ml_hostname);
  list = mountproc_export_1(NULL, clnt);
  if (list == NULL) {
    failures++, clnt_perror(clnt, "export");
  } else {
    for (e = *list; e; e = e->ex_next) {
      printf("= export %s to", e->ex_dir);
      for (g = e->ex_groups; g; g = g->gr_next) printf(" %s", g->gr_name);
      printf("\n");
    }
  }
  if (mountproc_umnt_1(&here, clnt) == NULL) failures++, clnt_perror(clnt, "umnt");
  if (mountproc_umntall_1(NULL, clnt) == NULL) failures++, clnt_perror(clnt, "umntall");
  printf("= failures %d\n", failures);
  clnt_destroy(clnt);
  return failures ? 1 : 0;
}
