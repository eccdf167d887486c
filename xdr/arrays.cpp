// Arrays, fixed vectors, references and optional objects.
//
// Element filters are called with the stream and the element's address;
// xdr_string also gets the unbounded maximum, so that an array of string
// pointers needs no wrapper. Arrays of the library's 32-bit integer filters
// move through one inline run when the stream grants it.
//
// A decode that fails after allocating the array or the object runs a free
// pass over what the element filters decoded into it, then gives the block
// back and nulls the caller's pointer.
#include "runtime/memory.hpp"
#include "runtime/own_function.hpp"
#include "xdr/allocation.hpp"
#include "xdr/stream_kinds.hpp"
#include "xdr/unit.hpp"

using namespace tolvar::xdr;

namespace {

// Filters whose element is a 32-bit word in memory that travels unchanged
// as one unit.
bool is_word_filter(xdr_proc f) {
  return TOLVAR_IS_OWN_FUNCTION(f, xdr_int) || TOLVAR_IS_OWN_FUNCTION(f, xdr_u_int) ||
         TOLVAR_IS_OWN_FUNCTION(f, xdr_long) || TOLVAR_IS_OWN_FUNCTION(f, xdr_u_long) ||
         TOLVAR_IS_OWN_FUNCTION(f, xdr_enum) || TOLVAR_IS_OWN_FUNCTION(f, xdr_float);
}

// Filters that take exactly one unit of the stream per element, do nothing
// in free mode and allocate nothing.
bool is_unit_filter(xdr_proc f) {
  return is_word_filter(f) || TOLVAR_IS_OWN_FUNCTION(f, xdr_bool) || TOLVAR_IS_OWN_FUNCTION(f, xdr_short) ||
         TOLVAR_IS_OWN_FUNCTION(f, xdr_u_short) || TOLVAR_IS_OWN_FUNCTION(f, xdr_char) ||
         TOLVAR_IS_OWN_FUNCTION(f, xdr_u_char);
}

// Moves count words through one inline run; false when the stream does not
// grant it (nothing has been consumed then).
bool words_inline(xdr_stream *xdrs, int32_t op, char *words, uint32_t count) {
  if (count > INT32_MAX / 4) return false;
  char *run = xdrs->ops->inline_(xdrs, static_cast<int32_t>(count * 4));
  if (!run) return false;
  if (op == XDR_OP_DECODE) {
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t v = load_unit(run + 4 * i);
      std::memcpy(words + 4 * i, &v, 4);
    }
  } else {
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t v;
      std::memcpy(&v, words + 4 * i, 4);
      store_unit(run + 4 * i, v);
    }
  }
  return true;
}

// Runs the element filter over count elements in order, stopping at the
// first failure; answers how many succeeded (count when all did).
uint32_t run_elements(xdr_stream *xdrs, char *first, uint32_t count, uint32_t size, xdr_proc element) {
  if (count == 0) return 0;
  int32_t op = direction(xdrs);
  if (is_unit_filter(element) && op == XDR_OP_FREE) return count;
  if (is_word_filter(element) && size == 4 && (op == XDR_OP_ENCODE || op == XDR_OP_DECODE) &&
      words_inline(xdrs, op, first, count))
    return count;

  uint32_t i = 0;
  if (TOLVAR_IS_OWN_FUNCTION(element, xdr_string)) {
    while (i < count && element(xdrs, first + size_t{i} * size, UINT32_MAX)) ++i;
  } else {
    while (i < count && element(xdrs, first + size_t{i} * size)) ++i;
  }
  return i;
}

// Gives back an array that a decode allocated and filled up to `touched`
// elements (the last perhaps in part), and nulls the caller's pointer.
void give_back_array(char **array, uint32_t touched, uint32_t size, xdr_proc element) {
  xdr_stream freeing = free_pass_stream();
  run_elements(&freeing, *array, touched, size, element);
  release_object(array);
}

// Decodes n elements into a new array stored in *array. The block holds
// only as many elements as the stream can still justify and grows as they
// arrive, so a count announced by a peer costs memory only once the peer
// has sent the elements. On failure only the elements reached are freed.
int32_t decode_new_array(xdr_stream *xdrs, char **array, uint32_t n, uint32_t size, xdr_proc element) {
  // an element takes a unit at least as a rule; growth covers the others
  uint32_t have = first_capacity(xdrs, n, size, 4);
  char *elements = *array = allocate_object(have, size);
  if (!elements) return 0;
  uint32_t done = 0;
  for (;;) {
    uint32_t ran = run_elements(xdrs, elements + size_t{done} * size, have - done, size, element);
    if (ran < have - done) {
      give_back_array(array, done + ran + 1, size, element);
      return 0;
    }
    done = have;
    if (done == n) return 1;
    uint32_t want = next_capacity(have, n);
    elements = grown_object(*array, have * size, want * size);
    if (!elements) {
      give_back_array(array, done, size, element);
      return 0;
    }
    *array = elements;
    have = want;
  }
}

} // namespace

TOLVAR_API int32_t xdr_array(xdr_stream *xdrs, char **array, uint32_t *count, uint32_t maximum, uint32_t element_size,
                             xdr_proc element) {
  if (!array || !count) return 0;
  char *elements = *array;
  if (!xdr_u_int(xdrs, count)) return 0;
  uint32_t n = *count;
  int32_t op = direction(xdrs);
  if (op != XDR_OP_FREE) {
    if (n > maximum) return 0;
    if (element_size && n > UINT32_MAX / element_size) return 0;
  }
  // Elements without size have nothing to carry.
  if (element_size == 0) return 1;

  if (!elements) {
    switch (op) {
    case XDR_OP_DECODE:
      if (n == 0) return 1;
      // The count came from the wire; an array of one-unit elements needs
      // n units, which a short message cannot hold.
      if (is_unit_filter(element) && cannot_supply(xdrs, uint64_t{n} * 4)) return 0;
      return decode_new_array(xdrs, array, n, element_size, element);
    case XDR_OP_FREE:
      return 1;
    default:
      // Encoding elements from nowhere: a caller error, refused.
      if (n > 0) return 0;
      break;
    }
  }

  int32_t result = run_elements(xdrs, elements, n, element_size, element) == n;
  if (op == XDR_OP_FREE) {
    rpc_free(elements);
    *array = nullptr;
  }
  return result;
}

TOLVAR_API int32_t xdr_vector(xdr_stream *xdrs, char *array, uint32_t count, uint32_t element_size, xdr_proc element) {
  if (!array && count > 0) return 0;
  return run_elements(xdrs, array, count, element_size, element) == count ? 1 : 0;
}

// A list of optional objects recurses through xdr_pointer, xdr_reference and
// the node's filter once per node, so the depth a thread's stack can take is
// the stack over what each level keeps. Both routines end in a tail call of
// the next level where they can, and what a level must keep lives in small
// helpers of its own.
namespace {

[[gnu::noinline]] void give_back_object(char **pointer, xdr_proc filter) {
  xdr_stream freeing = free_pass_stream();
  filter(&freeing, *pointer);
  release_object(pointer);
}

[[gnu::noinline]] int32_t decode_new_object(xdr_stream *xdrs, char **pointer, uint32_t size, xdr_proc filter) {
  char *object = *pointer = allocate_object(1, size);
  if (!object) return 0;
  int32_t result = filter(xdrs, object);
  if (!result) give_back_object(pointer, filter);
  return result;
}

[[gnu::noinline]] int32_t free_object(xdr_stream *xdrs, char **pointer, xdr_proc filter) {
  int32_t result = filter(xdrs, *pointer);
  rpc_free(*pointer);
  *pointer = nullptr;
  return result;
}

// 1 when the object is there, 0 when not, -1 when the flag cannot pass.
[[gnu::noinline]] int32_t presence(xdr_stream *xdrs, char *const *pointer) {
  int32_t present = *pointer != nullptr;
  return xdr_bool(xdrs, &present) ? present : -1;
}

} // namespace

TOLVAR_API int32_t xdr_reference(xdr_stream *xdrs, char **pointer, uint32_t size, xdr_proc filter) {
  if (!pointer) return 0;
  switch (direction(xdrs)) {
  case XDR_OP_DECODE:
    if (!*pointer) return decode_new_object(xdrs, pointer, size, filter);
    break;
  case XDR_OP_FREE:
    return *pointer ? free_object(xdrs, pointer, filter) : 1;
  default:
    break;
  }
  return filter(xdrs, *pointer);
}

TOLVAR_API int32_t xdr_pointer(xdr_stream *xdrs, char **pointer, uint32_t size, xdr_proc filter) {
  if (!pointer) return 0;
  int32_t present = presence(xdrs, pointer);
  if (present <= 0) {
    if (present == 0) *pointer = nullptr;
    return present == 0;
  }
  return xdr_reference(xdrs, pointer, size, filter);
}
