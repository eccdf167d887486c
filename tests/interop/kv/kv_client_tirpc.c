/* The key-value client over rpcgen's stubs of kv.x and libtirpc: the peer
 * the C++ server is tried against, with the C++ client's checks. Exits 0
 * when every answer was right.
 *   kv_client_tirpc HOST udp|tcp */
#include <stdio.h>
#include <string.h>

#include "kv.h"

static int failed;

static void check(int ok, const char *what) {
  printf("%s %s\n", ok ? "ok  " : "FAIL", what);
  if (!ok) failed++;
}

static kv_value bytes(const char *text) {
  kv_value v;
  v.kv_value_len = (u_int)strlen(text);
  v.kv_value_val = (char *)text;
  return v;
}

static int same(const kv_value *v, const char *text) {
  return v->kv_value_len == strlen(text) && memcmp(v->kv_value_val, text, v->kv_value_len) == 0;
}

static int has(const kv_keys *keys, const char *key) {
  u_int i;
  for (i = 0; i < keys->kv_keys_len; i++)
    if (strcmp(keys->kv_keys_val[i], key) == 0) return 1;
  return 0;
}

int main(int argc, char **argv) {
  CLIENT *c;
  kv_status *status;
  kv_lookup *got;
  kv_keys *keys;
  if (argc != 3) {
    fprintf(stderr, "usage: %s HOST udp|tcp\n", argv[0]);
    return 2;
  }
  c = clnt_create(argv[1], KV_PROG, KV_V1, argv[2]);
  if (!c) {
    clnt_pcreateerror(argv[1]);
    return 1;
  }
  check(kv_null_1(c) != NULL, "NULL");
  status = kv_put_1("alpha", bytes("one"), c);
  check(status && *status == KV_OK, "PUT alpha");
  status = kv_put_1("beta", bytes("twenty-two"), c);
  check(status && *status == KV_OK, "PUT beta");
  got = kv_get_1("alpha", c);
  check(got && got->status == KV_OK && same(&got->kv_lookup_u.value, "one"), "GET alpha");
  status = kv_delete_1("beta", c);
  check(status && *status == KV_OK, "DELETE beta");
  status = kv_delete_1("beta", c);
  check(status && *status == KV_NOTFOUND, "DELETE beta again: not found");
  got = kv_get_1("beta", c);
  check(got && got->status == KV_NOTFOUND, "GET beta: not found");
  keys = kv_list_1(c);
  check(keys && has(keys, "alpha") && !has(keys, "beta"), "LIST: alpha, no beta");
  clnt_destroy(c);
  printf("%s\n", failed ? "kv_client_tirpc: failed" : "kv_client_tirpc: all right");
  return failed ? 1 : 0;
}
