// The exported folder as the server sees it: files named by handles that
// can only ever lead to something inside it.
//
// Every file the server has shown a client is a node: its parent node, its
// name in that parent and its inode number. A handle is this run's verifier,
// the node's index and its inode; it is opened by walking from the folder
// down the node's names, one openat() a name with O_NOFOLLOW, so neither a
// `..` nor a symbolic link (met at any depth, even one swapped in after the
// handle was made) can take a walk outside. Symbolic links inside the folder
// are shown as what they are and never followed.
//
// POSIX only; this file and its implementation know nothing of the protocol.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nfs3 {

// in the order of NFS's file types
enum class file_type { regular, directory, block, character, symlink, socket, fifo };

// What the server tells of a file.
struct file_info {
  file_type type = file_type::regular;
  uint32_t mode = 0; // permission bits, set-id and sticky bits
  uint32_t nlink = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  uint64_t size = 0;
  uint64_t used = 0;
  uint32_t rdev_major = 0;
  uint32_t rdev_minor = 0;
  uint64_t fsid = 0;
  uint64_t fileid = 0;
  int64_t atime_sec = 0, mtime_sec = 0, ctime_sec = 0;
  uint32_t atime_nsec = 0, mtime_nsec = 0, ctime_nsec = 0;
};

// Why an operation on the tree failed; the protocol side names each.
enum class tree_error { none, bad_handle, stale, no_entry, not_directory, is_directory, name_too_long, denied, io };

struct directory_entry {
  std::string name;
  uint64_t fileid;
};

struct space_info {
  uint64_t total_bytes, free_bytes, available_bytes;
  uint64_t total_files, free_files, available_files;
  uint32_t name_max;
};

class export_tree {
public:
  using node = uint32_t;
  static constexpr size_t handle_size = 20;
  using handle = std::array<unsigned char, handle_size>;
  static constexpr node root = 0;

  export_tree() = default;
  export_tree(const export_tree &) = delete;
  export_tree &operator=(const export_tree &) = delete;
  ~export_tree();

  // Opens FOLDER as the root; false with a message in *error.
  bool open(const std::string &folder, std::string *error);

  // The node a client's handle names, after checking that it is one of this
  // run's handles and that the file it named is still there.
  tree_error find(const unsigned char *data, size_t length, node *out) const;
  handle handle_of(node n) const;

  // NAME in directory DIR: "." is DIR, ".." its parent (the root's is the
  // root); names with a '/' or longer than 255 bytes are refused.
  tree_error lookup(node dir, std::string_view name, node *out);

  tree_error info(node n, file_info *out) const;
  // The directory's entries, "." and ".." first, then by name.
  tree_error list(node dir, std::vector<directory_entry> *out) const;
  // Up to LENGTH bytes from OFFSET into *out (resized to what was read).
  tree_error read(node file, uint64_t offset, uint32_t length, std::vector<char> *out, bool *eof) const;
  tree_error space(space_info *out) const;

  node parent_of(node n) const { return nodes_[n].parent; }

private:
  struct entry {
    node parent;
    std::string name;
    uint64_t inode;
  };
  // An open descriptor of node N (a directory when DIRECTORY), -1 on failure
  // with the reason in *why.
  int open_node(node n, bool directory, tree_error *why) const;
  // The parent's descriptor and the node's name in it; the root has none.
  int open_parent(node n, tree_error *why) const;
  node add(node parent, std::string_view name, uint64_t inode);

  int root_fd_ = -1;
  std::vector<entry> nodes_;
  std::unordered_map<std::string, node> by_key_; // parent index and name
  std::array<unsigned char, 8> verifier_{};
};

} // namespace nfs3
