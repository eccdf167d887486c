/* Tolvar classic names: client authentication handles and credentials. */
#ifndef TOLVAR_CLASSIC_RPC_AUTH_H
#define TOLVAR_CLASSIC_RPC_AUTH_H

#include "xdr.h"

typedef auth_handle AUTH;

/* the flavors and enum auth_stat keep their names; AUTH_NULL is the old one
 * of AUTH_NONE */
#define AUTH_NULL AUTH_NONE

/* the longest network name of a user, as interface files of the AUTH_DES
 * key service use it (the flavor itself is not there) */
#define MAXNETNAMELEN 255

/* struct opaque_auth is Tolvar's own tag */
#define oa_flavor flavor
#define oa_base body
#define oa_length length

#define ah_cred cred
#define ah_verf verf
#define ah_key key
#define ah_ops ops
#define ah_private private_data
#define ah_nextverf next_verifier
#define ah_marshal marshal
#define ah_validate validate
#define ah_refresh refresh
#define ah_destroy destroy

#define AUTH_NEXTVERF(auth) ((*((auth)->ops->next_verifier))(auth))
#define AUTH_MARSHALL(auth, xdrs) ((*((auth)->ops->marshal))((auth), (xdrs)))
#define AUTH_VALIDATE(auth, verfp) ((*((auth)->ops->validate))((auth), (verfp)))
#define AUTH_REFRESH(auth) ((*((auth)->ops->refresh))(auth))
#define AUTH_DESTROY(auth) ((*((auth)->ops->destroy))(auth))
#define auth_nextverf AUTH_NEXTVERF
#define auth_marshall AUTH_MARSHALL
#define auth_validate AUTH_VALIDATE
#define auth_refresh AUTH_REFRESH
#define auth_destroy AUTH_DESTROY

/* An eight-byte key, the body of the handle's key. */
union des_block {
  struct {
    uint32_t high;
    uint32_t low;
  } key;
  char c[8];
};
typedef union des_block des_block;
static inline bool_t xdr_des_block(XDR *xdrs, des_block *block) {
  return xdr_opaque(xdrs, block->c, (uint32_t)sizeof block->c);
}

/* Group lists are given as gid_t or int arrays by classic programs; both are
 * 32-bit words. */
#define authunix_create(machinename, uid, gid, gids_len, gids)                                                         \
  authunix_create((machinename), (int32_t)(uid), (int32_t)(gid), (int32_t)(gids_len), (const int32_t *)(gids))
#define authsys_create authunix_create
#define authsys_create_default authunix_create_default

#endif
