/* The key-value store's procedures for rpcgen's server of kv.x over
 * libtirpc: the peer the C++ client is tried against. A fixed table of
 * entries, kept in the order they were put. */
#include <stdlib.h>
#include <string.h>

#include "kv.h"

static struct entry {
  char *key;
  kv_value value;
} table[KV_MAXKEYS];
static unsigned entries;

static struct entry *find(const char *key) {
  unsigned i;
  for (i = 0; i < entries; i++)
    if (strcmp(table[i].key, key) == 0) return &table[i];
  return NULL;
}

/* the arguments are freed after the call: the table keeps copies */
static void copy_value(kv_value *to, const kv_value *from) {
  free(to->kv_value_val);
  to->kv_value_len = from->kv_value_len;
  to->kv_value_val = malloc(from->kv_value_len ? from->kv_value_len : 1);
  if (from->kv_value_len) memcpy(to->kv_value_val, from->kv_value_val, from->kv_value_len);
}

void *kv_null_1_svc(struct svc_req *request) {
  static char nothing;
  (void)request;
  return &nothing;
}

kv_status *kv_put_1_svc(kv_key key, kv_value value, struct svc_req *request) {
  static kv_status status;
  struct entry *e = find(key);
  (void)request;
  status = KV_OK;
  if (!e) {
    if (entries == KV_MAXKEYS) {
      status = KV_FULL;
      return &status;
    }
    e = &table[entries++];
    e->key = strdup(key);
    e->value.kv_value_val = NULL;
  }
  copy_value(&e->value, &value);
  return &status;
}

kv_lookup *kv_get_1_svc(kv_key key, struct svc_req *request) {
  static kv_lookup result;
  struct entry *e = find(key);
  (void)request;
  memset(&result, 0, sizeof result);
  result.status = e ? KV_OK : KV_NOTFOUND;
  if (e) result.kv_lookup_u.value = e->value; /* sent before the table changes */
  return &result;
}

kv_status *kv_delete_1_svc(kv_key key, struct svc_req *request) {
  static kv_status status;
  struct entry *e = find(key);
  (void)request;
  status = e ? KV_OK : KV_NOTFOUND;
  if (e) {
    free(e->key);
    free(e->value.kv_value_val);
    *e = table[--entries];
  }
  return &status;
}

kv_keys *kv_list_1_svc(struct svc_req *request) {
  static kv_key keys[KV_MAXKEYS];
  static kv_keys list;
  unsigned i;
  (void)request;
  for (i = 0; i < entries; i++) keys[i] = table[i].key;
  list.kv_keys_len = entries;
  list.kv_keys_val = keys;
  return &list;
}
