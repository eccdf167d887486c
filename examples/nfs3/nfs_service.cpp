// The NFS version 3 procedures, read-only. Each answers from one static
// result that the generated dispatch routine sends before the next call
// comes; what the result points at (names, handles, data) lives in static
// storage beside it until then.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include "nfs3_prot.h"
#include "server_state.hpp"

using nfs3::export_tree;
using nfs3::file_info;
using nfs3::file_type;
using nfs3::state;
using nfs3::tree_error;

namespace {

using node = export_tree::node;

// in tree_error's order
constexpr nfsstat3 statuses[] = {NFS3_OK,       NFS3ERR_BADHANDLE,   NFS3ERR_STALE, NFS3ERR_NOENT, NFS3ERR_NOTDIR,
                                 NFS3ERR_ISDIR, NFS3ERR_NAMETOOLONG, NFS3ERR_ACCES, NFS3ERR_IO};
static_assert(std::size(statuses) == static_cast<size_t>(tree_error::io) + 1);
nfsstat3 status_of(tree_error e) { return statuses[static_cast<size_t>(e)]; }

// file_type lists the kinds in the protocol's order, from NF3REG = 1
ftype3 ftype_of(file_type t) { return static_cast<ftype3>(static_cast<int>(t) + NF3REG); }
static_assert(static_cast<int>(file_type::fifo) + NF3REG == NF3FIFO);

// Times before 1970 or past 2106 do not fit the protocol's unsigned seconds.
nfstime3 time_of(int64_t seconds, uint32_t nanoseconds) {
  int64_t clamped = std::clamp<int64_t>(seconds, 0, std::numeric_limits<uint32_t>::max());
  return {static_cast<uint32_t>(clamped), nanoseconds};
}

fattr3 attributes_of(const file_info &f) {
  fattr3 a{};
  a.type = ftype_of(f.type);
  a.mode = f.mode;
  a.nlink = f.nlink;
  a.uid = f.uid;
  a.gid = f.gid;
  a.size = f.size;
  a.used = f.used;
  a.rdev = {f.rdev_major, f.rdev_minor};
  a.fsid = f.fsid;
  a.fileid = f.fileid;
  a.atime = time_of(f.atime_sec, f.atime_nsec);
  a.mtime = time_of(f.mtime_sec, f.mtime_nsec);
  a.ctime = time_of(f.ctime_sec, f.ctime_nsec);
  return a;
}

void set_post_op(post_op_attr *p, const file_info &f) {
  p->attributes_follow = 1;
  p->post_op_attr_u.attributes = attributes_of(f);
}

// Attributes after the operation when they can be had; none otherwise.
void post_op(post_op_attr *p, node n) {
  file_info f;
  p->attributes_follow = 0;
  if (state().tree.info(n, &f) == tree_error::none) set_post_op(p, f);
}

tree_error find(const nfs_fh3 &fh, node *out) {
  return state().tree.find(reinterpret_cast<const unsigned char *>(fh.data.data_val), fh.data.data_len, out);
}

// Handles live in static slots until the reply has gone.
struct handle_store {
  std::vector<export_tree::handle> slots;
  void clear() { slots.clear(); }
  nfs_fh3 add(node n) {
    slots.push_back(state().tree.handle_of(n));
    return {{static_cast<uint32_t>(export_tree::handle_size), reinterpret_cast<char *>(slots.back().data())}};
  }
};

bool may(const svc_request *request, const file_info &f, unsigned bits) {
  return (nfs3::permitted(nfs3::caller_of(request), f) & bits) == bits;
}

uint32_t transfer_limit(const svc_request *request) {
  return nfs3::over_udp(request) ? nfs3::udp_transfer : state().options.max_transfer;
}

// A directory and what a caller may do with it, as every directory
// operation starts.
tree_error open_directory(const nfs_fh3 &fh, node *dir, file_info *info) {
  tree_error e = find(fh, dir);
  if (e == tree_error::none) e = state().tree.info(*dir, info);
  if (e == tree_error::none && info->type != file_type::directory) e = tree_error::not_directory;
  return e;
}

uint32_t xdr_size_of_name(size_t length) { return 4 + static_cast<uint32_t>((length + 3) & ~size_t{3}); }

// The cookie verifier of a directory: its modification time, which changes
// whenever its entries do.
void verifier_of(const file_info &dir, cookieverf3 out) {
  unsigned char bytes[8];
  uint64_t seconds = static_cast<uint64_t>(dir.mtime_sec);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(seconds >> (24 - 8 * i));
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<unsigned char>(dir.mtime_nsec >> (24 - 8 * i));
  std::memcpy(out, bytes, sizeof bytes);
}

// Where a listing resumes: the cookie is the count of entries already sent.
// A cookie past the end, or a verifier of an older version of the
// directory, is refused (false).
bool resume_at(uint64_t cookie, const cookieverf3 theirs, const cookieverf3 ours, size_t entries, size_t *start) {
  static const char zero[NFS3_COOKIEVERFSIZE] = {};
  bool verified = std::memcmp(theirs, zero, sizeof zero) == 0 || std::memcmp(theirs, ours, sizeof zero) == 0;
  if (cookie > entries || (cookie != 0 && !verified)) return false;
  *start = static_cast<size_t>(cookie);
  return true;
}

// The entries of the directory being listed, shared by both listings.
std::vector<nfs3::directory_entry> listing;

// How READDIR and READDIRPLUS start: the directory opened and listed for a
// caller who may read it, its verifier in verf and where the caller's
// cookie resumes in *start. NFS3_OK, or the status to answer with (with the
// directory's attributes in *fail_attributes where it has them).
nfsstat3 start_listing(const nfs_fh3 &handle, uint64_t cookie, const cookieverf3 theirs, svc_request *request,
                       node *dir, file_info *dir_info, cookieverf3 verf, post_op_attr *fail_attributes, size_t *start) {
  tree_error e = open_directory(handle, dir, dir_info);
  if (e == tree_error::none && !may(request, *dir_info, 4)) e = tree_error::denied;
  if (e == tree_error::none) e = state().tree.list(*dir, &listing);
  if (e != tree_error::none) {
    if (e == tree_error::denied) set_post_op(fail_attributes, *dir_info);
    return status_of(e);
  }
  verifier_of(*dir_info, verf);
  if (!resume_at(cookie, theirs, verf, listing.size(), start)) {
    set_post_op(fail_attributes, *dir_info);
    return NFS3ERR_BAD_COOKIE;
  }
  return NFS3_OK;
}

// How both end: the entries that fit, linked into the reply up to next, the
// first entry left out; NFS3ERR_TOOSMALL when not even one fits.
template <class Entry, class List> nfsstat3 finish_listing(std::vector<Entry> &entries, size_t next, List *reply) {
  if (entries.empty() && next < listing.size()) return NFS3ERR_TOOSMALL;
  for (size_t k = 1; k < entries.size(); ++k) entries[k - 1].nextentry = &entries[k];
  reply->entries = entries.empty() ? nullptr : entries.data();
  reply->eof = next == listing.size();
  return NFS3_OK;
}

} // namespace

extern "C" {

void *nfsproc3_null_3_svc(void *, svc_request *) {
  static char nothing;
  return &nothing;
}

GETATTR3res *nfsproc3_getattr_3_svc(GETATTR3args *args, svc_request *) {
  static GETATTR3res res;
  res = {};
  node n;
  file_info f;
  tree_error e = find(args->object, &n);
  if (e == tree_error::none) e = state().tree.info(n, &f);
  res.status = status_of(e);
  if (e == tree_error::none) res.GETATTR3res_u.resok.obj_attributes = attributes_of(f);
  return &res;
}

LOOKUP3res *nfsproc3_lookup_3_svc(LOOKUP3args *args, svc_request *request) {
  static LOOKUP3res res;
  static handle_store handles;
  res = {};
  handles.clear();
  node dir, found;
  file_info dir_info;
  tree_error e = open_directory(args->what.dir, &dir, &dir_info);
  if (e == tree_error::none && !may(request, dir_info, 1)) e = tree_error::denied;
  if (e == tree_error::none) e = state().tree.lookup(dir, args->what.name ? args->what.name : "", &found);
  res.status = status_of(e);
  if (e == tree_error::none) {
    LOOKUP3resok &ok = res.LOOKUP3res_u.resok;
    ok.object = handles.add(found);
    post_op(&ok.obj_attributes, found);
    set_post_op(&ok.dir_attributes, dir_info);
  } else if (e != tree_error::bad_handle && e != tree_error::stale && e != tree_error::not_directory) {
    set_post_op(&res.LOOKUP3res_u.resfail.dir_attributes, dir_info);
  }
  return &res;
}

ACCESS3res *nfsproc3_access_3_svc(ACCESS3args *args, svc_request *request) {
  static ACCESS3res res;
  res = {};
  node n;
  file_info f;
  tree_error e = find(args->object, &n);
  if (e == tree_error::none) e = state().tree.info(n, &f);
  res.status = status_of(e);
  if (e != tree_error::none) return &res;
  unsigned bits = nfs3::permitted(nfs3::caller_of(request), f);
  uint32_t allowed = 0;
  if (bits & 4) allowed |= ACCESS3_READ;
  if (bits & 1) allowed |= f.type == file_type::directory ? ACCESS3_LOOKUP : ACCESS3_EXECUTE;
  // nothing may be changed here, whatever the mode says
  set_post_op(&res.ACCESS3res_u.resok.obj_attributes, f);
  res.ACCESS3res_u.resok.access = args->access & allowed;
  return &res;
}

READ3res *nfsproc3_read_3_svc(READ3args *args, svc_request *request) {
  static READ3res res;
  static std::vector<char> data;
  res = {};
  node n;
  file_info f;
  tree_error e = find(args->file, &n);
  if (e == tree_error::none) e = state().tree.info(n, &f);
  if (e != tree_error::none) {
    res.status = status_of(e);
    return &res;
  }
  if (f.type != file_type::regular) {
    res.status = f.type == file_type::directory ? NFS3ERR_ISDIR : NFS3ERR_INVAL;
  } else if (!may(request, f, 4)) {
    res.status = NFS3ERR_ACCES;
  } else {
    bool eof = false;
    uint32_t count = std::min(args->count, transfer_limit(request));
    e = state().tree.read(n, args->offset, count, &data, &eof);
    res.status = status_of(e);
    if (e == tree_error::none) {
      READ3resok &ok = res.READ3res_u.resok;
      ok.count = static_cast<count3>(data.size());
      ok.eof = eof;
      ok.data.data_len = static_cast<uint32_t>(data.size());
      ok.data.data_val = data.data();
      set_post_op(&ok.file_attributes, f);
      return &res;
    }
  }
  set_post_op(&res.READ3res_u.resfail.file_attributes, f);
  return &res;
}

READDIR3res *nfsproc3_readdir_3_svc(READDIR3args *args, svc_request *request) {
  static READDIR3res res;
  static std::vector<entry3> entries;
  res = {};
  entries.clear();
  node dir;
  file_info dir_info;
  READDIR3resok &ok = res.READDIR3res_u.resok;
  size_t start = 0;
  res.status = start_listing(args->dir, args->cookie, args->cookieverf, request, &dir, &dir_info, ok.cookieverf,
                             &res.READDIR3res_u.resfail.dir_attributes, &start);
  if (res.status != NFS3_OK) return &res;
  // status, attributes, verifier, the list's end and eof
  uint32_t limit = std::min(args->count, std::max(transfer_limit(request), 8192u));
  uint32_t used = 4 + 4 + 84 + 8 + 4 + 4;
  size_t i = start;
  for (; i < listing.size(); ++i) {
    uint32_t size = 4 + 8 + xdr_size_of_name(listing[i].name.size()) + 8;
    if (used + size > limit) break;
    used += size;
    entries.push_back({listing[i].fileid, listing[i].name.data(), i + 1, nullptr});
  }
  res.status = finish_listing(entries, i, &ok.reply);
  set_post_op(res.status == NFS3_OK ? &ok.dir_attributes : &res.READDIR3res_u.resfail.dir_attributes, dir_info);
  return &res;
}

READDIRPLUS3res *nfsproc3_readdirplus_3_svc(READDIRPLUS3args *args, svc_request *request) {
  static READDIRPLUS3res res;
  static std::vector<entryplus3> entries;
  static handle_store handles;
  res = {};
  entries.clear();
  handles.clear();
  node dir;
  file_info dir_info;
  READDIRPLUS3resok &ok = res.READDIRPLUS3res_u.resok;
  size_t start = 0;
  res.status = start_listing(args->dir, args->cookie, args->cookieverf, request, &dir, &dir_info, ok.cookieverf,
                             &res.READDIRPLUS3res_u.resfail.dir_attributes, &start);
  if (res.status != NFS3_OK) return &res;
  // handles and attributes only for a caller who may search the directory:
  // they are what opening its files would give
  bool searchable = may(request, dir_info, 1);
  uint32_t limit = std::min(args->maxcount, std::max(transfer_limit(request), 8192u));
  uint32_t used = 4 + 4 + 84 + 8 + 4 + 4, names = 0;
  // slots first, so that pointers into them stay put
  handles.slots.reserve(listing.size() - start);
  entries.reserve(listing.size() - start);
  size_t i = start;
  for (; i < listing.size(); ++i) {
    uint32_t name_part = 8 + xdr_size_of_name(listing[i].name.size()) + 8;
    uint32_t size = 4 + name_part + 4 + 84 + 4 + 4 + static_cast<uint32_t>(export_tree::handle_size);
    // dircount is a hint the first entry may exceed; maxcount is a bound
    if (used + size > limit || (!entries.empty() && names + name_part > args->dircount)) break;
    used += size;
    names += name_part;
    entryplus3 entry{};
    entry.fileid = listing[i].fileid;
    entry.name = listing[i].name.data();
    entry.cookie = i + 1;
    node child;
    file_info child_info;
    if (searchable && state().tree.lookup(dir, listing[i].name, &child) == tree_error::none &&
        state().tree.info(child, &child_info) == tree_error::none) {
      set_post_op(&entry.name_attributes, child_info);
      entry.name_handle.handle_follows = 1;
      entry.name_handle.post_op_fh3_u.handle = handles.add(child);
    }
    entries.push_back(entry);
  }
  res.status = finish_listing(entries, i, &ok.reply);
  set_post_op(res.status == NFS3_OK ? &ok.dir_attributes : &res.READDIRPLUS3res_u.resfail.dir_attributes, dir_info);
  return &res;
}

FSSTAT3res *nfsproc3_fsstat_3_svc(FSSTAT3args *args, svc_request *) {
  static FSSTAT3res res;
  res = {};
  node n;
  nfs3::space_info space;
  tree_error e = find(args->fsroot, &n);
  if (e == tree_error::none) e = state().tree.space(&space);
  res.status = status_of(e);
  if (e != tree_error::none) return &res;
  FSSTAT3resok &ok = res.FSSTAT3res_u.resok;
  post_op(&ok.obj_attributes, n);
  ok.tbytes = space.total_bytes;
  ok.fbytes = space.free_bytes;
  ok.abytes = space.available_bytes;
  ok.tfiles = space.total_files;
  ok.ffiles = space.free_files;
  ok.afiles = space.available_files;
  ok.invarsec = 0;
  return &res;
}

FSINFO3res *nfsproc3_fsinfo_3_svc(FSINFO3args *args, svc_request *request) {
  static FSINFO3res res;
  res = {};
  node n;
  tree_error e = find(args->fsroot, &n);
  res.status = status_of(e);
  if (e != tree_error::none) return &res;
  FSINFO3resok &ok = res.FSINFO3res_u.resok;
  post_op(&ok.obj_attributes, n);
  uint32_t transfer = transfer_limit(request);
  ok.rtmax = ok.rtpref = transfer;
  ok.wtmax = ok.wtpref = transfer;
  ok.rtmult = ok.wtmult = 4096;
  ok.dtpref = std::min<uint32_t>(transfer, 64 * 1024);
  ok.maxfilesize = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  ok.time_delta = {0, 1};
  ok.properties = FSF3_LINK | FSF3_SYMLINK | FSF3_HOMOGENEOUS;
  return &res;
}

PATHCONF3res *nfsproc3_pathconf_3_svc(PATHCONF3args *args, svc_request *) {
  static PATHCONF3res res;
  res = {};
  node n;
  nfs3::space_info space;
  tree_error e = find(args->object, &n);
  if (e == tree_error::none) e = state().tree.space(&space);
  res.status = status_of(e);
  if (e != tree_error::none) return &res;
  PATHCONF3resok &ok = res.PATHCONF3res_u.resok;
  post_op(&ok.obj_attributes, n);
  ok.linkmax = 32000;
  ok.name_max = space.name_max;
  ok.no_trunc = 1;
  ok.chown_restricted = 1;
  ok.case_insensitive = 0;
  ok.case_preserving = 1;
  return &res;
}

// What would change the tree is refused: this server never writes.
#define READ_ONLY(NAME, RES, ARGS)                                                                                     \
  RES *NAME(ARGS *, svc_request *) {                                                                                   \
    static RES res;                                                                                                    \
    res = {};                                                                                                          \
    res.status = NFS3ERR_ROFS;                                                                                         \
    return &res;                                                                                                       \
  }
READ_ONLY(nfsproc3_setattr_3_svc, SETATTR3res, SETATTR3args)
READ_ONLY(nfsproc3_write_3_svc, WRITE3res, WRITE3args)
READ_ONLY(nfsproc3_create_3_svc, CREATE3res, CREATE3args)
READ_ONLY(nfsproc3_mkdir_3_svc, MKDIR3res, MKDIR3args)
READ_ONLY(nfsproc3_symlink_3_svc, SYMLINK3res, SYMLINK3args)
READ_ONLY(nfsproc3_mknod_3_svc, MKNOD3res, MKNOD3args)
READ_ONLY(nfsproc3_remove_3_svc, REMOVE3res, REMOVE3args)
READ_ONLY(nfsproc3_rmdir_3_svc, RMDIR3res, RMDIR3args)
READ_ONLY(nfsproc3_rename_3_svc, RENAME3res, RENAME3args)
READ_ONLY(nfsproc3_link_3_svc, LINK3res, LINK3args)
READ_ONLY(nfsproc3_commit_3_svc, COMMIT3res, COMMIT3args)
#undef READ_ONLY

// Symbolic links are shown, never followed, not even by the client's reading
// of where one points.
READLINK3res *nfsproc3_readlink_3_svc(READLINK3args *, svc_request *) {
  static READLINK3res res;
  res = {};
  res.status = NFS3ERR_NOTSUPP;
  return &res;
}

} // extern "C"
