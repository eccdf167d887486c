// What Debian's NFS tools cannot ask: the NFS server's answers to handles,
// names and callers chosen to break out of the export or past its mode
// bits, through the client stubs of the same interface files.
//
//   nfs3-probe HOST EXPORT_NAME FIXTURE
//
// FIXTURE is the folder nfs3_test.sh laid out (its export/ is what the
// server serves, outside/ lies beside it). Prints one line per check and
// exits 1 if any failed. The probe changes the fixture once: it swaps
// export/swap for a link to outside/.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "mount3_prot.h"
#include "nfs3_prot.h"

namespace {

int failures = 0;

void check(bool ok, const std::string &what, const std::string &detail = "") {
  std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", what.c_str(), detail.empty() ? "" : ": ", detail.c_str());
  if (!ok) ++failures;
}

std::string status_text(int s) { return "status " + std::to_string(s); }

struct handle {
  std::vector<char> bytes;
  nfs_fh3 fh() { return {{static_cast<uint32_t>(bytes.size()), bytes.data()}}; }
  bool operator==(const handle &) const = default;
};

handle copy_of(const nfs_fh3 &fh) { return {std::vector<char>(fh.data.data_val, fh.data.data_val + fh.data.data_len)}; }

rpc_client *nfs = nullptr;
rpc_client *mnt = nullptr;

// Calls as UID/GID with GIDS; uid -1 calls with AUTH_NONE.
void become(int32_t uid, int32_t gid, std::vector<int32_t> gids = {}) {
  static auth_handle *current = nullptr;
  if (current != nullptr) current->ops->destroy(current);
  current =
      uid < 0 ? authnone_create() : authunix_create("probe", uid, gid, static_cast<int32_t>(gids.size()), gids.data());
  nfs->auth = mnt->auth = current;
}

struct lookup_result {
  int status = -1;
  handle found;
  int type = 0;
};

lookup_result lookup(handle dir, const std::string &name) {
  LOOKUP3args args{};
  args.what.dir = dir.fh();
  args.what.name = const_cast<char *>(name.c_str());
  LOOKUP3res *res = nfsproc3_lookup_3(&args, nfs);
  lookup_result out;
  if (res == nullptr) return out;
  out.status = res->status;
  if (res->status == NFS3_OK) {
    out.found = copy_of(res->LOOKUP3res_u.resok.object);
    if (res->LOOKUP3res_u.resok.obj_attributes.attributes_follow)
      out.type = res->LOOKUP3res_u.resok.obj_attributes.post_op_attr_u.attributes.type;
  }
  clnt_freeres(nfs, (xdr_proc)xdr_LOOKUP3res, res);
  return out;
}

// The status of a READ of COUNT bytes at OFFSET, and what they were.
int read_status(handle file, std::string *data = nullptr, uint64_t offset = 0, uint32_t count = 4096,
                bool *eof = nullptr) {
  READ3args args{};
  args.file = file.fh();
  args.offset = offset;
  args.count = count;
  READ3res *res = nfsproc3_read_3(&args, nfs);
  if (res == nullptr) return -1;
  int status = res->status;
  if (status == NFS3_OK && data) data->assign(res->READ3res_u.resok.data.data_val, res->READ3res_u.resok.data.data_len);
  if (status == NFS3_OK && eof) *eof = res->READ3res_u.resok.eof;
  clnt_freeres(nfs, (xdr_proc)xdr_READ3res, res);
  return status;
}

// The whole file, READ by READ as large as ASKED; the largest READ the
// server answered in *largest. Empty on a failed READ.
std::string read_whole(handle file, uint32_t asked, size_t *largest) {
  std::string whole, part;
  *largest = 0;
  for (bool eof = false; !eof;) {
    if (read_status(file, &part, whole.size(), asked, &eof) != NFS3_OK || (part.empty() && !eof)) return {};
    *largest = std::max(*largest, part.size());
    whole += part;
  }
  return whole;
}

// The names of a folder, READDIRPLUS by READDIRPLUS resumed from the last
// cookie; -1 on a failed call.
long listed_names(handle dir, uint32_t maxcount, uint32_t dircount) {
  long names = 0;
  uint64_t cookie = 0;
  char verifier[NFS3_COOKIEVERFSIZE] = {};
  for (int calls = 0; calls < 10000; ++calls) {
    READDIRPLUS3args args{};
    args.dir = dir.fh();
    args.cookie = cookie;
    std::memcpy(args.cookieverf, verifier, sizeof verifier);
    args.dircount = dircount;
    args.maxcount = maxcount;
    READDIRPLUS3res *res = nfsproc3_readdirplus_3(&args, nfs);
    if (res == nullptr || res->status != NFS3_OK) return -1;
    auto &ok = res->READDIRPLUS3res_u.resok;
    std::memcpy(verifier, ok.cookieverf, sizeof verifier);
    for (entryplus3 *e = ok.reply.entries; e; e = e->nextentry, ++names) cookie = e->cookie;
    bool eof = ok.reply.eof;
    clnt_freeres(nfs, (xdr_proc)xdr_READDIRPLUS3res, res);
    if (eof) return names;
  }
  return -1;
}

std::string local_file(const std::string &path) {
  std::string bytes;
  if (FILE *f = std::fopen(path.c_str(), "rb")) {
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
    std::fclose(f);
  }
  return bytes;
}

int readdir_status(handle dir, uint64_t cookie = 0, uint32_t count = 8192) {
  READDIR3args args{};
  args.dir = dir.fh();
  args.cookie = cookie;
  args.count = count;
  READDIR3res *res = nfsproc3_readdir_3(&args, nfs);
  if (res == nullptr) return -1;
  int status = res->status;
  clnt_freeres(nfs, (xdr_proc)xdr_READDIR3res, res);
  return status;
}

uint32_t access_of(handle object, uint32_t asked) {
  ACCESS3args args{};
  args.object = object.fh();
  args.access = asked;
  ACCESS3res *res = nfsproc3_access_3(&args, nfs);
  if (res == nullptr || res->status != NFS3_OK) return 0xffffffff;
  uint32_t granted = res->ACCESS3res_u.resok.access;
  clnt_freeres(nfs, (xdr_proc)xdr_ACCESS3res, res);
  return granted;
}

int mount_status(const std::string &path, handle *out = nullptr) {
  dirpath p = const_cast<char *>(path.c_str());
  mountres3 *res = mountproc3_mnt_3(&p, mnt);
  if (res == nullptr) return -1;
  int status = res->fhs_status;
  if (status == MNT3_OK && out) {
    auto &fh = res->mountres3_u.mountinfo.fhandle;
    out->bytes.assign(fh.fhandle3_val, fh.fhandle3_val + fh.fhandle3_len);
  }
  clnt_freeres(mnt, (xdr_proc)xdr_mountres3, res);
  return status;
}

void check_status(int got, int expected, const std::string &what) {
  check(got == expected, what, got == expected ? "" : status_text(got) + ", expected " + status_text(expected));
}

// The status a stub's reply carries, -1 when the call failed.
template <typename Args, typename Result> int status_of(Result *(*stub)(Args *, rpc_client *), Args args) {
  Result *r = stub(&args, nfs);
  return r ? static_cast<int>(r->status) : -1;
}

// Every procedure that would change something, with arguments that decode.
void check_read_only(handle root) {
  nfs_fh3 fh = root.fh();
  char *name = const_cast<char *>("public.txt");
  char byte = 'x';
  diropargs3 where{fh, name};
  sattr3 no_change{};
  struct row {
    const char *procedure;
    int status;
  } rows[] = {
      {"SETATTR", status_of(nfsproc3_setattr_3, SETATTR3args{fh, no_change, {}})},
      {"WRITE", status_of(nfsproc3_write_3, WRITE3args{fh, 0, 1, FILE_SYNC, {1, &byte}})},
      {"CREATE", status_of(nfsproc3_create_3, CREATE3args{where, {}})},
      {"MKDIR", status_of(nfsproc3_mkdir_3, MKDIR3args{where, no_change})},
      {"SYMLINK", status_of(nfsproc3_symlink_3, SYMLINK3args{where, {no_change, name}})},
      {"MKNOD", status_of(nfsproc3_mknod_3, MKNOD3args{where, {NF3FIFO, {}}})},
      {"REMOVE", status_of(nfsproc3_remove_3, REMOVE3args{where})},
      {"RMDIR", status_of(nfsproc3_rmdir_3, RMDIR3args{where})},
      {"RENAME", status_of(nfsproc3_rename_3, RENAME3args{where, where})},
      {"LINK", status_of(nfsproc3_link_3, LINK3args{fh, where})},
      {"COMMIT", status_of(nfsproc3_commit_3, COMMIT3args{fh, 0, 0})},
  };
  for (const row &r : rows) check_status(r.status, NFS3ERR_ROFS, std::string(r.procedure) + " is refused as read-only");
  check_status(status_of(nfsproc3_readlink_3, READLINK3args{fh}), NFS3ERR_NOTSUPP, "READLINK is not supported");
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: nfs3-probe HOST EXPORT_NAME FIXTURE\n");
    return 2;
  }
  const std::string host = argv[1], exported = argv[2], fixture = argv[3];
  if (!RPCInit(0)) return 1;
  nfs = clnt_create(host.c_str(), NFS_PROGRAM, NFS_V3, "tcp");
  mnt = clnt_create(host.c_str(), MOUNT_PROGRAM, MOUNT_V3, "tcp");
  if (nfs == nullptr || mnt == nullptr) {
    std::fprintf(stderr, "nfs3-probe: cannot reach the server on %s\n", host.c_str());
    return 1;
  }
  become(0, 0);

  // --- mounting: the export and folders inside it only ---
  handle root, sub_mount;
  check_status(mount_status(exported, &root), MNT3_OK, "MNT of the export");
  check_status(mount_status(exported + "/sub", &sub_mount), MNT3_OK, "MNT of a folder inside");
  check_status(mount_status(exported + "/../outside"), MNT3ERR_ACCES, "MNT through '..' is refused");
  check_status(mount_status(exported + "/rootlink"), MNT3ERR_NOTDIR, "MNT through a link is not a folder");
  check_status(mount_status(exported + "x"), MNT3ERR_NOENT, "MNT of a name that only begins like the export");
  check_status(mount_status(exported + "/public.txt"), MNT3ERR_NOTDIR, "MNT of a file");

  // --- names: '..' stops at the export, links are never followed ---
  lookup_result up = lookup(root, "..");
  check(up.status == NFS3_OK && up.found == root, "'..' of the export is the export");
  lookup_result sub = lookup(root, "sub");
  check(sub.status == NFS3_OK && sub.found == sub_mount, "LOOKUP and MNT give the same handle");
  lookup_result sub_up = lookup(sub.found, "..");
  check(sub_up.status == NFS3_OK && sub_up.found == root, "'..' of a folder is its parent");
  lookup_result leak = lookup(root, "leak");
  check(leak.status == NFS3_OK && leak.type == NF3LNK, "a link out is shown as a link");
  check_status(read_status(leak.found), NFS3ERR_INVAL, "READ of a link out is refused");
  lookup_result rootlink = lookup(root, "rootlink");
  check_status(lookup(rootlink.found, "etc").status, NFS3ERR_NOTDIR, "LOOKUP through a link to / is refused");
  check_status(readdir_status(rootlink.found), NFS3ERR_NOTDIR, "READDIR of a link to / is refused");
  check_status(lookup(root, "sub/inner.txt").status, NFS3ERR_NOENT, "a name with '/' names nothing");
  check_status(lookup(root, std::string(300, 'n')).status, NFS3ERR_NAMETOOLONG, "a name of 300 bytes is too long");
  check_status(lookup(root, "missing").status, NFS3ERR_NOENT, "a missing name");

  // --- handles: only this run's, only for what is still in place ---
  handle shorter = root, forged = root, beyond = root;
  shorter.bytes.pop_back();
  forged.bytes[0] ^= 1;
  std::memset(beyond.bytes.data() + 8, 0x7f, 4);
  check_status(lookup(shorter, "sub").status, NFS3ERR_BADHANDLE, "a handle of the wrong length");
  check_status(lookup(forged, "sub").status, NFS3ERR_STALE, "a handle of another run");
  check_status(lookup(beyond, "sub").status, NFS3ERR_STALE, "a handle of no file");
  lookup_result swap = lookup(root, "swap");
  lookup_result inside = lookup(swap.found, "inside.txt");
  std::string data;
  check(read_status(inside.found, &data) == NFS3_OK && data == "inside\n", "READ of a file in a folder");
  // the folder becomes a link to outside/, which holds an inside.txt too
  bool swapped = rename((fixture + "/export/swap").c_str(), (fixture + "/export/swap.old").c_str()) == 0 &&
                 symlink("../outside", (fixture + "/export/swap").c_str()) == 0;
  check(swapped, "the fixture's folder is swapped for a link");
  data.clear();
  int after = read_status(inside.found, &data);
  check(after == NFS3ERR_STALE && data.empty(), "a handle whose folder became a link out is stale",
        status_text(after) + (data.empty() ? "" : ", read: " + data));

  // --- callers: mode bits against the credential's uid and groups ---
  lookup_result priv = lookup(root, "private.txt"), group = lookup(root, "group.txt");
  lookup_result pub = lookup(root, "public.txt"), locked = lookup(root, "locked");
  check_status(read_status(priv.found), NFS3ERR_ACCES, "root is nobody: no READ of a 0600 file of uid 1000");
  become(1000, 1000);
  check_status(read_status(priv.found), NFS3_OK, "its owner reads a 0600 file");
  check(access_of(priv.found, ACCESS3_READ | ACCESS3_MODIFY | ACCESS3_EXECUTE) == ACCESS3_READ,
        "ACCESS grants its owner reading only");
  check_status(readdir_status(locked.found), NFS3_OK, "its owner lists a 0700 folder");
  check_status(mount_status(exported + "/locked/deeper"), MNT3_OK, "its owner mounts a folder inside a 0700 one");
  become(1001, 1001);
  check_status(mount_status(exported + "/locked/deeper"), MNT3ERR_ACCES, "another uid cannot mount through it");
  check_status(read_status(priv.found), NFS3ERR_ACCES, "another uid cannot read a 0600 file");
  check_status(read_status(group.found), NFS3ERR_ACCES, "nor a 0640 file of a group it is not in");
  check_status(readdir_status(locked.found), NFS3ERR_ACCES, "nor list a 0700 folder");
  check_status(lookup(locked.found, "hidden.txt").status, NFS3ERR_ACCES, "nor look up names in it");
  check(access_of(locked.found, ACCESS3_READ | ACCESS3_LOOKUP) == 0, "ACCESS grants it nothing there");
  become(1001, 1001, {2000});
  check_status(read_status(group.found), NFS3_OK, "a member of the file's group reads a 0640 file");
  become(-1, 0);
  check_status(read_status(pub.found), NFS3_OK, "a caller without a credential reads a 0644 file");
  check_status(read_status(priv.found), NFS3ERR_ACCES, "but not a 0600 one");
  become(0, 0);

  // --- listings: resumption and room ---
  check_status(readdir_status(root, 1u << 30), NFS3ERR_BAD_COOKIE, "a cookie past the listing");
  check_status(readdir_status(root, 0, 16), NFS3ERR_TOOSMALL, "a reply too small for one entry");
  check_status(readdir_status(priv.found), NFS3ERR_NOTDIR, "READDIR of a file");
  check_status(read_status(root), NFS3ERR_ISDIR, "READ of a folder");
  std::string past;
  bool eof = false;
  int far = read_status(pub.found, &past, UINT64_MAX - 10, 4096, &eof);
  check(far == NFS3_OK && past.empty() && eof, "a READ at an offset past any file's end is empty and the end",
        status_text(far));

  check_read_only(root);

  // --- READs and listings whole, over TCP and over UDP, whose replies must
  // fit a datagram of the server's transport ---
  lookup_result files = lookup(root, "files"), many = lookup(root, "many");
  lookup_result big = lookup(files.found, "f1048579");
  const std::string expected = local_file(fixture + "/export/files/f1048579");
  rpc_client *tcp = nfs;
  rpc_client *udp = clnt_create(host.c_str(), NFS_PROGRAM, NFS_V3, "udp");
  check(udp != nullptr, "a UDP client");
  for (rpc_client *transport : {tcp, udp}) {
    if (transport == nullptr) continue;
    nfs = transport;
    nfs->auth = tcp->auth;
    const std::string over = transport == tcp ? " over TCP" : " over UDP";
    size_t largest = 0;
    bool same = read_whole(big.found, 1 << 20, &largest) == expected && !expected.empty();
    size_t limit = transport == tcp ? 65536 : 8192;
    check(same && largest == limit, "1 MiB + 3 bytes read whole" + over,
          "largest READ " + std::to_string(largest) + ", expected " + std::to_string(limit));
    long names = listed_names(many.found, 1 << 20, 1 << 20);
    check(names == 1002, "READDIRPLUS lists 1,000 files and . and .." + over, std::to_string(names) + " names");
    names = listed_names(many.found, 1024, 1024);
    check(names == 1002, "and so in small replies" + over, std::to_string(names) + " names");
    // a dircount too small for any name still lets one entry through
    names = listed_names(many.found, 8192, 0);
    check(names == 1002, "and one by one when dircount is 0" + over, std::to_string(names) + " names");
  }
  nfs = tcp;
  if (udp) clnt_destroy(udp);

  clnt_destroy(nfs);
  clnt_destroy(mnt);
  RPCExit();
  std::printf("%d failure(s)\n", failures);
  return failures ? 1 : 0;
}
