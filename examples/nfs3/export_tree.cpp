// The exported folder: handles, confined walks and what they read.
#include "export_tree.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace nfs3 {
namespace {

// Turns client handles into table nodes, and nodes into descriptors or attributes below one root
// folder. open() must succeed first: it draws the verifier and makes node 0. A handle then goes
// through find(), which consults only the table, and the node it gives goes to lookup(), info(),
// list() or read(), which check the disk again. Only lookup() adds further nodes, through add();
// none is removed before open() runs again, so an index stays valid even when its file has gone.
constexpr size_t name_max = 255;
constexpr int walk_flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_DIRECTORY;
// O_NONBLOCK: opening a FIFO for reading must never hang the server
constexpr int file_flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// Compares only the format bits; a format without a row counts as regular. Mode 0100644 matches no
// row, 0040755 gives directory.
file_type type_of(mode_t mode) {
  static constexpr struct {
    mode_t format;
    file_type type;
  } formats[] = {{S_IFDIR, file_type::directory}, {S_IFBLK, file_type::block},   {S_IFCHR, file_type::character},
                 {S_IFLNK, file_type::symlink},   {S_IFSOCK, file_type::socket}, {S_IFIFO, file_type::fifo}};
  for (const auto &f : formats)
    if ((mode & S_IFMT) == f.format) return f.type;
  return file_type::regular;
}

file_info info_of(const struct stat &st) {
  file_info f;
  f.type = type_of(st.st_mode);
  f.mode = st.st_mode & 07777;
  f.nlink = static_cast<uint32_t>(st.st_nlink);
  f.uid = st.st_uid;
  f.gid = st.st_gid;
  f.size = static_cast<uint64_t>(st.st_size);
  // st_blocks counts units of 512 bytes, not the file system's own blocks: 8 of them are 4096
  // bytes.
  f.used = static_cast<uint64_t>(st.st_blocks) * 512;
  f.rdev_major = major(st.st_rdev);
  f.rdev_minor = minor(st.st_rdev);
  f.fsid = st.st_dev;
  f.fileid = st.st_ino;
  f.atime_sec = st.st_atim.tv_sec;
  f.atime_nsec = static_cast<uint32_t>(st.st_atim.tv_nsec);
  f.mtime_sec = st.st_mtim.tv_sec;
  f.mtime_nsec = static_cast<uint32_t>(st.st_mtim.tv_nsec);
  f.ctime_sec = st.st_ctim.tv_sec;
  f.ctime_nsec = static_cast<uint32_t>(st.st_ctim.tv_nsec);
  return f;
}

// What a failed step of a walk from a valid handle means: the file it named
// has gone, or was replaced by something the walk will not follow.
tree_error walk_error(int e) {
  switch (e) {
  case ENOENT:
  case ENOTDIR:
  case ELOOP:
    // O_NOFOLLOW reports a symbolic link as ELOOP, or as ENOTDIR when O_DIRECTORY is set too, so
    // both count as a replaced name.
    return tree_error::stale;
  case EACCES:
  case EPERM:
    return tree_error::denied;
  default:
    return tree_error::io;
  }
}

// Writes the low BYTES bytes of V, most significant first, filling from the end: 258 in 4 bytes
// becomes 0, 0, 1, 2. get_be() reverses it.
void put_be(unsigned char *p, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v);
}
uint64_t get_be(const unsigned char *p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}

struct fd_closer {
  int fd;
  ~fd_closer() {
    if (fd >= 0) ::close(fd);
  }
};

} // namespace

export_tree::~export_tree() {
  if (root_fd_ >= 0) ::close(root_fd_);
}

bool export_tree::open(const std::string &folder, std::string *error) {
  // the folder itself may be reached through links: it is the operator's
  // choice; nothing below it is
  root_fd_ = ::open(folder.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
  struct stat st;
  if (root_fd_ < 0 || ::fstat(root_fd_, &st) != 0) {
    *error = folder + ": not a folder that can be opened";
    return false;
  }
  std::random_device random;
  for (auto &b : verifier_) b = static_cast<unsigned char>(random());
  nodes_.clear();
  by_key_.clear();
  // Must be the first entry, since root is index 0. It is its own parent, so `..` at the root
  // stays there.
  nodes_.push_back({root, std::string(), st.st_ino});
  return true;
}

// Lays out 20 bytes: the verifier at 0, the index at 8, the inode at 12. N must be an index in the
// table; it is not checked here.
export_tree::handle export_tree::handle_of(node n) const {
  handle h;
  std::copy(verifier_.begin(), verifier_.end(), h.begin());
  put_be(h.data() + 8, n, 4);
  put_be(h.data() + 12, nodes_[n].inode, 8);
  return h;
}

tree_error export_tree::find(const unsigned char *data, size_t length, node *out) const {
  if (length != handle_size) return tree_error::bad_handle;
  // another run's handle, or one never made: the client must look it up again
  if (!std::equal(verifier_.begin(), verifier_.end(), data)) return tree_error::stale;
  uint64_t index = get_be(data + 8, 4);
  // The index is bounded before it is used. An inode that differs means add() has since given the
  // name to another file.
  if (index >= nodes_.size() || nodes_[index].inode != get_be(data + 12, 8)) return tree_error::stale;
  *out = static_cast<node>(index);
  return tree_error::none;
}

// Collects the nodes from N up to the root, then opens them in reverse, each relative to the one
// before. For a/b/c the chain is c, b, a and i runs 2, 1, 0. The root's chain is empty and yields
// a duplicate of root_fd_. The caller owns the result.
int export_tree::open_node(node n, bool directory, tree_error *why) const {
  std::vector<node> chain; // from N up to, not including, the root
  for (node at = n; at != root; at = nodes_[at].parent) chain.push_back(at);
  int fd = ::dup(root_fd_);
  if (fd < 0) {
    *why = tree_error::io;
    return -1;
  }
  for (size_t i = chain.size(); i-- > 0;) {
    bool last = i == 0;
    int flags = last && !directory ? file_flags : walk_flags;
    int next = ::openat(fd, nodes_[chain[i]].name.c_str(), flags);
    // Saved before close(), which may change errno.
    int e = errno;
    ::close(fd);
    if (next < 0) {
      *why = walk_error(e);
      return -1;
    }
    fd = next;
  }
  struct stat st;
  // The names may now lead to a different file, so the inode reached is compared with the one
  // recorded.
  if (::fstat(fd, &st) != 0 || st.st_ino != nodes_[n].inode) {
    ::close(fd);
    *why = tree_error::stale;
    return -1;
  }
  return fd;
}

int export_tree::open_parent(node n, tree_error *why) const { return open_node(nodes_[n].parent, true, why); }

// The parent's index and the name form the key, such as 5/notes, so looking up a name again
// returns the same index and the table does not grow.
export_tree::node export_tree::add(node parent, std::string_view name, uint64_t inode) {
  std::string key = std::to_string(parent);
  key += '/';
  key += name;
  auto [it, fresh] = by_key_.try_emplace(std::move(key), static_cast<node>(nodes_.size()));
  if (fresh) {
    nodes_.push_back({parent, std::string(name), inode});
  } else {
    // the name now holds another file: handles of the old one go stale
    nodes_[it->second].inode = inode;
  }
  return it->second;
}

tree_error export_tree::lookup(node dir, std::string_view name, node *out) {
  if (name.size() > name_max) return tree_error::name_too_long;
  // A NUL would cut the name short in the C string given to fstatat(), and a slash would let one
  // name span several directories.
  if (name.empty() || name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return tree_error::no_entry;
  tree_error why = tree_error::none;
  int fd = open_node(dir, true, &why);
  if (fd < 0) return why;
  fd_closer closer{fd};
  if (name == ".") {
    *out = dir;
    return tree_error::none;
  }
  if (name == "..") {
    *out = nodes_[dir].parent;
    return tree_error::none;
  }
  struct stat st;
  std::string text(name);
  if (::fstatat(fd, text.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return tree_error::no_entry;
    return errno == EACCES ? tree_error::denied : tree_error::io;
  }
  *out = add(dir, name, st.st_ino);
  return tree_error::none;
}

tree_error export_tree::info(node n, file_info *out) const {
  struct stat st;
  if (n == root) {
    if (::fstat(root_fd_, &st) != 0) return tree_error::io;
  } else {
    tree_error why = tree_error::none;
    // The node is examined by name in its parent instead of being opened, so links, sockets and
    // files the server may not read still have attributes.
    int parent = open_parent(n, &why);
    if (parent < 0) return why;
    fd_closer closer{parent};
    if (::fstatat(parent, nodes_[n].name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return walk_error(errno);
    if (st.st_ino != nodes_[n].inode) return tree_error::stale;
  }
  *out = info_of(st);
  return tree_error::none;
}

tree_error export_tree::list(node dir, std::vector<directory_entry> *out) const {
  tree_error why = tree_error::none;
  int fd = open_node(dir, true, &why);
  if (fd < 0) return why;
  // On success the stream owns fd and closedir() closes it; on failure fd must still be closed
  // here.
  DIR *d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return tree_error::io;
  }
  out->clear();
  std::vector<directory_entry> names;
  while (struct dirent *e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    names.push_back({std::string(name), e->d_ino});
  }
  ::closedir(d);
  std::sort(names.begin(), names.end(), [](auto &a, auto &b) { return a.name < b.name; });
  out->push_back({".", nodes_[dir].inode});
  out->push_back({"..", nodes_[nodes_[dir].parent].inode});
  out->insert(out->end(), std::make_move_iterator(names.begin()), std::make_move_iterator(names.end()));
  return tree_error::none;
}

tree_error export_tree::read(node file, uint64_t offset, uint32_t length, std::vector<char> *out, bool *eof) const {
  tree_error why = tree_error::none;
  int fd = open_node(file, false, &why);
  if (fd < 0) return why;
  fd_closer closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return tree_error::io;
  if (S_ISDIR(st.st_mode)) return tree_error::is_directory;
  if (!S_ISREG(st.st_mode)) return tree_error::io;
  // past the end (offsets beyond what a file offset can hold included):
  // nothing, and the end
  if (offset >= static_cast<uint64_t>(st.st_size)) {
    out->clear();
    *eof = true;
    return tree_error::none;
  }
  out->resize(length);
  size_t got = 0;
  // pread() may return less than asked, so it repeats until LENGTH, the end or an error. With size
  // 10, offset 6 and length 8 it gets 4 bytes, then 0; *out shrinks to 4 and 10 >= 10 sets *eof.
  while (got < length) {
    ssize_t n = ::pread(fd, out->data() + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tree_error::io;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out->resize(got);
  *eof = offset + got >= static_cast<uint64_t>(st.st_size);
  return tree_error::none;
}

tree_error export_tree::space(space_info *out) const {
  struct statvfs v;
  if (::fstatvfs(root_fd_, &v) != 0) return tree_error::io;
  uint64_t unit = v.f_frsize ? v.f_frsize : v.f_bsize;
  *out = {v.f_blocks * unit,
          v.f_bfree * unit,
          v.f_bavail * unit,
          v.f_files,
          v.f_ffree,
          v.f_favail,
          static_cast<uint32_t>(v.f_namemax ? v.f_namemax : name_max)};
  return tree_error::none;
}

} // namespace nfs3
