/* Procedure bodies for rpcgen's server of the installed mount.x (version
 * 1): a fixed table of exports and mounts, answered as it is. */
#include <string.h>

#include "mount.h"

/* Answers the mount procedures from static data, so a client can compare its output with known
   text. Each procedure returns the address of a static object, which has to outlive the call
   because the dispatcher encodes it after the procedure has returned. The procedures without a
   result share the null procedure's byte. */
static char client_a[] = "client-a", client_b[] = "client-b";
static char export_a[] = "/export/a", export_b[] = "/export/b";

void *mountproc_null_1_svc(void *argp, struct svc_req *rqstp) {
  static char nothing;
  (void)argp;
  (void)rqstp;
  /* The dispatcher sends no reply for a NULL result, so even an empty answer needs a real address. */
  return &nothing;
}

fhstatus *mountproc_mnt_1_svc(dirpath *argp, struct svc_req *rqstp) {
  static fhstatus result;
  int i;
  (void)rqstp;
  /* The static result still holds the previous call's handle and status. */
  memset(&result, 0, sizeof result);
  if (strcmp(*argp, export_a) != 0 && strcmp(*argp, export_b) != 0) {
    result.fhs_status = 2; /* no such directory */
    return &result;
  }
  /* "/export/a" has 9 characters, so its handle starts 9, 16, 23; "/export/b" is as long and gets
     the same bytes. */
  for (i = 0; i < FHSIZE; i++) result.fhstatus_u.fhs_fhandle[i] = (char)(i * 7 + (int)strlen(*argp));
  return &result;
}

mountlist *mountproc_dump_1_svc(void *argp, struct svc_req *rqstp) {
  static mountbody second = {client_b, export_b, NULL};
  static mountbody first = {client_a, export_a, &second};
  static mountlist list = &first;
  (void)argp;
  (void)rqstp;
  return &list;
}

void *mountproc_umnt_1_svc(dirpath *argp, struct svc_req *rqstp) {
  (void)argp;
  return mountproc_null_1_svc(NULL, rqstp);
}

void *mountproc_umntall_1_svc(void *argp, struct svc_req *rqstp) { return mountproc_null_1_svc(argp, rqstp); }

exports *mountproc_export_1_svc(void *argp, struct svc_req *rqstp) {
  static groupnode group_b = {client_b, NULL};
  static groupnode group_a = {client_a, &group_b};
  /* No groups here, so the client prints nothing after "to". */
  static exportnode second = {export_b, NULL, NULL};
  static exportnode first = {export_a, &group_a, &second};
  static exports list = &first;
  (void)argp;
  (void)rqstp;
  return &list;
}

exports *mountproc_exportall_1_svc(void *argp, struct svc_req *rqstp) { return mountproc_export_1_svc(argp, rqstp); }
