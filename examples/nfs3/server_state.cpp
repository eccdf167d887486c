// The server's one state, and what a call says about its caller.
#include "server_state.hpp"

namespace nfs3 {

server_state &state() {
  static server_state the_state;
  return the_state;
}

identity caller_of(const svc_request *request) {
  bool unix_credential = request->req_cred.flavor == AUTH_UNIX && request->req_decoded_cred != nullptr;
  if (!unix_credential) return identity_of(false, 0, 0, nullptr, 0, state().options.squash_root);
  auto *cred = static_cast<const authsys_parms *>(request->req_decoded_cred);
  return identity_of(true, static_cast<uint32_t>(cred->uid), static_cast<uint32_t>(cred->gid),
                     reinterpret_cast<const uint32_t *>(cred->gids), cred->gids_len, state().options.squash_root);
}

bool over_udp(const svc_request *request) {
  return request->req_xprt != nullptr && request->req_xprt->xp_optab == state().udp_ops;
}

std::string caller_host(const svc_request *request) {
  if (request->req_xprt == nullptr) return "unknown";
  // the address is in network order: its bytes are the dotted form's
  auto *bytes = reinterpret_cast<const unsigned char *>(&request->req_xprt->xp_peer_addr.sin_addr);
  std::string host;
  for (int i = 0; i < 4; ++i) {
    if (i) host += '.';
    host += std::to_string(bytes[i]);
  }
  return host;
}

} // namespace nfs3
