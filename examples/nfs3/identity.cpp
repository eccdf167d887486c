// Credentials to identities, and the mode-bit check.
#include "identity.hpp"

#include <algorithm>

namespace nfs3 {

// Reduces a call's credential to an identity and tests that against a file's mode bits. A squashed
// or missing credential leaves the default identity, so its gid and groups are dropped too.
identity identity_of(bool unix_credential, uint32_t uid, uint32_t gid, const uint32_t *gids, uint32_t gids_len,
                     bool squash_root) {
  identity who;
  if (!unix_credential || (uid == 0 && squash_root)) return who;
  who.uid = uid;
  who.gid = gid;
  who.gids.assign(gids, gids + gids_len);
  return who;
}

unsigned permitted(const identity &who, const file_info &file) {
  if (who.uid == 0) {
    bool anyone_executes = (file.mode & 0111) != 0 || file.type == file_type::directory;
    return 4 | 2 | (anyone_executes ? 1 : 0);
  }
  // The first class that matches decides alone: mode 0077 gives the owner 0.
  if (who.uid == file.uid) return (file.mode >> 6) & 7;
  bool in_group = who.gid == file.gid || std::find(who.gids.begin(), who.gids.end(), file.gid) != who.gids.end();
  if (in_group) return (file.mode >> 3) & 7;
  return file.mode & 7;
}

} // namespace nfs3
