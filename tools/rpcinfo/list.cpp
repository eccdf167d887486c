#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands.hpp"
#include "tolvar/rpc.h"

namespace tools {

namespace {

// The portmapper's address: this machine's without a host, else the host's
// address at port 111, or at the port a five-number host text names.
bool portmapper_address(const char *host, sockaddr_in *address) {
  std::memset(address, 0, sizeof *address);
  if (!host) return get_myaddress(address) != 0;
  HOSTENT *entry = qk_gethostbyname(host);
  if (!entry || entry->h_addrtype != AF_INET || entry->h_length != 4) return false;
  address->sin_family = AF_INET;
  std::memcpy(&address->sin_addr, entry->h_addr_list[0], 4);
  uint16_t port = PMAPPORT;
  // the five-number form is digits and dots only: a host name may have four dots
  int dots = 0;
  for (const char *c = host; *c; ++c) dots += *c == '.' ? 1 : (*c >= '0' && *c <= '9' ? 0 : 5);
  if (dots == 4) {
    // a port out of range is a typo, never a port taken modulo 65536
    unsigned long number = std::strtoul(std::strrchr(host, '.') + 1, nullptr, 10);
    if (number > 65535) return false;
    port = static_cast<uint16_t>(number);
  }
  // network order by hand: byte-order helpers are the socket library's, which
  // a program of the Windows build would otherwise have to link itself
  unsigned char *bytes = reinterpret_cast<unsigned char *>(&address->sin_port);
  bytes[0] = static_cast<unsigned char>(port >> 8);
  bytes[1] = static_cast<unsigned char>(port & 0xFF);
  return true;
}

void print_protocol(uint32_t protocol) {
  if (protocol == 6)
    std::printf("%6s", "tcp");
  else if (protocol == 17)
    std::printf("%6s", "udp");
  else
    std::printf("%6lu", static_cast<unsigned long>(protocol));
}

} // namespace

int list_registrations(const char *host, const rpc_names &names) {
  sockaddr_in address;
  if (!portmapper_address(host, &address)) {
    std::fprintf(stderr, "%s: %s: Unknown host\n", program_name, host ? host : "localhost");
    return 1;
  }
  SOCKET sock = INVALID_SOCKET;
  rpc_client *client = clnttcp_create(&address, PMAPPROG, PMAPVERS, &sock, 0, 0);
  if (!client) {
    std::fprintf(stderr, "%s: can't contact portmapper: %s\n", program_name, clnt_spcreateerror(program_name));
    return 1;
  }
  pmaplist *head = nullptr;
  const timeval timeout = {60, 0};
  rpc_status status =
      clnt_call(client, PMAPPROC_DUMP, (xdr_proc)xdr_void, nullptr, (xdr_proc)xdr_pmaplist, &head, timeout);
  if (status != RPC_STAT_SUCCESS) {
    std::fprintf(stderr, "%s\n", clnt_sperror(client, "tolvar-rpcinfo: can't contact portmapper"));
    xdr_free((xdr_proc)xdr_pmaplist, &head);
    clnt_destroy(client);
    return 1;
  }
  clnt_destroy(client);
  if (!head) {
    std::printf("No remote programs registered.\n");
    return 0;
  }
  std::printf("   program vers proto   port  service\n");
  for (const pmaplist *node = head; node; node = node->next) {
    std::printf("%10lu%5lu", static_cast<unsigned long>(node->map.prog), static_cast<unsigned long>(node->map.vers));
    print_protocol(node->map.prot);
    std::printf("%7lu", static_cast<unsigned long>(node->map.port));
    if (const char *name = names.name_of(node->map.prog))
      std::printf("  %s\n", name);
    else
      std::printf("\n");
  }
  xdr_free((xdr_proc)xdr_pmaplist, &head);
  return 0;
}

} // namespace tools
