/* Every procedure of the installed sm_inter.x through either side's stubs,
 * against sm_inter_server.c:  sm_inter_client HOST udp|tcp */
#include "sm_inter.h"
#include "side.h"

/* Drives the status monitor through one client and measures later state numbers against the one
   read first, so the starting number itself need not be known, just that it is odd. The same mon
   structure serves the monitor and unmonitor calls, and its field values are chosen so that the
   server's sums reveal whether they arrived. */
int main(int argc, char **argv) {
  if (argc != 3) return 2;
  const char *host = argv[1], *proto = argv[2];
  if (!SIDE_START()) return 1;
  side_client *c = clnt_create(host, SM_PROG, SM_VERS, proto);
  if (!c) {
    clnt_pcreateerror("sm_inter_client");
    return 1;
  }
  sm_name who = {(char *)"peer.example"};
  sm_stat_res *r = sm_stat_1(who, c);
  SIDE_CHECK(r && r->res_stat == stat_succ && r->state % 2 == 1, "stat: %d", r ? (int)r->res_stat : -1);
  int before = r ? r->state : 0;
  mon m;
  memset(&m, 0, sizeof m);
  m.mon_id.mon_name = (char *)"peer.example";
  m.mon_id.my_id.my_name = (char *)"me";
  m.mon_id.my_id.my_prog = 100021;
  m.mon_id.my_id.my_vers = 4;
  m.mon_id.my_id.my_proc = 16;
  for (int i = 0; i < 16; i++) m.priv[i] = (char)i;
  r = sm_mon_1(m, c);
  SIDE_CHECK(r && r->res_stat == stat_succ, "mon: %d", r ? (int)r->res_stat : -1);
  /* The server accepts private data only when its last byte is 15, so this one change must turn
     success into failure. */
  m.priv[15] = 0;
  r = sm_mon_1(m, c);
  SIDE_CHECK(r && r->res_stat == stat_fail, "mon with other private data: %d", r ? (int)r->res_stat : -1);
  sm_stat *s = sm_unmon_1(m.mon_id, c);
  /* The server adds 100 when my_prog arrives as 100021, which shows that the nested my_id was
     decoded. */
  SIDE_CHECK(s && s->state == before + 100, "unmon: %d", s ? (int)s->state - before : -1);
  s = sm_unmon_all_1(m.mon_id.my_id, c);
  /* Version and procedure are added to the state: 4 + 16 = 20. */
  SIDE_CHECK(s && s->state == before + 20, "unmon_all: %d", s ? (int)s->state - before : -1);
  SIDE_CHECK(sm_simu_crash_1(c) != NULL, "simu_crash");
  r = sm_stat_1(who, c);
  SIDE_CHECK(r && r->state >= before + 2 && r->state % 2 == 1, "stat after the crash: state moved by %d",
             r ? (int)r->state - before : -1);
  clnt_destroy(c);
  side_refusals(host, proto, SM_PROG, SM_VERS, 2, 1, 1);
  return *side_failed() ? 1 : 0;
}
