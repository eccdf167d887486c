/* Every procedure of the installed mount.x through either side's stubs,
 * against mount_server.c:  mount_client HOST udp|tcp */
#include "mount.h"
#include "side.h"

/* Runs one fixed sequence of calls over a single client and checks each reply against the state
   that the earlier calls left on the server. The order matters: the mounts are cleared first,
   /export/b is mounted before /export/a, and the later list lengths follow from those steps.
   SIDE_CHECK counts the failures that decide the exit code, and side_refusals ends the run with
   clients of its own. */
static int dumped(mountlist *l) {
  int n = 0;
  for (mountbody *b = l ? *l : NULL; b; b = b->ml_next) ++n;
  return n;
}

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  const char *host = argv[1], *proto = argv[2];
  if (!SIDE_START()) return 1;
  side_client *c = clnt_create(host, MOUNTPROG, MOUNTVERS, proto);
  if (!c) {
    clnt_pcreateerror("mount_client");
    return 1;
  }
  SIDE_CHECK(mountproc_null_1(c) != NULL, "null");
  SIDE_CHECK(mountproc_umntall_1(c) != NULL, "umntall");
  fhstatus *fh = mountproc_mnt_1((char *)"/export/b", c);
  /* The server fills byte i with i * 7 plus the export's bit, so byte 31 of /export/b is 31 * 7 +
     2 = 219. The cast gives both sides the same value where char is signed. */
  SIDE_CHECK(fh && fh->fhs_status == 0 && fh->fhstatus_u.fhs_fhandle[31] == (char)(31 * 7 + 2),
             "mnt /export/b: status %u", fh ? (unsigned)fh->fhs_status : 99u);
  fh = mountproc_mnt_1((char *)"/export/a", c);
  SIDE_CHECK(fh && fh->fhs_status == 0 && fh->fhstatus_u.fhs_fhandle[1] == 8, "mnt /export/a: status %u",
             fh ? (unsigned)fh->fhs_status : 99u);
  fh = mountproc_mnt_1((char *)"/nowhere", c);
  SIDE_CHECK(fh && fh->fhs_status == 2, "mnt /nowhere: status %u", fh ? (unsigned)fh->fhs_status : 99u);
  mountlist *l = mountproc_dump_1(c);
  /* /export/a leads although it was mounted second, since the server links its list in a fixed
     order. The length is tested first, so ml_next can be followed. */
  SIDE_CHECK(l && dumped(l) == 2 && strcmp((*l)->ml_directory, "/export/a") == 0 &&
                 strcmp((*l)->ml_next->ml_hostname, "client-b") == 0,
             "dump: %d mounts", dumped(l));
  SIDE_CHECK(mountproc_umnt_1((char *)"/export/a", c) != NULL, "umnt /export/a");
  l = mountproc_dump_1(c);
  SIDE_CHECK(l && dumped(l) == 1 && strcmp((*l)->ml_directory, "/export/b") == 0, "dump: %d mount", dumped(l));
  exports *e = mountproc_export_1(c);
  SIDE_CHECK(e && *e && strcmp((*e)->ex_dir, "/export/a") == 0 && (*e)->ex_groups &&
                 strcmp((*e)->ex_groups->gr_next->gr_name, "client-b") == 0 && (*e)->ex_next &&
                 !(*e)->ex_next->ex_groups && !(*e)->ex_next->ex_next,
             "export: %s", e && *e ? (*e)->ex_dir : "(none)");
  e = mountproc_exportall_1(c);
  SIDE_CHECK(e && *e && strcmp((*e)->ex_next->ex_dir, "/export/b") == 0, "exportall");
  SIDE_CHECK(mountproc_umntall_1(c) != NULL && dumped(mountproc_dump_1(c)) == 0, "umntall, then nothing mounted");
  clnt_destroy(c);
  /* 3 is the version to be refused; the two 1s are the lowest and highest versions the refusal
     must report. */
  side_refusals(host, proto, MOUNTPROG, MOUNTVERS, 3, 1, 1);
  return *side_failed() ? 1 : 0;
}
