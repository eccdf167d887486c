/* getdtablesize in a process that loads Tolvar: this program, linked with
 * Tolvar, gets Tolvar's (the library's socket table size, 1024 until a
 * task says otherwise); a library built without Tolvar keeps the C
 * library's, the process's descriptor limit, even though Tolvar comes
 * first in the lookup order. */
#define _DEFAULT_SOURCE
#include <stdio.h>
#include <sys/resource.h>

#include <tolvar/rpc.h>

int plain_table_size(void);

int main(void) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
  /* a limit that cannot be mistaken for the library's 1024 */
  limit.rlim_cur = limit.rlim_max >= 4096 ? 4096 : 1000;
  if (limit.rlim_cur > limit.rlim_max || setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    fprintf(stderr, "table_size: cannot set the descriptor limit\n");
    return 1;
  }
  int failures = 0;
  int plain = plain_table_size();
  if (plain != (int)limit.rlim_cur) {
    fprintf(stderr, "table_size: FAIL: the plain library got %d, the C library says %d\n", plain, (int)limit.rlim_cur);
    ++failures;
  }
  if (getdtablesize() != 1024) {
    fprintf(stderr, "table_size: FAIL: Tolvar's getdtablesize answered %d before RPCInit\n", (int)getdtablesize());
    ++failures;
  }
  if (!RPCInit(0)) return 1;
  RPCControl(26, 2048);
  /* the socket service may have raised the limit for its own sockets */
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
  if (getdtablesize() != 2048 || plain_table_size() != (int)limit.rlim_cur) {
    fprintf(stderr, "table_size: FAIL: after RPCInit: Tolvar %d, the plain library %d, the limit %d\n",
            (int)getdtablesize(), plain_table_size(), (int)limit.rlim_cur);
    ++failures;
  }
  RPCExit();
  if (!failures) printf("table_size: ok (Tolvar 2048, the C library %d)\n", (int)limit.rlim_cur);
  return failures ? 1 : 0;
}
