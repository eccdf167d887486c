/*
 * Translates the portmapper's arguments and answers to and from XDR. Argument filters hand each
 * field to the library, while answer filters walk the live table, statistics or address list and
 * write as they go. A list goes out as a chain: a true word before each element and a false word
 * after the last, so an empty list is one false word. The filters give 0 at the first field that
 * fails, and encoded_size runs them over scratch memory to learn how long an answer would be.
 */
#include "rpcb_xdr.hpp"

#include <vector>

#include "address.hpp"

namespace portmap {

namespace {

// Encodes a string of the portmapper's own; the filter does not write
// through the pointer when it encodes.
int32_t put_text(xdr_stream *xdrs, const std::string &text) {
  char *bytes = const_cast<char *>(text.c_str());
  return xdr_string(xdrs, &bytes, ~0u);
}

// The library wants an address; value is this function's own copy, so the table is never handed
// out for writing.
int32_t put_word(xdr_stream *xdrs, uint32_t value) { return xdr_u_int(xdrs, &value); }

int32_t put_more(xdr_stream *xdrs, bool more) {
  int32_t flag = more;
  return xdr_bool(xdrs, &flag);
}

} // namespace

// When decoding, a null string pointer makes the library allocate, so the record must be zeroed
// first.
int32_t xdr_rpcb_args(xdr_stream *xdrs, rpcb_args *args) {
  return xdr_u_int(xdrs, &args->program) && xdr_u_int(xdrs, &args->version) &&
         xdr_string(xdrs, &args->netid, netid_max) && xdr_string(xdrs, &args->uaddr, uaddr_max) &&
         xdr_string(xdrs, &args->owner, owner_max);
}

int32_t xdr_indirect_args(xdr_stream *xdrs, indirect_args *args) {
  return xdr_u_int(xdrs, &args->program) && xdr_u_int(xdrs, &args->version) && xdr_u_int(xdrs, &args->procedure) &&
         xdr_bytes(xdrs, &args->bytes, &args->length, indirect_args_max);
}

// Passing a pointer that already leads to the record's block makes decoding fill it in place;
// netbuf_max is both the limit and the block's size.
int32_t xdr_netbuf_arg(xdr_stream *xdrs, netbuf_arg *buf) {
  char *block = buf->block;
  return xdr_u_int(xdrs, &buf->maxlen) && xdr_bytes(xdrs, &block, &buf->length, netbuf_max);
}

int32_t xdr_text_answer(xdr_stream *xdrs, std::string *text) { return put_text(xdrs, *text); }

// Version 2 records hold only numbers, so mappings without a protocol number or an IPv4 address
// are left out. Both tests come before the true word, which promises an element. One mapping takes
// 4 + 16 + 4 = 24 bytes.
int32_t xdr_pmap_dump(xdr_stream *xdrs, const mapping_table *table) {
  for (const mapping_entry &e : table->entries()) {
    uint32_t protocol = protocol_of(e.netid);
    if (!protocol) continue;
    std::optional<endpoint> where = parse_ipv4_uaddr(e.uaddr);
    if (!where) continue;
    if (!put_more(xdrs, true) || !put_word(xdrs, e.program) || !put_word(xdrs, e.version) ||
        !put_word(xdrs, protocol) || !put_word(xdrs, where->port))
      return 0;
  }
  return put_more(xdrs, false);
}

int32_t xdr_rpcb_dump(xdr_stream *xdrs, const mapping_table *table) {
  for (const mapping_entry &e : table->entries())
    if (!put_more(xdrs, true) || !put_word(xdrs, e.program) || !put_word(xdrs, e.version) || !put_text(xdrs, e.netid) ||
        !put_text(xdrs, e.uaddr) || !put_text(xdrs, e.owner))
      return 0;
  return put_more(xdrs, false);
}

int32_t xdr_address_list(xdr_stream *xdrs, const std::vector<address_entry> *entries) {
  for (const address_entry &e : *entries)
    if (!put_more(xdrs, true) || !put_text(xdrs, e.uaddr) || !put_text(xdrs, e.netid) || !put_word(xdrs, e.semantics) ||
        !put_text(xdrs, e.family) || !put_text(xdrs, e.protocol))
      return 0;
  return put_more(xdrs, false);
}

// No version number is written: the reader tells versions 2, 3 and 4 apart by position, so this
// order is part of the format.
int32_t xdr_statistics(xdr_stream *xdrs, const statistics *stats) {
  for (uint32_t version = 2; version <= 4; ++version) {
    const version_stats &s = stats->of(version);
    for (int32_t count : s.calls)
      if (!put_word(xdrs, uint32_t(count))) return 0;
    if (!put_word(xdrs, uint32_t(s.sets)) || !put_word(xdrs, uint32_t(s.unsets))) return 0;
    for (const lookup_count &c : s.lookups)
      if (!put_more(xdrs, true) || !put_word(xdrs, c.program) || !put_word(xdrs, c.version) ||
          !put_word(xdrs, uint32_t(c.success)) || !put_word(xdrs, uint32_t(c.failure)) || !put_text(xdrs, c.netid))
        return 0;
    if (!put_more(xdrs, false)) return 0;
    for (const indirect_count &c : s.indirect)
      if (!put_more(xdrs, true) || !put_word(xdrs, c.program) || !put_word(xdrs, c.version) ||
          !put_word(xdrs, c.procedure) || !put_word(xdrs, uint32_t(c.success)) ||
          !put_word(xdrs, uint32_t(c.failure)) || !put_word(xdrs, uint32_t(c.indirect)) || !put_text(xdrs, c.netid))
        return 0;
    if (!put_more(xdrs, false)) return 0;
  }
  return 1;
}

uint32_t encoded_size(xdr_proc filter, const void *object, uint32_t limit) {
  std::vector<char> scratch(limit);
  xdr_stream xdrs;
  xdrmem_create(&xdrs, scratch.data(), limit, XDR_OP_ENCODE);
  // Each answer filter here writes at least one word, so 0 cannot be mistaken for a real size.
  uint32_t size = filter(&xdrs, const_cast<void *>(object)) ? xdrs.ops->get_pos(&xdrs) : 0;
  if (xdrs.ops->destroy) xdrs.ops->destroy(&xdrs);
  return size;
}

} // namespace portmap
