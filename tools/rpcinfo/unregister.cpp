// -d: removes a program's registrations as rpcinfo does, through the
// portmapper's local socket where there is one (so that the portmapper
// knows the caller, and its owner or the superuser may remove what was
// registered through that socket), else through the network. A refusal
// says why, with the owners of what is still registered.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.hpp"
#include "local_socket.hpp"
#include "tolvar/rpc.h"

namespace tools {

namespace {

constexpr uint32_t portmapper_program = 100000;
constexpr uint32_t rpcb_unset = 2;
constexpr uint32_t rpcb_dump = 4;
constexpr uint32_t text_max = 128;
// What -d lists of a refusal: more mappings than this are counted, not named.
constexpr std::size_t listed_at_most = 16;
const timeval call_timeout = {10, 0};

struct registration {
  uint32_t program = 0;
  uint32_t version = 0;
  std::string netid, address, owner;
};

// The UNSET argument of versions 3 and 4: program, version, and an empty
// netid, address and owner (every netid; the owner is the connection's).
int32_t xdr_unset_args(xdr_stream *xdrs, registration *r) {
  char empty[1] = "";
  char *text = empty;
  return xdr_u_int(xdrs, &r->program) && xdr_u_int(xdrs, &r->version) && xdr_string(xdrs, &text, text_max) &&
         xdr_string(xdrs, &text, text_max) && xdr_string(xdrs, &text, text_max);
}

int32_t xdr_text(xdr_stream *xdrs, std::string *value) {
  char block[text_max + 1];
  char *text = block;
  if (!xdr_string(xdrs, &text, text_max)) return 0;
  value->assign(block);
  return 1;
}

// DUMP's answer, the mappings of one program and version of it.
struct dump_of {
  uint32_t program, version;
  std::vector<registration> found;
};

int32_t xdr_dump_of(xdr_stream *xdrs, dump_of *dump) {
  for (;;) {
    int32_t more = 0;
    if (!xdr_bool(xdrs, &more)) return 0;
    if (!more) return 1;
    registration r;
    if (!xdr_u_int(xdrs, &r.program) || !xdr_u_int(xdrs, &r.version) || !xdr_text(xdrs, &r.netid) ||
        !xdr_text(xdrs, &r.address) || !xdr_text(xdrs, &r.owner))
      return 0;
    if (r.program == dump->program && r.version == dump->version) dump->found.push_back(r);
  }
}

void say_refused(uint32_t program, uint32_t version, const std::string &why) {
  std::fprintf(stderr, "%s: Could not delete registration for prog %lu version %lu: %s\n", program_name,
               static_cast<unsigned long>(program), static_cast<unsigned long>(version), why.c_str());
}

// Who holds what the portmapper would not remove, as its DUMP shows it.
std::string holders(rpc_client *client, uint32_t program, uint32_t version) {
  dump_of dump{program, version, {}};
  if (clnt_call(client, rpcb_dump, (xdr_proc)xdr_void, nullptr, (xdr_proc)xdr_dump_of, &dump, call_timeout) !=
          RPC_STAT_SUCCESS ||
      dump.found.empty())
    return "";
  std::string text;
  for (std::size_t i = 0; i < dump.found.size() && i < listed_at_most; ++i)
    text += (i ? ", " : "") + dump.found[i].netid + " (owner " + dump.found[i].owner + ")";
  if (dump.found.size() > listed_at_most) text += ", ... (" + std::to_string(dump.found.size()) + " in all)";
  return text;
}

// Through the local socket: 0 removed, 1 refused (said why), -1 when the
// socket could not be used (*why says why).
int unregister_locally(uint32_t program, uint32_t version, std::string *why) {
  SOCKET connection = local_socket::connect(why);
  if (connection == INVALID_SOCKET) return -1;
  // the address is not used: the handle talks over the connection given
  sockaddr_in unused{};
  unused.sin_family = AF_INET;
  unused.sin_port = 111;
  rpc_client *client = nullptr;
  rpc_status status = RPC_STAT_SUCCESS;
  int32_t removed = 0;
  registration args;
  args.program = program;
  args.version = version;
  // version 4 as rpcinfo asks, then version 3 for a portmapper without it
  for (uint32_t rpcb_version : {4u, 3u}) {
    if (rpcb_version == 3) {
      clnt_destroy(client); // closes the connection: a new one for the next version
      connection = local_socket::connect(why);
      if (connection == INVALID_SOCKET) return -1;
    }
    client = clnttcp_create(&unused, portmapper_program, rpcb_version, &connection, 0, 0);
    if (!client) {
      local_socket::close(connection);
      *why = "the local socket: " + std::string(clnt_spcreateerror("connect"));
      return -1;
    }
    status = clnt_call(client, rpcb_unset, (xdr_proc)xdr_unset_args, &args, (xdr_proc)xdr_bool, &removed, call_timeout);
    if (status != RPC_STAT_PROG_VERS_MISMATCH) break;
  }
  int result = 0;
  if (status != RPC_STAT_SUCCESS) {
    *why = "the local socket: " + std::string(clnt_sperror(client, "UNSET"));
    result = -1;
  } else if (!removed) {
    std::string held = holders(client, program, version);
    say_refused(program, version,
                "the portmapper refused" + (held.empty() ? std::string() : ": registered as " + held) +
                    "; only the owner of a registration, or the superuser, may remove it");
    result = 1;
  }
  clnt_destroy(client);
  return result;
}

} // namespace

int unregister(uint32_t program, uint32_t version) {
  std::string why;
  int local = unregister_locally(program, version, &why);
  if (local >= 0) return local;
  if (pmap_unset(program, version)) return 0;
  say_refused(program, version,
              "the portmapper refused the change through the network (" + why +
                  "); a registration made through the local socket is removed only through it, by its owner or "
                  "the superuser");
  return 1;
}

} // namespace tools
