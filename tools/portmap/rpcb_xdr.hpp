// The records of portmapper versions 2, 3 and 4 and their XDR filters.
// Arguments are decoded through the library (its limits checked before it
// allocates, released with svc_freeargs); answers are encoded straight from
// the portmapper's own state, so nothing is copied to be sent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mappings.hpp"
#include "stats.hpp"
#include "tolvar/rpc.h"

namespace portmap {

// The argument of SET, UNSET, GETADDR, GETVERSADDR and GETADDRLIST.
struct rpcb_args {
  uint32_t program;
  uint32_t version;
  char *netid;
  char *uaddr;
  char *owner;
};
int32_t xdr_rpcb_args(xdr_stream *xdrs, rpcb_args *args);

// The largest argument block an indirect call carries: what fits in the
// datagram it came in.
inline constexpr uint32_t indirect_args_max = 8800;

// The argument of CALLIT (every version) and INDIRECT. The argument bytes go
// into the caller's block of indirect_args_max bytes.
struct indirect_args {
  uint32_t program;
  uint32_t version;
  uint32_t procedure;
  uint32_t length;
  char *bytes;
};
int32_t xdr_indirect_args(xdr_stream *xdrs, indirect_args *args);

// A transport address (TADDR2UADDR's argument, UADDR2TADDR's answer); the
// bytes go into the record's own block.
inline constexpr uint32_t netbuf_max = 128;
struct netbuf_arg {
  uint32_t maxlen;
  uint32_t length;
  char block[netbuf_max];
};
int32_t xdr_netbuf_arg(xdr_stream *xdrs, netbuf_arg *buf);

// A text answer (GETADDR, GETVERSADDR, TADDR2UADDR): a std::string.
int32_t xdr_text_answer(xdr_stream *xdrs, std::string *text);

// Version 2's DUMP: the udp and tcp mappings as (program, version,
// protocol, port), over the table.
int32_t xdr_pmap_dump(xdr_stream *xdrs, const mapping_table *table);

// Versions 3 and 4's DUMP: every mapping.
int32_t xdr_rpcb_dump(xdr_stream *xdrs, const mapping_table *table);

// GETADDRLIST's answer.
struct address_entry {
  std::string uaddr;
  std::string netid;
  uint32_t semantics; // 1 datagram, 3 ordered stream
  std::string family; // "inet"
  std::string protocol;
};
int32_t xdr_address_list(xdr_stream *xdrs, const std::vector<address_entry> *entries);

// GETSTAT's answer.
int32_t xdr_statistics(xdr_stream *xdrs, const statistics *stats);

// The encoded size of an object, for the answers whose size decides where
// they may go; 0 when it does not encode within limit bytes.
uint32_t encoded_size(xdr_proc filter, const void *object, uint32_t limit);

} // namespace portmap
