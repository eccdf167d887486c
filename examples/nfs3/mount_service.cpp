// The MOUNT procedures: the one export, its folders' handles and the list
// of who mounted what. Version 1's procedures share version 3's wire forms
// and answers.
#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "mount3_prot.h"
#include "server_state.hpp"

using nfs3::export_tree;
using nfs3::file_info;
using nfs3::state;
using nfs3::tree_error;

namespace {

// Enough for every client a test or a small site has; a caller past it is
// still served, only not listed.
constexpr size_t mounts_listed = 1024;
std::vector<std::pair<std::string, std::string>> mounts; // host, path

// in tree_error's order: a stale walk is a folder that is not there
constexpr mountstat3 statuses[] = {MNT3_OK,        MNT3ERR_IO,          MNT3ERR_NOENT, MNT3ERR_NOENT, MNT3ERR_NOTDIR,
                                   MNT3ERR_NOTDIR, MNT3ERR_NAMETOOLONG, MNT3ERR_ACCES, MNT3ERR_IO};
static_assert(std::size(statuses) == static_cast<size_t>(tree_error::io) + 1);
mountstat3 mount_status_of(tree_error e) { return statuses[static_cast<size_t>(e)]; }

// The folder PATH names: the export's name itself, or a folder below it
// reached name by name, each folder on the way one the caller may search.
// `..` is refused, so that the walk stays inside.
tree_error folder_of(const std::string &path, const nfs3::identity &caller, export_tree::node *out) {
  const std::string &exported = state().options.export_name;
  bool at_root = exported == "/";
  if (path.compare(0, exported.size(), exported) != 0) return tree_error::no_entry;
  std::string rest = path.substr(at_root ? 0 : exported.size());
  if (!rest.empty() && rest[0] != '/') return tree_error::no_entry; // /srv/exportx is not /srv/export
  export_tree::node at = export_tree::root;
  size_t from = 0;
  while (from <= rest.size()) {
    size_t to = rest.find('/', from);
    if (to == std::string::npos) to = rest.size();
    std::string component = rest.substr(from, to - from);
    from = to + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") return tree_error::denied;
    file_info info;
    tree_error e = state().tree.info(at, &info);
    if (e == tree_error::none && info.type != nfs3::file_type::directory) e = tree_error::not_directory;
    if (e == tree_error::none && !(nfs3::permitted(caller, info) & 1)) e = tree_error::denied;
    if (e == tree_error::none) e = state().tree.lookup(at, component, &at);
    if (e != tree_error::none) return e;
  }
  file_info info;
  tree_error e = state().tree.info(at, &info);
  if (e == tree_error::none && info.type != nfs3::file_type::directory) e = tree_error::not_directory;
  *out = at;
  return e;
}

void *nothing() {
  static char none;
  return &none;
}

mountlist *dump() {
  static std::vector<mountbody> bodies;
  static mountlist list;
  bodies.clear();
  for (auto &[host, path] : mounts) bodies.push_back({host.data(), path.data(), nullptr});
  for (size_t i = 1; i < bodies.size(); ++i) bodies[i - 1].ml_next = &bodies[i];
  list = bodies.empty() ? nullptr : bodies.data();
  return &list;
}

void forget(const std::string &host, const char *path) {
  std::erase_if(mounts, [&](auto &m) { return m.first == host && (path == nullptr || m.second == path); });
}

exports *export_list() {
  static exportnode node;
  static exports list;
  node = {state().options.export_name.data(), nullptr, nullptr}; // no groups: every host
  list = &node;
  return &list;
}

} // namespace

extern "C" {

void *mountproc3_null_3_svc(void *, svc_request *) { return nothing(); }

mountres3 *mountproc3_mnt_3_svc(dirpath *path, svc_request *request) {
  static mountres3 res;
  static export_tree::handle handle;
  static int32_t flavors[] = {AUTH_UNIX};
  res = {};
  std::string asked = *path ? *path : "";
  export_tree::node folder = export_tree::root;
  tree_error e = folder_of(asked, nfs3::caller_of(request), &folder);
  res.fhs_status = mount_status_of(e);
  if (e != tree_error::none) return &res;
  handle = state().tree.handle_of(folder);
  mountres3_ok &ok = res.mountres3_u.mountinfo;
  ok.fhandle.fhandle3_len = static_cast<uint32_t>(handle.size());
  ok.fhandle.fhandle3_val = reinterpret_cast<char *>(handle.data());
  ok.auth_flavors.auth_flavors_len = 1;
  ok.auth_flavors.auth_flavors_val = flavors;
  std::pair<std::string, std::string> entry{nfs3::caller_host(request), asked};
  if (mounts.size() < mounts_listed && std::find(mounts.begin(), mounts.end(), entry) == mounts.end())
    mounts.push_back(std::move(entry));
  return &res;
}

mountlist *mountproc3_dump_3_svc(void *, svc_request *) { return dump(); }

void *mountproc3_umnt_3_svc(dirpath *path, svc_request *request) {
  forget(nfs3::caller_host(request), *path ? *path : "");
  return nothing();
}

void *mountproc3_umntall_3_svc(void *, svc_request *request) {
  forget(nfs3::caller_host(request), nullptr);
  return nothing();
}

exports *mountproc3_export_3_svc(void *, svc_request *) { return export_list(); }

void *mountproc_null_1_svc(void *, svc_request *) { return nothing(); }
mountlist *mountproc_dump_1_svc(void *, svc_request *) { return dump(); }
void *mountproc_umnt_1_svc(dirpath *path, svc_request *request) { return mountproc3_umnt_3_svc(path, request); }
void *mountproc_umntall_1_svc(void *, svc_request *request) { return mountproc3_umntall_3_svc(nullptr, request); }
exports *mountproc_export_1_svc(void *, svc_request *) { return export_list(); }

} // extern "C"
