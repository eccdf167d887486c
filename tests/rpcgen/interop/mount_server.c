/* Procedure bodies of the installed mount.x for either side's generated
 * server: two exports, each mountable; MNT of anything else fails. */
#include "mount.h"
#include "side.h"

/* Answers the mount calls from one bit mask: mounting sets an export's bit, unmounting clears it,
   and the dump builds its list from the bits. The export list is fixed and ignores the mask.
   Results are static because the returned pointer must outlive the function, so a later call of
   the same procedure overwrites them. */
static char client_a[] = "client-a", client_b[] = "client-b";
static char export_a[] = "/export/a", export_b[] = "/export/b";
static int mounted; /* which exports are mounted, as bits */

void *mountproc_null_1_svc(side_request *rqstp) {
  static char nothing;
  (void)rqstp;
  return &nothing;
}

fhstatus *mountproc_mnt_1_svc(dirpath arg1, side_request *rqstp) {
  static fhstatus result;
  int i, which = strcmp(arg1, export_a) == 0 ? 1 : strcmp(arg1, export_b) == 0 ? 2 : 0;
  (void)rqstp;
  memset(&result, 0, sizeof result);
  if (!which) {
    result.fhs_status = 2; /* no such directory */
    return &result;
  }
  mounted |= which;
  /* For /export/a, which is 1, byte 1 becomes 1 * 7 + 1 = 8, the value the client looks for. */
  for (i = 0; i < FHSIZE; i++) result.fhstatus_u.fhs_fhandle[i] = (char)(i * 7 + which);
  return &result;
}

mountlist *mountproc_dump_1_svc(side_request *rqstp) {
  static mountbody b = {client_b, export_b, NULL};
  static mountbody a = {client_a, export_a, NULL};
  static mountlist list;
  (void)rqstp;
  /* The nodes are relinked at each call: mask 3 gives a then b, mask 1 gives a alone, and mask 2
     starts the list at b. */
  a.ml_next = (mounted & 2) ? &b : NULL;
  list = mounted & 1 ? &a : (mounted & 2) ? &b : NULL;
  return &list;
}

void *mountproc_umnt_1_svc(dirpath arg1, side_request *rqstp) {
  /* An unknown path keeps the whole mask through ~0 and still gets a normal reply. */
  mounted &= strcmp(arg1, export_a) == 0 ? ~1 : strcmp(arg1, export_b) == 0 ? ~2 : ~0;
  return mountproc_null_1_svc(rqstp);
}

void *mountproc_umntall_1_svc(side_request *rqstp) {
  mounted = 0;
  return mountproc_null_1_svc(rqstp);
}

exports *mountproc_export_1_svc(side_request *rqstp) {
  static groupnode group_b = {client_b, NULL};
  static groupnode group_a = {client_a, &group_b};
  static exportnode second = {export_b, NULL, NULL};
  static exportnode first = {export_a, &group_a, &second};
  static exports list = &first;
  (void)rqstp;
  return &list;
}

exports *mountproc_exportall_1_svc(side_request *rqstp) { return mountproc_export_1_svc(rqstp); }
