/* Generated filters and stubs of showcase.x at work:
 *   showcase_test local            round trips through memory, and a list of
 *                                  1,000,000 nodes, also on a 256 KiB stack
 *   showcase_test call HOST PROTO  every procedure against the generated server
 * Exits 0 when every check passed. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <pthread.h>

#include "showcase.h"

/* Counts failed checks across the whole run: CHECK adds to it and goes on, so one run reports
   every mismatch it reaches, and local_tests and call_tests turn a nonzero count into exit status
   1. */
static int failures;
#define CHECK(cond)                                                                                                    \
  do {                                                                                                                 \
    if (!(cond)) {                                                                                                     \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                                         \
      ++failures;                                                                                                      \
    }                                                                                                                  \
  } while (0)

/* Tail node shared by the list that fill builds and the one call_tests sends to length_1. It is
   static data, so it must not reach xdr_free. */
static node second = {2, (char *)"two", NULL};

/* Gives the fields varied values, with negatives, extremes and set high bits among them. What the
   record points to is static or literal, so it outlives this call and is shared by all filled
   records; only decoded copies may be released. */
static void fill(record *r) {
  static int32_t ints[3] = {7, -8, 9};
  static uint64_t counts[2] = {1, 0xffffffffffffffffu};
  static char bytes[5] = {1, 2, 3, 4, 5};
  static node first = {1, (char *)"one", &second};
  memset(r, 0, sizeof *r);
  /* Written as a subtraction because 2147483648 does not fit an int, so -2147483648 would not be
     an int expression. */
  r->i = -2147483647 - 1;
  r->u = 0xdeadbeefu;
  r->h = -1234567890123456789;
  r->uh = 0xfedcba9876543210u;
  r->b = 1;
  r->sh = TRIANGLE;
  r->c = 'x';
  r->uc = 200;
  r->s = -300;
  r->us = 60000;
  r->l = -5;
  r->ul = 5;
  r->big = BIG;
  r->small = 17;
  r->fixed[0] = 1;
  r->fixed[2] = -1;
  r->f = 1.5f;
  r->d = -2.25;
  r->n = (char *)"label";
  memcpy(r->dg, "0123456789abcdef", 16);
  r->bl.blob_len = 5;
  r->bl.blob_val = bytes;
  r->q[3] = 44;
  r->cs.counters_len = 2;
  r->cs.counters_val = counts;
  r->ints.ints_len = 3;
  r->ints.ints_val = ints;
  r->list = &first;
  /* The discriminant selects the union arm that the filter encodes, so kind and the member set
     below must be changed together. SQUARE goes with text, as CIRCLE goes with radius in
     call_tests. */
  r->v.kind = SQUARE;
  r->v.value_u.text = (char *)"four sides";
  r->fl.set = 1;
  r->fl.flag_u.bits = 0x80000000u;
  r->point.x = 3;
  r->point.y = 4;
  r->choice.which = 1;
  r->choice.record_choice_u.one = 11;
  r->colour = GREEN;
  r->w.s = CIRCLE;
  r->w.tags[1] = TAG_B;
  r->free_text = (char *)"free";
}

/* Encodes with the filter; the number of bytes, or 0 on failure. */
static uint32_t encode(xdr_proc filter, void *object, char *buffer, uint32_t size) {
  xdr_stream xs;
  xdrmem_create(&xs, buffer, size, XDR_OP_ENCODE);
  /* An encoding of no bytes would look like a failure here, so this suits only objects that take
     at least one unit. */
  return filter(&xs, object) ? xs.ops->get_pos(&xs) : 0;
}

/* True only when the filter accepts the bytes and consumes exactly size of them, so leftover input
   fails too. A refused decode may leave allocated parts in the object, which the caller releases
   with xdr_free. */
static int decode(xdr_proc filter, void *object, char *buffer, uint32_t size) {
  xdr_stream xs;
  xdrmem_create(&xs, buffer, size, XDR_OP_DECODE);
  return filter(&xs, object) && xs.ops->get_pos(&xs) == size;
}

static void round_trip_record(int32_t inline_units) {
  char a[2048], b[2048];
  record r, back;
  fill(&r);
  uint32_t n = encode((xdr_proc)xdr_record, &r, a, sizeof a);
  CHECK(n > 0);
  /* Null pointers tell the decoding filters to allocate strings, arrays and list nodes; stale
     stack values would be taken for the caller's own buffers. */
  memset(&back, 0, sizeof back);
  CHECK(decode((xdr_proc)xdr_record, &back, a, n));
  CHECK(back.i == r.i && back.h == r.h && back.uh == r.uh && back.sh == TRIANGLE && back.s == -300);
  CHECK(back.c == 'x' && back.uc == 200 && back.us == 60000 && back.big == BIG && back.fixed[2] == -1);
  CHECK(strcmp(back.n, "label") == 0 && back.bl.blob_len == 5 && back.cs.counters_val[1] == r.cs.counters_val[1]);
  CHECK(back.list && back.list->next && strcmp(back.list->next->label, "two") == 0 && !back.list->next->next);
  CHECK(back.v.kind == SQUARE && strcmp(back.v.value_u.text, "four sides") == 0);
  CHECK(back.choice.record_choice_u.one == 11 && back.colour == GREEN && back.w.tags[1] == TAG_B);
  /* Encoding the copy again and comparing bytes covers the fields not compared above, such as u,
     d, dg and free_text. */
  CHECK(encode((xdr_proc)xdr_record, &back, b, sizeof b) == n && memcmp(a, b, n) == 0);
  CHECK(xdr_free((xdr_proc)xdr_record, &back));
  CHECK(back.n == NULL && back.list == NULL);
  /* one byte short at every length: refused, and what was allocated is released */
  for (uint32_t cut = 0; cut < n; cut += 4) {
    /* Cleared on every pass so that the xdr_free below meets only pointers this decode has set.
       The cuts run 0, 4, 8 up to n - 4, whole XDR units. */
    memset(&back, 0, sizeof back);
    CHECK(!decode((xdr_proc)xdr_record, &back, a, cut));
    xdr_free((xdr_proc)xdr_record, &back);
  }
  (void)inline_units;
}

static void invalid_encodings(void) {
  /* a string one past its bound, a discriminant no arm takes */
  char wire[32] = {0, 0, 0, 17};
  /* 24 bytes hold the length 17, 17 characters and 3 of padding (4 + 17 + 3), so the input is long
     enough and only the bound can refuse it. */
  name n = NULL;
  CHECK(!decode((xdr_proc)xdr_name, &n, wire, 24));
  xdr_free((xdr_proc)xdr_name, &n);
  /* The discriminant is 2 and its arm takes the other 4 bytes. As decode wants all 8 consumed,
     accepting this also shows that the arm for a true flag was read. */
  char flag_wire[8] = {0, 0, 0, 2, 0, 0, 0, 0};
  flag f;
  memset(&f, 0, sizeof f);
  /* bool discriminants decode any nonzero unit as TRUE, as xdr_bool does */
  CHECK(decode((xdr_proc)xdr_flag, &f, flag_wire, 8) && f.set == 1);
  char choice_wire[8] = {0, 0, 0, 9, 0, 0, 0, 0};
  value v;
  memset(&v, 0, sizeof v);
  CHECK(decode((xdr_proc)xdr_value, &v, choice_wire, 4)); /* default: void */
  record_choice rc;
  memset(&rc, 0, sizeof rc);
  /* Changes the low byte of the big-endian discriminant from 9 to 2. Only those 4 bytes are
     passed, so the value must be accepted with nothing after it. */
  choice_wire[3] = 2;
  CHECK(decode((xdr_proc)xdr_record_choice, &rc, choice_wire, 4));
}

/* Must stay even, because the ring test splits it into two halves and sizes its buffer by the
   whole. */
enum { long_list = 1000000 };
/* Carries the verdict out of the round trips, which return NULL either way. on_both_stacks clears
   it before each run, so a return after a failed allocation counts as a failure. */
static volatile int list_ok;

/* On the 256 KiB stack a million nodes leave about a quarter of a byte each, so this passes only
   if encoding, decoding and freeing do not recurse per node. */
static void *long_list_round_trip(void *unused) {
  /* one node: value, empty label, the link's boolean */
  uint32_t size = long_list * 12 + 4;
  char *wire = (char *)malloc(size);
  /* The source list lies in one array and is released by a single free; xdr_free is kept for the
     decoded list, whose nodes after the first were allocated one by one. */
  node *nodes = (node *)calloc(long_list, sizeof(node));
  (void)unused;
  if (!wire || !nodes) return NULL;
  for (int i = 0; i < long_list; ++i) {
    nodes[i].value = i;
    nodes[i].label = (char *)"";
    nodes[i].next = i + 1 < long_list ? &nodes[i + 1] : NULL;
  }
  uint32_t n = encode((xdr_proc)xdr_node, nodes, wire, size);
  node back;
  memset(&back, 0, sizeof back);
  /* A node takes 4 + 4 + 4 bytes, so n must be 12,000,000. The buffer has 4 bytes more, which
     shows that the encoder stopped by itself and not at the end of the room. */
  int ok = n == size - 4 && decode((xdr_proc)xdr_node, &back, wire, n);
  int count = 0;
  /* Compares before counting, so node 0 must hold 0, node 1 must hold 1 and so on; this checks the
     order as well as the number of nodes. */
  for (node *p = &back; ok && p; p = p->next) ok = p->value == count++;
  ok = ok && count == long_list && xdr_free((xdr_proc)xdr_node, &back) && back.next == NULL;
  free(nodes);
  free(wire);
  list_ok = ok;
  return NULL;
}

/* The same through the typedef'd link of MOUNT's export list, each node
 * with a group list of its own. */
static void *long_exports_round_trip(void *unused) {
  /* the head's boolean; one node: a 4-byte directory name, no groups, the
   * link's boolean; the first node's one group */
  uint32_t size = 4 + long_list * 16 + 12;
  /* "/dir" takes 8 bytes and the two booleans 8 more, 16 a node; the group "all" adds 8 + 4. With
     the head's 4 that makes 16,000,016, filled exactly. */
  char *wire = (char *)malloc(size);
  struct exportnode *nodes = (struct exportnode *)calloc(long_list, sizeof(struct exportnode));
  struct groupnode group = {(char *)"all", NULL};
  (void)unused;
  if (!wire || !nodes) return NULL;
  for (int i = 0; i < long_list; ++i) {
    nodes[i].ex_dir = (char *)"/dir";
    nodes[i].ex_groups = i == 0 ? &group : NULL;
    nodes[i].ex_next = i + 1 < long_list ? &nodes[i + 1] : NULL;
  }
  /* The exports type is itself the link, so the filter gets the address of a pointer. Decoding
     therefore allocates the first node too, and freeing must bring back to NULL. */
  exports head = nodes;
  uint32_t n = encode((xdr_proc)xdr_exports, &head, wire, size);
  exports back = NULL;
  int ok = n == size && decode((xdr_proc)xdr_exports, &back, wire, n);
  int count = 0;
  for (exports p = back; ok && p; p = p->ex_next, ++count) ok = strcmp(p->ex_dir, "/dir") == 0;
  ok = ok && count == long_list && strcmp(back->ex_groups->gr_name, "all") == 0 && !back->ex_groups->gr_next;
  ok = ok && xdr_free((xdr_proc)xdr_exports, &back) && back == NULL;
  free(nodes);
  free(wire);
  list_ok = ok;
  return NULL;
}

/* A list whose nodes are two structs in turn. */
static void *long_ring_round_trip(void *unused) {
  /* an a: the number and the link's boolean; a b: an empty string and the
   * link's boolean */
  uint32_t size = long_list * 8;
  /* Half a million of each struct at 8 bytes apiece come to 8,000,000, the size the encoding must
     match. */
  char *wire = (char *)malloc(size);
  ring_a *as = (ring_a *)calloc(long_list / 2, sizeof(ring_a));
  ring_b *bs = (ring_b *)calloc(long_list / 2, sizeof(ring_b));
  (void)unused;
  if (!wire || !as || !bs) return NULL;
  for (int i = 0; i < long_list / 2; ++i) {
    as[i].a = i;
    as[i].to_b = &bs[i];
    bs[i].b = (char *)"";
    bs[i].to_a = i + 1 < long_list / 2 ? &as[i + 1] : NULL;
  }
  uint32_t n = encode((xdr_proc)xdr_ring_a, as, wire, size);
  ring_a back;
  memset(&back, 0, sizeof back);
  int ok = n == size && decode((xdr_proc)xdr_ring_a, &back, wire, n);
  int count = 0;
  for (ring_a *p = &back; ok && p; p = p->to_b->to_a) ok = p->a == count++ && p->to_b;
  ok = ok && count == long_list / 2 && xdr_free((xdr_proc)xdr_ring_a, &back) && back.to_b == NULL;
  free(as);
  free(bs);
  free(wire);
  list_ok = ok;
  return NULL;
}

/* Runs a round trip here, then again on a thread with a small stack, as
 * request threads may have. */
static void on_both_stacks(void *(*round_trip)(void *)) {
  list_ok = 0;
  round_trip(NULL);
  CHECK(list_ok);
  list_ok = 0;
  pthread_attr_t attr;
  pthread_t thread;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  /* The join comes before list_ok is read, so the second check sees the thread's result and not
     the zero stored above. */
  CHECK(pthread_create(&thread, &attr, round_trip, NULL) == 0 && pthread_join(thread, NULL) == 0);
  pthread_attr_destroy(&attr);
  CHECK(list_ok);
}

static int local_tests(void) {
  round_trip_record(5);
  invalid_encodings();
  on_both_stacks(long_list_round_trip);
  on_both_stacks(long_exports_round_trip);
  on_both_stacks(long_ring_round_trip);
  return failures != 0;
}

/* Needs the generated server already running on the host. The library is started before the first
   client and stopped after both are destroyed; each client serves the stubs of its own version. */
static int call_tests(const char *host, const char *protocol) {
  if (!RPCInit(0)) return 1;
  rpc_client *one = clnt_create(host, SHOWCASE, SHOWCASE_V1, protocol);
  rpc_client *two = clnt_create(host, SHOWCASE, SHOWCASE_V2, protocol);
  CHECK(one && two);
  if (!one || !two) return 1;
  CHECK(nothing_1(one) != NULL);
  record r;
  fill(&r);
  record *echoed = echo_1(r, one);
  CHECK(echoed && echoed->h == r.h && strcmp(echoed->free_text, "free") == 0 && echoed->list->next->value == 2);
  /* Releases what decoding the reply allocated. The record r that was sent needs no such call,
     since fill points it at static data. */
  if (echoed) clnt_freeres(one, (xdr_proc)xdr_record, echoed);
  node head = {1, (char *)"head", &second};
  int32_t *length = length_1(head, one);
  CHECK(length && *length == 2);
  int64_t *sum = add_1(-1, 0x100000000, one);
  /* -1 + 4294967296 = 4294967295. Arguments or a sum cut to 32 signed bits would give -1 instead. */
  CHECK(sum && *sum == 0xffffffff);
  name *greeting = greet_1((char *)"you", one);
  CHECK(greeting && strcmp(*greeting, "hi you") == 0);
  value *v = choose_1(CIRCLE, 9, one);
  CHECK(v && v->kind == CIRCLE && v->value_u.radius == 9);
  v = choose_1(TRIANGLE, 0, one);
  CHECK(v && strcmp(v->value_u.text, "triangle") == 0);
  quad q = {1, 2, 3, 4};
  quad *times = quadruple_2(q, two);
  CHECK(times && (*times)[3] == 16);
  /* a list far longer than recursion would survive on the server's stack */
  if (strcmp(protocol, "tcp") == 0) {
    /* Only over TCP: 200,000 nodes of 12 bytes are 2,400,000 bytes, far more than one UDP datagram
       carries. */
    enum { n = 200000 };
    node *nodes = (node *)calloc(n, sizeof(node));
    for (int i = 0; nodes && i < n; ++i) {
      nodes[i].label = (char *)"";
      nodes[i].next = i + 1 < n ? &nodes[i + 1] : NULL;
    }
    /* The first node goes by value but its link still points into the array, so the array is freed
       only after the call returns. */
    length = nodes ? length_1(nodes[0], one) : NULL;
    CHECK(length && *length == n);
    free(nodes);
  }
  clnt_destroy(one);
  clnt_destroy(two);
  RPCExit();
  return failures != 0;
}

/* Exit status 0 means all checks passed, 1 a failed check or start, 2 a wrong command line. */
int main(int argc, char **argv) {
  if (argc == 2 && strcmp(argv[1], "local") == 0) return local_tests();
  if (argc == 4 && strcmp(argv[1], "call") == 0) return call_tests(argv[2], argv[3]);
  fprintf(stderr, "usage: %s local | call HOST PROTO\n", argv[0]);
  return 2;
}
