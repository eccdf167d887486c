/* The server procedures of showcase.x (-N): simple bodies the client test
 * can check. */
#include <stdio.h>
#include <string.h>

#include "showcase.h"

/* Computes each reply from the arguments alone, with nothing carried from one call to the next.
   Results are static so that the returned pointer stays valid after the function ends; the next
   call of the same procedure overwrites them. */
void *nothing_1_svc(svc_request *rqstp) {
  static char none;
  (void)rqstp;
  return &none;
}

record *echo_1_svc(record arg1, svc_request *rqstp) {
  /* the reply goes out before the arguments are released */
  static record copy;
  (void)rqstp;
  /* This copies the structure but not what it points to: strings and lists still belong to the
     arguments. */
  copy = arg1;
  return &copy;
}

int32_t *length_1_svc(node arg1, svc_request *rqstp) {
  static int32_t n;
  (void)rqstp;
  /* The first node arrives by value and counts as 1, so the loop starts at its successor. */
  n = 1;
  for (const node *p = arg1.next; p; p = p->next) ++n;
  return &n;
}

int64_t *add_1_svc(int32_t arg1, int64_t arg2, svc_request *rqstp) {
  static int64_t sum;
  (void)rqstp;
  /* Widening comes before the addition, so -1 + 0x100000000 gives 0xffffffff. */
  sum = (int64_t)arg1 + arg2;
  return &sum;
}

name *greet_1_svc(char *arg1, svc_request *rqstp) {
  static char text[LABEL_MAX + 1];
  static name answer;
  (void)rqstp;
  snprintf(text, sizeof text, "hi %s", arg1);
  answer = text;
  return &answer;
}

value *choose_1_svc(shape arg1, int32_t arg2, svc_request *rqstp) {
  static value v;
  (void)rqstp;
  /* A kind without a branch below goes back with a zeroed union. */
  memset(&v, 0, sizeof v);
  v.kind = arg1;
  if (arg1 == CIRCLE)
    v.value_u.radius = arg2;
  else if (arg1 == SQUARE)
    v.value_u.text = (char *)"square";
  else if (arg1 == TRIANGLE)
    v.value_u.text = (char *)"triangle";
  return &v;
}

quad *quadruple_2_svc(quad arg1, svc_request *rqstp) {
  static quad q;
  (void)rqstp;
  for (int i = 0; i < 4; ++i) q[i] = arg1[i] * 4;
  return &q;
}
