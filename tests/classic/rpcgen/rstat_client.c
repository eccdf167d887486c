/* A client of rpcgen's rstat.x stubs: the statistics of versions 3, 2 and
 * 1 and the disk question, one "= " line per result.
 *   rstat_client HOST PROTO     exits 0 when every call answered, else 1 */
#include <stdio.h>

#include "rstat.h"

/* Makes one handle for each version before the first call, so a handle that cannot be made ends
   the run before any result is printed. A stub that returns NULL adds to failures and the next
   call still runs. The arrays of version 3 are printed whole through ints, while versions 2 and 1
   show a few chosen fields. */
static void ints(const char *what, const int *values, int count) {
  int i;
  printf("= %s", what);
  for (i = 0; i < count; i++) printf(" %d", values[i]);
  printf("\n");
}

int main(int argc, char **argv) {
  CLIENT *v3, *v2, *v1;
  statstime *t;
  statsswtch *s;
  stats *o;
  u_int *disk;
  int failures = 0;

  if (argc != 3) {
    fprintf(stderr, "usage: rstat_client HOST PROTO\n");
    return 2;
  }
  v3 = clnt_create(argv[1], RSTATPROG, RSTATVERS_TIME, argv[2]);
  v2 = clnt_create(argv[1], RSTATPROG, RSTATVERS_SWTCH, argv[2]);
  v1 = clnt_create(argv[1], RSTATPROG, RSTATVERS_ORIG, argv[2]);
  if (!v3 || !v2 || !v1) {
    clnt_pcreateerror(argv[1]);
    return 1;
  }
  if ((t = rstatproc_stats_3(NULL, v3)) != NULL) {
    ints("v3 cp_time", t->cp_time, CPUSTATES);
    ints("v3 dk_xfer", t->dk_xfer, DK_NDRIVE);
    /* These counters are unsigned: an interrupt count of 0xFFFFFFF0 has to come out as 4294967280,
       not -16. */
    printf("= v3 paging %u %u %u %u intr %u swtch %u\n", t->v_pgpgin, t->v_pgpgout, t->v_pswpin, t->v_pswpout,
           t->v_intr, t->v_swtch);
    printf("= v3 net %d %d %d %d %d\n", t->if_ipackets, t->if_ierrors, t->if_oerrors, t->if_collisions, t->if_opackets);
    ints("v3 avenrun", t->avenrun, 3);
    /* The microseconds are not padded, so 1700000000.7 stands for 7 microseconds, not seven tenths
       of a second. */
    printf("= v3 times %u.%u %u.%u\n", t->boottime.tv_sec, t->boottime.tv_usec, t->curtime.tv_sec, t->curtime.tv_usec);
  } else {
    failures++, clnt_perror(v3, "stats 3");
  }
  if ((s = rstatproc_stats_2(NULL, v2)) != NULL)
    printf("= v2 intr %u ierrors %d swtch %u opackets %d avenrun %u boot %u\n", s->v_intr, s->if_ierrors, s->v_swtch,
           s->if_opackets, s->avenrun[2], s->boottime.tv_sec);
  else
    failures++, clnt_perror(v2, "stats 2");
  /* With the figures of rstat_procs.c, cp_time[3] is 1000 * 4 = 4000. */
  if ((o = rstatproc_stats_1(NULL, v1)) != NULL)
    printf("= v1 cp_time %d collisions %d opackets %d\n", o->cp_time[3], o->if_collisions, o->if_opackets);
  else
    failures++, clnt_perror(v1, "stats 1");
  /* The result is a pointer to the answer, so a "no" of 0 still differs from a failed call. */
  if ((disk = rstatproc_havedisk_3(NULL, v3)) != NULL)
    printf("= havedisk %u\n", *disk);
  else
    failures++, clnt_perror(v3, "havedisk");
  printf("= failures %d\n", failures);
  clnt_destroy(v3);
  clnt_destroy(v2);
  clnt_destroy(v1);
  return failures ? 1 : 0;
}
