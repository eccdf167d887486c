/* The test program of the classic client and servers, in classic names. */
#ifndef CLASSIC_PROTOCOL_H
#define CLASSIC_PROTOCOL_H

#include <rpc/rpc.h>

#define CLASSIC_PROG 0x20061234
#define CLASSIC_VERS 1
#define CLASSIC_ADD 1    /* struct pair -> int */
#define CLASSIC_ECHO 2   /* string -> string */
#define CLASSIC_WHOAMI 3 /* void -> struct caller */
#define CLASSIC_QUIT 5   /* void -> void; the server then leaves svc_run */
#define CLASSIC_UNKNOWN 9

#define CLASSIC_TEXT_MAX 256

struct pair {
  int a;
  int b;
};

/* what the server saw of the call */
struct caller {
  int flavor;
  int uid;
  int gid;
  char *machine;
  u_int gids_len;
  int *gids;
  bool_t address_known;
};

static inline bool_t xdr_pair(XDR *xdrs, struct pair *p) { return xdr_int(xdrs, &p->a) && xdr_int(xdrs, &p->b); }

static inline bool_t xdr_text(XDR *xdrs, char **text) { return xdr_string(xdrs, text, CLASSIC_TEXT_MAX); }

static inline bool_t xdr_caller(XDR *xdrs, struct caller *c) {
  return xdr_int(xdrs, &c->flavor) && xdr_int(xdrs, &c->uid) && xdr_int(xdrs, &c->gid) &&
         xdr_string(xdrs, &c->machine, CLASSIC_TEXT_MAX) &&
         xdr_array(xdrs, (char **)&c->gids, &c->gids_len, 16, sizeof(int), (xdrproc_t)xdr_int) &&
         xdr_bool(xdrs, &c->address_known);
}

#endif
