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
// first failure; answers the last result (1 for no elements).
int32_t run_elements(xdr_stream *xdrs, char *first, uint32_t count, uint32_t size, xdr_proc element) {
  if (count == 0) return 1;
  int32_t op = direction(xdrs);
  if (is_unit_filter(element) && op == XDR_OP_FREE) return 1;
  if (is_word_filter(element) && size == 4 && (op == XDR_OP_ENCODE || op == XDR_OP_DECODE) &&
      words_inline(xdrs, op, first, count))
    return 1;

  int32_t result = 1;
  if (TOLVAR_IS_OWN_FUNCTION(element, xdr_string)) {
    for (uint32_t i = 0; i < count && result; ++i) result = element(xdrs, first + size_t{i} * size, UINT32_MAX);
  } else {
    for (uint32_t i = 0; i < count && result; ++i) result = element(xdrs, first + size_t{i} * size);
  }
  return result;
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

  bool allocated = false;
  if (!elements) {
    switch (op) {
    case XDR_OP_DECODE:
      if (n == 0) return 1;
      // The count came from the wire; an array of one-unit elements needs
      // n units, which a short message cannot hold.
      if (is_unit_filter(element) && cannot_supply(xdrs, uint64_t{n} * 4)) return 0;
      *array = elements = allocate_object(n, element_size);
      if (!elements) return 0;
      allocated = true;
      break;
    case XDR_OP_FREE:
      return 1;
    default:
      // Encoding elements from nowhere: a caller error, refused.
      if (n > 0) return 0;
      break;
    }
  }

  int32_t result = run_elements(xdrs, elements, n, element_size, element);
  if (op == XDR_OP_FREE) {
    rpc_free(elements);
    *array = nullptr;
  } else if (allocated && !result) {
    // elements past the failing one are still zero, which frees as nothing
    xdr_stream freeing = free_pass_stream();
    run_elements(&freeing, elements, n, element_size, element);
    release_object(array);
  }
  return result;
}

TOLVAR_API int32_t xdr_vector(xdr_stream *xdrs, char *array, uint32_t count, uint32_t element_size, xdr_proc element) {
  if (!array && count > 0) return 0;
  return run_elements(xdrs, array, count, element_size, element) ? 1 : 0;
}

TOLVAR_API int32_t xdr_reference(xdr_stream *xdrs, char **pointer, uint32_t size, xdr_proc filter) {
  if (!pointer) return 0;
  char *object = *pointer;
  int32_t op = direction(xdrs);
  bool allocated = false;
  if (!object) {
    if (op == XDR_OP_FREE) return 1;
    if (op == XDR_OP_DECODE) {
      *pointer = object = allocate_object(1, size);
      if (!object) return 0;
      allocated = true;
    }
  }
  int32_t result = filter(xdrs, object);
  if (op == XDR_OP_FREE) {
    rpc_free(object);
    *pointer = nullptr;
  } else if (allocated && !result) {
    xdr_stream freeing = free_pass_stream();
    filter(&freeing, object);
    release_object(pointer);
  }
  return result;
}

TOLVAR_API int32_t xdr_pointer(xdr_stream *xdrs, char **pointer, uint32_t size, xdr_proc filter) {
  if (!pointer) return 0;
  int32_t present = *pointer != nullptr;
  if (!xdr_bool(xdrs, &present)) return 0;
  if (!present) {
    *pointer = nullptr;
    return 1;
  }
  return xdr_reference(xdrs, pointer, size, filter);
}
