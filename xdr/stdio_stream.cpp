// The stdio stream: filters over a C runtime file. All buffering is the
// runtime's; private_data is the file.
#include <cstdio>

#include "xdr/unit.hpp"

namespace tolvar::xdr {
namespace {

inline FILE *file_of(const xdr_stream *xdrs) { return static_cast<FILE *>(xdrs->private_data); }

int32_t get_long(xdr_stream *xdrs, int32_t *value) {
  char unit[4];
  // Asks for one item of 4 bytes, so a file ending inside the unit yields 0 items and fails.
  if (std::fread(unit, 4, 1, file_of(xdrs)) != 1) return 0;
  *value = static_cast<int32_t>(load_unit(unit));
  return 1;
}

int32_t put_long(xdr_stream *xdrs, const int32_t *value) {
  char unit[4];
  store_unit(unit, static_cast<uint32_t>(*value));
  return std::fwrite(unit, 4, 1, file_of(xdrs)) == 1;
}

int32_t get_bytes(xdr_stream *xdrs, char *buffer, uint32_t count) {
  // Zero is answered first because fread returns 0 for an empty item, which would look like a
  // failure.
  return count == 0 || std::fread(buffer, count, 1, file_of(xdrs)) == 1;
}

int32_t put_bytes(xdr_stream *xdrs, const char *buffer, uint32_t count) {
  return count == 0 || std::fwrite(buffer, count, 1, file_of(xdrs)) == 1;
}

// A failing ftell returns -1, which comes out here as 0xFFFFFFFF.
uint32_t get_pos(xdr_stream *xdrs) { return static_cast<uint32_t>(std::ftell(file_of(xdrs))); }

int32_t set_pos(xdr_stream *xdrs, uint32_t position) {
  // Positions count from the start of the file, as get_pos reports them, not from where the stream
  // was created.
  return std::fseek(file_of(xdrs), static_cast<long>(position), SEEK_SET) == 0;
}

char *inline_(xdr_stream *, int32_t) { return nullptr; }

// Flushes but doesn't close: the file stays the caller's and must remain open until this has run.
void destroy(xdr_stream *xdrs) { std::fflush(file_of(xdrs)); }

const xdr_stream_ops stdio_ops = {get_long, put_long, get_bytes, put_bytes, get_pos, set_pos, inline_, destroy};

} // namespace
} // namespace tolvar::xdr

// None of the operations above uses base or remaining; the position lives in the file itself.
TOLVAR_API void xdrstdio_create(xdr_stream *xdrs, FILE *file, xdr_op op) {
  xdrs->op = op;
  xdrs->ops = &tolvar::xdr::stdio_ops;
  xdrs->private_data = file;
  xdrs->base = nullptr;
  xdrs->remaining = 0;
}

TOLVAR_API FILE *xdrstdio_fopen(const char *path, const char *mode) { return std::fopen(path, mode); }

// Closing writes out buffered data, so -1 can mean that earlier successful puts never reached the
// file.
TOLVAR_API int32_t xdrstdio_fclose(FILE *file) { return std::fclose(file) == 0 ? 0 : -1; }
