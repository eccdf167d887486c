/* The classic error texts and clnt_create's UDP time-out, as a classic
 * program sees them:
 *   classic_errors
 * Needs a portmapper on this machine (the namespace runner's rpcbind).
 * Prints one "= " line per text on the standard output, and writes what
 * clnt_perror, clnt_pcreateerror and clnt_perrno print on the standard
 * error; both must read as libtirpc's do. A UDP call to a server that never
 * answers must end with the call's own time-out (1 second here, where
 * Tolvar's own clnt_create waits 25). Exits 0 when it could run every case. */
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include <netinet/in.h>
#include <rpc/rpc.h>
#include <sys/socket.h>

#define SILENT_PROG 0x20061235

static double seconds_since(const struct timeval *start) {
  struct timeval now;
  gettimeofday(&now, NULL);
  return (double)(now.tv_sec - start->tv_sec) + (double)(now.tv_usec - start->tv_usec) / 1e6;
}

int main(void) {
  CLIENT *client;
  struct timeval one_second = {1, 0}, start;
  struct sockaddr_in address;
  socklen_t length = sizeof address;
  enum clnt_stat status;
  int silent, s;
  double waited;

  for (s = 0; s <= 17; s++) printf("= sperrno %d: %s\n", s, clnt_sperrno((enum clnt_stat)s));
  printf("= sperrno 99: %s\n", clnt_sperrno((enum clnt_stat)99));
  clnt_perrno(RPC_TIMEDOUT);

  client = clnt_create("no-such-host.invalid", SILENT_PROG, 1, "udp");
  printf("= unknown host: %s\n", client ? "created" : clnt_spcreateerror("no-such-host.invalid"));
  clnt_pcreateerror("no-such-host.invalid");
  client = clnt_create("127.0.0.1", SILENT_PROG, 1, "udp");
  printf("= not registered: %s\n", client ? "created" : clnt_spcreateerror("127.0.0.1"));
  clnt_pcreateerror("127.0.0.1");
  printf("~ no prefix: %s\n", clnt_spcreateerror(NULL) ? clnt_spcreateerror(NULL) : "(null)");

  /* the portmapper has no procedure 99 */
  client = clnt_create("127.0.0.1", PMAPPROG, PMAPVERS, "udp");
  if (!client) {
    clnt_pcreateerror("portmapper");
    return 1;
  }
  status = clnt_call(client, 99, (xdrproc_t)xdr_void, NULL, (xdrproc_t)xdr_void, NULL, one_second);
  printf("= unknown procedure: status %d: %s\n", (int)status, clnt_sperror(client, "call"));
  clnt_perror(client, "call");
  clnt_destroy(client);

  /* a server that never answers, registered with the portmapper */
  silent = socket(AF_INET, SOCK_DGRAM, 0);
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (silent < 0 || bind(silent, (struct sockaddr *)&address, sizeof address) != 0 ||
      getsockname(silent, (struct sockaddr *)&address, &length) != 0) {
    perror("silent server");
    return 1;
  }
  pmap_unset(SILENT_PROG, 1);
  if (!pmap_set(SILENT_PROG, 1, IPPROTO_UDP, ntohs(address.sin_port))) {
    fprintf(stderr, "pmap_set failed\n");
    return 1;
  }
  client = clnt_create("127.0.0.1", SILENT_PROG, 1, "udp");
  if (!client) {
    clnt_pcreateerror("silent server");
    pmap_unset(SILENT_PROG, 1);
    return 1;
  }
  gettimeofday(&start, NULL);
  status = clnt_call(client, 1, (xdrproc_t)xdr_void, NULL, (xdrproc_t)xdr_void, NULL, one_second);
  waited = seconds_since(&start);
  /* bounds far apart, so that a loaded machine cannot tip them: what is
   * checked is whose time-out ended the call, 1 s or 25 s */
  printf("= silent server: status %d, ended by the call's time-out: %s\n", (int)status,
         waited >= 0.9 && waited < 15 ? "yes" : "no");
  printf("~ silent server: waited %.1f s\n", waited);
  printf("= silent server: %s\n", clnt_sperror(client, "call"));
  clnt_perror(client, "call");
  clnt_destroy(client);
  pmap_unset(SILENT_PROG, 1);
  close(silent);
  return 0;
}
