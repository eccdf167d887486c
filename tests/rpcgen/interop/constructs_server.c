/* Procedure bodies of constructs.x for either side's generated server. */
#include <stdlib.h>

#include "constructs.h"
#include "side.h"

/* These procedures compute the answers that the client compares with fixed values. Each returns a
   pointer to static storage, since the result must outlive the function until the reply is
   encoded. The next call of the same procedure overwrites it. */
void *ping_1_svc(side_request *rqstp) {
  static char nothing;
  (void)rqstp;
  return &nothing;
}

record *echo_1_svc(record arg1, side_request *rqstp) {
  static record result;
  (void)rqstp;
  result = arg1; /* the skeleton frees the argument after the reply is sent */
  return &result;
}

side_int *length_1_svc(entry arg1, side_request *rqstp) {
  static side_int n;
  entry *e;
  (void)rqstp;
  /* The sum is static, so it must be cleared or earlier calls would add to it. */
  n = 0;
  for (e = &arg1; e; e = e->next) n += e->value;
  return &n;
}

side_hyper *add_1_svc(side_int arg1, side_hyper arg2, side_request *rqstp) {
  static side_hyper sum;
  (void)rqstp;
  sum = arg2 + arg1;
  return &sum;
}

label *greet_1_svc(text arg1, side_request *rqstp) {
  static char buf[LABEL_MAX + 1];
  static label result = buf;
  (void)rqstp;
  /* At most nine characters are taken, so "everybody out there" gives "hello everybody". */
  snprintf(buf, sizeof buf, "hello %.9s", arg1);
  return &result;
}

reply *lookup_1_svc(label arg1, side_request *rqstp) {
  static char second_name[] = "second", first_name[] = "first";
  static entry second = {second_name, 2, NULL};
  static entry first = {first_name, 1, &second};
  static reply result;
  (void)rqstp;
  /* Clears the arm left by the previous lookup. */
  memset(&result, 0, sizeof result);
  if (strcmp(arg1, "known") == 0) {
    result.st = OK;
    result.reply_u.found = &first;
  } else if (strcmp(arg1, "secret") == 0) {
    result.st = DENIED;
    result.reply_u.code = 13;
  } else {
    result.st = NOT_FOUND;
  }
  return &result;
}

point *move_2_svc(point arg1, side_request *rqstp) {
  static point result;
  int i;
  (void)rqstp;
  result = arg1;
  result.x += 1;
  result.y -= 1;
  /* Reads from the argument, because reversing within result would overwrite elements still
     needed. */
  for (i = 0; i < 4; i++) result.t[i] = arg1.t[3 - i];
  result.stamp = -arg1.stamp;
  return &result;
}
