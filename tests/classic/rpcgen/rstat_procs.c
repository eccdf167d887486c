/* Procedure bodies for rpcgen's server of the installed rstat.x: fixed,
 * recognisable figures in all three versions (their filters take the
 * inline path, XDR_INLINE and the IXDR macros). */
#include <string.h>

#include "rstat.h"

/* Fills one static version 3 record, and the procedures of versions 2 and 1 call it and copy the
   fields they need into static records of their own. A figure changed here therefore changes in
   the older versions too, except where they set their own. Static storage keeps each result alive
   until the dispatcher has encoded it. */
statstime *rstatproc_stats_3_svc(void *argp, struct svc_req *rqstp) {
  static statstime s;
  int i;
  (void)argp;
  (void)rqstp;
  for (i = 0; i < CPUSTATES; i++) s.cp_time[i] = 1000 * (i + 1);
  /* Negative values, -1, -2 and so on, show that the sign survives the inline path. */
  for (i = 0; i < DK_NDRIVE; i++) s.dk_xfer[i] = -(i + 1);
  s.v_pgpgin = 11, s.v_pgpgout = 12, s.v_pswpin = 13, s.v_pswpout = 14, s.v_intr = 0xFFFFFFF0u;
  s.if_ipackets = 21, s.if_ierrors = -22, s.if_oerrors = 23, s.if_collisions = 24, s.v_swtch = 25;
  s.avenrun[0] = 256, s.avenrun[1] = 512, s.avenrun[2] = -1;
  s.boottime.tv_sec = 1700000000u, s.boottime.tv_usec = 7;
  s.curtime.tv_sec = 1800000000u, s.curtime.tv_usec = 999999;
  s.if_opackets = 26;
  return &s;
}

u_int *rstatproc_havedisk_3_svc(void *argp, struct svc_req *rqstp) {
  static u_int yes = 1;
  (void)argp;
  (void)rqstp;
  return &yes;
}

statsswtch *rstatproc_stats_2_svc(void *argp, struct svc_req *rqstp) {
  static statsswtch s;
  statstime *t = rstatproc_stats_3_svc(argp, rqstp);
  /* The size is taken from the destination, so the copy cannot run past this version's array. */
  memcpy(s.cp_time, t->cp_time, sizeof s.cp_time);
  memcpy(s.dk_xfer, t->dk_xfer, sizeof s.dk_xfer);
  s.v_intr = t->v_intr, s.if_ierrors = t->if_ierrors, s.v_swtch = t->v_swtch, s.if_opackets = t->if_opackets;
  /* Set apart from version 3, whose last entry is -1; the first two entries stay zero from static
     storage. */
  s.avenrun[2] = 3, s.boottime = t->boottime;
  return &s;
}

u_int *rstatproc_havedisk_2_svc(void *argp, struct svc_req *rqstp) { return rstatproc_havedisk_3_svc(argp, rqstp); }

stats *rstatproc_stats_1_svc(void *argp, struct svc_req *rqstp) {
  static stats s;
  statstime *t = rstatproc_stats_3_svc(argp, rqstp);
  /* Fields not copied here stay zero, as the record is static. */
  memcpy(s.cp_time, t->cp_time, sizeof s.cp_time);
  s.if_collisions = t->if_collisions, s.if_opackets = t->if_opackets;
  return &s;
}

u_int *rstatproc_havedisk_1_svc(void *argp, struct svc_req *rqstp) { return rstatproc_havedisk_3_svc(argp, rqstp); }
