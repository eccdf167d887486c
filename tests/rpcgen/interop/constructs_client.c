/* Calls every procedure of constructs.x through either side's generated
 * stubs and checks the answers of the server in constructs_server.c:
 *   constructs_client HOST udp|tcp   (exit status 0 when all are right) */
#include <stdint.h>
#include <stdlib.h>

#include "constructs.h"
#include "side.h"

/* Fills a record with boundary values and nested data, then sends it through the generated client
   stubs and compares the answers with known results. The main function works through version 1,
   opens a second client for version 2, and ends with calls that should be refused. Each check
   records its failure and lets the run go on, so the exit status sums up all of them. The record
   points into static storage here, which keeps its contents valid after the function returns. */
static void fill(record *r) {
  static point pts[2] = {{1, 2, 3, 4, {5, 6, 7, 8}, -9}, {-1, -2, -3, 0xffffffffu, {0, 0, 0, 1}, 0x7fffffffffffffffLL}};
  static char *names[2] = {(char *)"ann", (char *)"bob"};
  static colour colours[3] = {RED, GREEN, BLUE};
  /* Eight characters and a terminator; the opaque members below take 3, 8 and 7 bytes of this one
     buffer. */
  static char raw[9] = "rawbytes";
  static int ints[4] = {-1, 0, 1, 2147483647};
  static unsigned char keybuf[KEY_SIZE] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  static entry e2 = {(char *)"two", 2, NULL};
  static entry e1 = {(char *)"one", 1, &e2};
  static tree leaf = {(char *)"leaf", NULL, NULL, {0, NULL}};
  static tagged leaf_tags[1];
  static tree root = {(char *)"root", &leaf, NULL, {1, leaf_tags}};
  static key mk;
  /* Members not assigned below, such as tri[1], must have a definite value before encoding. */
  memset(r, 0, sizeof *r);
  /* Written as a subtraction because 2147483648 does not fit an int, so the lowest value cannot be
     a plain negated literal. */
  r->nums.i = -2147483647 - 1;
  r->nums.u = 0xdeadbeefu;
  r->nums.h = -1234567890123456789LL;
  r->nums.uh = 0xfedcba9876543210ULL;
  r->nums.b = 1;
  r->nums.f = 1.5f;
  r->nums.d = -2.25;
  r->nums.c = 'x';
  r->nums.uc = 200;
  r->nums.s = -300;
  r->nums.us = 60000;
  r->nums.l = -5;
  r->nums.ul = 4000000000u;
  r->pts.pts_len = 2;
  r->pts.pts_val = pts;
  r->corner = pts[1];
  r->shade = BLUE;
  r->who = (char *)"somebody";
  r->note = (char *)"a note of some length, longer than a label";
  memcpy(r->k, keybuf, KEY_SIZE);
  memcpy(r->ok, "abcde", 5);
  r->data.payload_len = 3;
  r->data.payload_val = raw;
  r->raw.free_bytes_len = 8;
  r->raw.free_bytes_val = raw;
  r->tri[0] = 3;
  r->tri[2] = -3;
  r->colours.palette_len = 3;
  r->colours.palette_val = colours;
  r->names.labels_len = 2;
  r->names.labels_val = names;
  memcpy(mk, keybuf, KEY_SIZE);
  r->mk = &mk;
  r->list = &e1;
  /* The discriminant chooses the arm that is encoded, so each union gets its selector together
     with the matching member. */
  r->r.st = DENIED;
  r->r.reply_u.code = -77;
  r->fl.set = 1;
  r->fl.flag_u.bits = 0x80000001u;
  r->tg.which = 3;
  r->tg.tagged_u.t = (char *)"tagged text";
  /* The root's initializer already points at this array with a length of 1, so its element is
     completed here. */
  leaf_tags[0].which = 1;
  leaf_tags[0].tagged_u.p = pts[0];
  r->ut.kind = 9;
  r->ut.unsigned_tag_u.c = GREEN;
  r->root = &root;
  r->inline_label = (char *)"inline";
  r->inline_bytes.inline_bytes_len = 7;
  r->inline_bytes.inline_bytes_val = raw;
  r->ints.ints_len = 4;
  r->ints.ints_val = ints;
  r->grid[0] = pts[0];
  r->grid[1] = pts[1];
}

int main(int argc, char **argv) {
  static char sent[8192], got[8192];
  if (argc != 3) {
    fprintf(stderr, "usage: constructs_client HOST udp|tcp\n");
    return 2;
  }
  const char *host = argv[1], *proto = argv[2];
  if (!SIDE_START()) return 1;
  side_client *c = clnt_create(host, CONSTRUCTS_PROG, CONSTRUCTS_V1, proto);
  if (!c) {
    clnt_pcreateerror("constructs_client");
    return 1;
  }
  SIDE_CHECK(ping_1(c) != NULL, "ping");

  record r, *echoed;
  fill(&r);
  echoed = echo_1(r, c);
  /* Both records are encoded and their bytes compared, because the structures hold pointers that
     differ even when the contents agree. A missing answer gives m = 0, which fails the check
     before memcmp is reached. */
  unsigned n = SIDE_ENCODED(xdr_record, &r, sent), m = echoed ? SIDE_ENCODED(xdr_record, echoed, got) : 0;
  SIDE_CHECK(n > 0 && n == m && memcmp(sent, got, n) == 0, "echo: %u bytes back", m);

  /* Three linked entries, 10 + 20 + 30 = 60; the null pointer ends the list. */
  entry e3 = {(char *)"c", 30, NULL}, e2 = {(char *)"b", 20, &e3}, e1 = {(char *)"a", 10, &e2};
  side_int *sum = length_1(e1, c);
  SIDE_CHECK(sum && *sum == 60, "length: %d", sum ? (int)*sum : -1);

  side_hyper *total = add_1(-5, (side_hyper)0x100000000LL, c);
  /* in two 32-bit halves: msvcrt's printf has no %lld */
  uint64_t bits = total ? (uint64_t)*total : 0;
  /* 0x100000000 - 5 is 0xfffffffb. Losing the sign of -5 on the way to 64 bits would give
     0x1fffffffb instead. */
  SIDE_CHECK(total && *total == 0xfffffffbLL, "add: 0x%08x%08x", (unsigned)(bits >> 32), (unsigned)bits);

  label *hi = greet_1((char *)"everybody out there", c);
  SIDE_CHECK(hi && strcmp(*hi, "hello everybody") == 0, "greet: %s", hi ? *hi : "(none)");

  reply *found = lookup_1((char *)"known", c);
  /* The order of the tests matters: the status is checked before the union arm it selects, and
     each pointer before it is followed. */
  SIDE_CHECK(found && found->st == OK && found->reply_u.found && strcmp(found->reply_u.found->name, "first") == 0 &&
                 found->reply_u.found->next && found->reply_u.found->next->value == 2,
             "lookup known: status %d", found ? (int)found->st : -99);
  found = lookup_1((char *)"secret", c);
  SIDE_CHECK(found && found->st == DENIED && found->reply_u.code == 13, "lookup secret: status %d code %d",
             found ? (int)found->st : -99, found ? (int)found->reply_u.code : 0);
  found = lookup_1((char *)"nobody", c);
  SIDE_CHECK(found && found->st == NOT_FOUND, "lookup nobody: status %d", found ? (int)found->st : -99);
  clnt_destroy(c);

  /* A client is bound to one version, so version 2 needs its own. */
  c = clnt_create(host, CONSTRUCTS_PROG, CONSTRUCTS_V2, proto);
  if (!c) {
    clnt_pcreateerror("constructs_client");
    return 1;
  }
  point p = {1, 2, 3, 4, {5, 6, 7, 8}, 99}, *moved = move_2(p, c);
  /* The server adds 1 to x, takes 1 from y, reverses t and negates the stamp. */
  SIDE_CHECK(moved && moved->x == 2 && moved->y == 1 && moved->t[0] == 8 && moved->t[3] == 5 && moved->stamp == -99,
             "move: %d %d %d", moved ? (int)moved->x : 0, moved ? (int)moved->y : 0, moved ? (int)moved->t[0] : 0);
  clnt_destroy(c);

  side_refusals(host, proto, CONSTRUCTS_PROG, CONSTRUCTS_V1, 7, 1, 2);
  /* Reached only when both clients could be created; any failed check turns the status into 1. */
  return *side_failed() ? 1 : 0;
}
