/* Procedure bodies of the installed sm_inter.x (the status monitor) for
 * either side's generated server: a table of up to 8 monitored names. */
#include "sm_inter.h"
#include "side.h"

/* Keeps monitored names in fixed slots and a state number that a simulated crash moves on. A slot
   whose first byte is zero is free, which is how monitoring finds room and unmonitoring gives it
   back. The unmonitor replies add caller fields to the state so that a client can tell whether
   they were decoded. */
static char names[8][32];
static int state = 3; /* odd: up */

sm_stat_res *sm_stat_1_svc(sm_name arg1, side_request *rqstp) {
  static sm_stat_res result;
  (void)rqstp;
  result.res_stat = strlen(arg1.mon_name) < 32 ? stat_succ : stat_fail;
  result.state = state;
  return &result;
}

sm_stat_res *sm_mon_1_svc(mon arg1, side_request *rqstp) {
  static sm_stat_res result;
  int i;
  (void)rqstp;
  result.res_stat = stat_fail;
  result.state = state;
  /* A name of 32 characters would leave no room for the terminator that strcpy writes into the
     slot. */
  if (strlen(arg1.mon_id.mon_name) >= 32 || arg1.priv[15] != 15) return &result;
  for (i = 0; i < 8; i++)
    if (!names[i][0]) {
      strcpy(names[i], arg1.mon_id.mon_name);
      result.res_stat = stat_succ;
      break;
    }
  return &result;
}

sm_stat *sm_unmon_1_svc(mon_id arg1, side_request *rqstp) {
  static sm_stat result;
  int i;
  (void)rqstp;
  /* Monitoring does not look for duplicates, so the loop runs on after a match and frees each slot
     with this name. */
  for (i = 0; i < 8; i++)
    if (strcmp(names[i], arg1.mon_name) == 0) names[i][0] = 0;
  result.state = state + 100 * (arg1.my_id.my_prog == 100021);
  return &result;
}

sm_stat *sm_unmon_all_1_svc(my_id arg1, side_request *rqstp) {
  static sm_stat result;
  (void)rqstp;
  memset(names, 0, sizeof names);
  result.state = state + arg1.my_vers + arg1.my_proc;
  return &result;
}

void *sm_simu_crash_1_svc(side_request *rqstp) {
  static char nothing;
  (void)rqstp;
  /* A step of 2 keeps the number odd. */
  state += 2;
  return &nothing;
}
