/* The catalogue program of the examples: its numbers, its records and the
 * XDR filters that carry them. The same program is served and called by the
 * C, C++ and Windows examples, and any of them talks to any other.
 *
 *   struct tag     { string text<TAG_TEXT_MAX>; tag *next; };
 *   struct reading { string name<NAME_MAX>; int values<VALUES_MAX>; tag *tags; };
 *
 *   ECHO  (reading) -> reading   the reading, unchanged
 *   TOTAL (reading) -> int       the sum of its values (wrapping at 32 bits)
 */
#ifndef CATALOGUE_H
#define CATALOGUE_H

#include <tolvar/rpc.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A program number from the range set aside for users. */
#define CATALOGUE_PROGRAM 0x20061000u
#define CATALOGUE_VERSION 1u

#define CATALOGUE_NULL 0u
#define CATALOGUE_ECHO 1u
#define CATALOGUE_TOTAL 2u

#define CATALOGUE_NAME_MAX 64u
#define CATALOGUE_VALUES_MAX 16u
#define CATALOGUE_TAG_TEXT_MAX 32u
/* Decoding stops at this many tags: a peer cannot make us follow a list
 * without end. */
#define CATALOGUE_TAGS_MAX 64u

/* One node of the optional list of tags. */
typedef struct catalogue_tag {
  char *text;
  struct catalogue_tag *next;
} catalogue_tag;

typedef struct catalogue_reading {
  char *name;
  uint32_t value_count;
  int32_t *values;
  catalogue_tag *tags; /* null: no tags */
} catalogue_reading;

/* The filters: 1 on success, 0 on failure. Decoding into zero-filled records
 * allocates their strings, array and tags; xdr_free with the same filter
 * releases them. */
int32_t xdr_catalogue_tag_list(xdr_stream *xdrs, catalogue_tag **list);
int32_t xdr_catalogue_reading(xdr_stream *xdrs, catalogue_reading *reading);

#ifdef __cplusplus
}
#endif

#endif
