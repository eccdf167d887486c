// Who is calling, and what the mode bits of a file let them do.
#pragma once

#include <cstdint>
#include <vector>

#include "export_tree.hpp"

namespace nfs3 {

constexpr uint32_t nobody = 65534;

struct identity {
  uint32_t uid = nobody;
  uint32_t gid = nobody;
  std::vector<uint32_t> gids;
};

// The identity a credential's uid and groups stand for: root becomes nobody
// unless SQUASH_ROOT is false. Callers without AUTH_UNIX are nobody.
identity identity_of(bool unix_credential, uint32_t uid, uint32_t gid, const uint32_t *gids, uint32_t gids_len,
                     bool squash_root);

// The permission bits (4 read, 2 write, 1 execute or search) that FILE's
// mode grants WHO: the owner's, else the group's, else the others'. An
// unsquashed root may read anything and execute what anyone may.
unsigned permitted(const identity &who, const file_info &file);

} // namespace nfs3
