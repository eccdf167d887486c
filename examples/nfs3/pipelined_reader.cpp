// tolvar-nfs3-read: reads one file of an NFS version 3 export with many
// READs in flight on one TCP connection, writing its bytes in order.
//
//   tolvar-nfs3-read [--in-flight N] [--size BYTES] [--output FILE]
//                    [--uid N --gid N] HOST EXPORT PATH
//
// HOST is a name or a.b.c.d (the portmapper gives the ports) or a.b.c.d.port
// (MOUNT and NFS both at that port). --in-flight 1 is the one-call-at-a-time
// client: the same code with a window of one.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include <climits>
#include <fcntl.h>
#include <sys/uio.h>

#include "mount3_prot.h"
#include "nfs3_prot.h"

namespace {

constexpr timeval call_timeout{25, 0};
constexpr timeval wait_timeout{30, 0};

struct options {
  uint32_t in_flight = 32;
  uint32_t size = 32 * 1024;
  const char *output = nullptr;
  int32_t uid = -1, gid = -1;
  const char *host = nullptr, *export_path = nullptr, *path = nullptr;
};

[[noreturn]] void fail(const std::string &what) {
  std::fprintf(stderr, "tolvar-nfs3-read: %s\n", what.c_str());
  std::exit(1);
}

const char *nfs_status_name(int status) {
  static const struct {
    int status;
    const char *name;
  } names[] = {{NFS3ERR_PERM, "NFS3ERR_PERM"},
               {NFS3ERR_NOENT, "NFS3ERR_NOENT"},
               {NFS3ERR_IO, "NFS3ERR_IO"},
               {NFS3ERR_NXIO, "NFS3ERR_NXIO"},
               {NFS3ERR_ACCES, "NFS3ERR_ACCES"},
               {NFS3ERR_NOTDIR, "NFS3ERR_NOTDIR"},
               {NFS3ERR_ISDIR, "NFS3ERR_ISDIR"},
               {NFS3ERR_INVAL, "NFS3ERR_INVAL"},
               {NFS3ERR_NAMETOOLONG, "NFS3ERR_NAMETOOLONG"},
               {NFS3ERR_STALE, "NFS3ERR_STALE"},
               {NFS3ERR_BADHANDLE, "NFS3ERR_BADHANDLE"},
               {NFS3ERR_NOTSUPP, "NFS3ERR_NOTSUPP"},
               {NFS3ERR_SERVERFAULT, "NFS3ERR_SERVERFAULT"},
               {NFS3ERR_JUKEBOX, "NFS3ERR_JUKEBOX"}};
  for (const auto &n : names)
    if (n.status == status) return n.name;
  return "an NFS error";
}

std::string nfs_error(const std::string &what, int status) {
  return what + ": " + nfs_status_name(status) + " (" + std::to_string(status) + ")";
}

std::string rpc_failure(const std::string &what, rpc_status status) { return what + ": " + clnt_sperrno(status); }

uint32_t number(const char *text, const char *option, uint32_t low, uint32_t high) {
  char *end = nullptr;
  errno = 0;
  unsigned long n = std::strtoul(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || n < low || n > high)
    fail(std::string(option) + " takes a number from " + std::to_string(low) + " to " + std::to_string(high));
  return static_cast<uint32_t>(n);
}

options parse(int argc, char **argv) {
  options o;
  std::vector<const char *> operands;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool has_value = i + 1 < argc;
    if (a == "--in-flight" && has_value)
      o.in_flight = number(argv[++i], "--in-flight", 1, CLNT_ASYNC_MAX_IN_FLIGHT);
    else if (a == "--size" && has_value)
      o.size = number(argv[++i], "--size", 1, 16 * 1024 * 1024);
    else if ((a == "--output" || a == "-o") && has_value)
      o.output = argv[++i];
    else if (a == "--uid" && has_value)
      o.uid = static_cast<int32_t>(number(argv[++i], "--uid", 0, INT32_MAX));
    else if (a == "--gid" && has_value)
      o.gid = static_cast<int32_t>(number(argv[++i], "--gid", 0, INT32_MAX));
    else if (a.size() > 1 && a[0] == '-')
      fail("unknown option or missing value: " + a);
    else
      operands.push_back(argv[i]);
  }
  if (operands.size() != 3)
    fail("usage: tolvar-nfs3-read [--in-flight N] [--size BYTES] [--output FILE] [--uid N --gid N] HOST EXPORT "
         "PATH");
  o.host = operands[0];
  o.export_path = operands[1];
  o.path = operands[2];
  return o;
}

struct nfs_handle {
  std::vector<char> bytes;
  nfs_fh3 fh() { return {{static_cast<uint32_t>(bytes.size()), bytes.data()}}; }
};

// MNT over MOUNT version 3 on a connection of its own, closed after.
nfs_handle mount(const options &o, auth_handle *auth) {
  rpc_client *mnt = clnt_create(o.host, MOUNT_PROGRAM, MOUNT_V3, "tcp");
  if (mnt == nullptr) fail(clnt_spcreateerror("MOUNT at the server"));
  mnt->auth = auth;
  dirpath path = const_cast<char *>(o.export_path);
  mountres3 res{};
  rpc_status status =
      clnt_call(mnt, MOUNTPROC3_MNT, (xdr_proc)xdr_dirpath, &path, (xdr_proc)xdr_mountres3, &res, call_timeout);
  if (status != RPC_STAT_SUCCESS) fail(rpc_failure(std::string("MNT ") + o.export_path, status));
  if (res.fhs_status != MNT3_OK)
    fail(std::string("MNT ") + o.export_path + ": mount status " + std::to_string(res.fhs_status));
  auto &fh = res.mountres3_u.mountinfo.fhandle;
  nfs_handle root{std::vector<char>(fh.fhandle3_val, fh.fhandle3_val + fh.fhandle3_len)};
  xdr_free((xdr_proc)xdr_mountres3, &res);
  mnt->auth = nullptr;
  clnt_destroy(mnt);
  return root;
}

// The NFS connection: every call goes through the asynchronous handle, the
// READs many at a time, the rest one by one.
class nfs_connection {
public:
  nfs_connection(const options &o, auth_handle *auth) {
    client_ = clnt_async_create_host(o.host, NFS_PROGRAM, NFS_V3, "tcp", o.in_flight);
    if (client_ == nullptr) fail(clnt_spcreateerror("NFS at the server"));
    clnt_async_control(client_, CLNT_ASYNC_SET_AUTH, &auth);
  }
  ~nfs_connection() { clnt_async_destroy(client_); }
  nfs_connection(const nfs_connection &) = delete;
  nfs_connection &operator=(const nfs_connection &) = delete;

  // Starts a call. The reader never has more calls out than the handle's
  // bound, so any refusal is the connection's end.
  void start(uint32_t procedure, xdr_proc args_filter, void *args, xdr_proc results_filter, void *results,
             rpc_async_done_fn done, void *context) {
    rpc_status status = clnt_async_call(client_, procedure, args_filter, args, results_filter, results, call_timeout,
                                        done, context, nullptr);
    if (status != RPC_STAT_SUCCESS) fail(rpc_failure("a call to the NFS server", status));
  }

  // Runs the completions that come within the wait's time-out; none is a
  // server that stopped answering.
  void wait() {
    if (clnt_async_wait(client_, wait_timeout) <= 0) {
      rpc_error e{};
      clnt_async_geterr(client_, &e);
      fail(rpc_failure("waiting for the NFS server", e.status == RPC_STAT_SUCCESS ? RPC_STAT_TIMED_OUT : e.status));
    }
  }

  // One call, waited for.
  void call(uint32_t procedure, xdr_proc args_filter, void *args, xdr_proc results_filter, void *results,
            const std::string &what) {
    struct outcome {
      bool done = false;
      rpc_status status = RPC_STAT_SUCCESS;
    } out;
    auto done = [](void *context, uint32_t, const rpc_error *error) {
      auto *o = static_cast<outcome *>(context);
      o->done = true;
      o->status = error->status;
    };
    start(procedure, args_filter, args, results_filter, results, done, &out);
    while (!out.done) wait();
    if (out.status != RPC_STAT_SUCCESS) fail(rpc_failure(what, out.status));
  }

  nfs_handle lookup(nfs_handle dir, const std::string &name, uint64_t *size, bool *regular) {
    LOOKUP3args args{};
    args.what.dir = dir.fh();
    args.what.name = const_cast<char *>(name.c_str());
    LOOKUP3res res{};
    call(NFSPROC3_LOOKUP, (xdr_proc)xdr_LOOKUP3args, &args, (xdr_proc)xdr_LOOKUP3res, &res, "LOOKUP " + name);
    if (res.status != NFS3_OK) {
      int status = res.status;
      xdr_free((xdr_proc)xdr_LOOKUP3res, &res);
      fail(nfs_error("LOOKUP " + name, status));
    }
    auto &ok = res.LOOKUP3res_u.resok;
    nfs_handle found{std::vector<char>(ok.object.data.data_val, ok.object.data.data_val + ok.object.data.data_len)};
    *size = 0;
    *regular = false;
    if (ok.obj_attributes.attributes_follow) {
      *size = ok.obj_attributes.post_op_attr_u.attributes.size;
      *regular = ok.obj_attributes.post_op_attr_u.attributes.type == NF3REG;
    }
    xdr_free((xdr_proc)xdr_LOOKUP3res, &res);
    return found;
  }

  rpc_async_client *client_ = nullptr;
};

// The file's READs: a ring of ranges of the file in order, at most
// in_flight of them asked at once. The bytes stay in the decoded replies
// until the ranges before them have come, and leave in writes of about
// 1 MiB, so the ring holds that much more than the calls in flight.
class pipelined_read {
public:
  pipelined_read(nfs_connection &nfs, nfs_handle file, uint64_t size, const options &o, int out)
      : nfs_(nfs), file_(std::move(file)), size_(size), chunk_(o.size), out_(out), in_flight_bound_(o.in_flight),
        batch_(std::max<uint32_t>(1, write_batch_bytes / o.size)), slots_(o.in_flight + batch_) {}

  ~pipelined_read() {
    for (slot &s : slots_)
      for (READ3res &part : s.parts) xdr_free((xdr_proc)xdr_READ3res, &part);
  }
  pipelined_read(const pipelined_read &) = delete;
  pipelined_read &operator=(const pipelined_read &) = delete;

  void run() {
    while (written_ < size_) {
      while (in_flight_ < in_flight_bound_ && started_ - flushed_ < slots_.size() && next_offset_ < size_) start_next();
      nfs_.wait();
      if (error_) fail(error_text_);
      // write when a batch is ready, when the ring is full, or at the end
      uint64_t ready = ready_ranges();
      if (ready >= batch_ || started_ - flushed_ == slots_.size() || in_flight_ == 0) flush(ready);
    }
  }

private:
  static constexpr uint32_t write_batch_bytes = 1024 * 1024;

  struct slot {
    pipelined_read *owner = nullptr;
    uint64_t offset = 0;         // where the range starts
    uint32_t wanted = 0;         // its length
    uint32_t have = 0;           // bytes of it come so far
    std::vector<READ3res> parts; // the replies that brought them, in order
    READ3args args{};            // the READ in flight
    READ3res res{};
  };

  slot &at(uint64_t range) { return slots_[range % slots_.size()]; }

  void start_next() {
    slot &s = at(started_);
    s.owner = this;
    s.offset = next_offset_;
    s.wanted = static_cast<uint32_t>(std::min<uint64_t>(chunk_, size_ - next_offset_));
    s.have = 0;
    send(s);
    next_offset_ += s.wanted;
    ++started_;
  }

  // Asks for what the slot still lacks.
  void send(slot &s) {
    s.args = READ3args{};
    s.args.file = file_.fh();
    s.args.offset = s.offset + s.have;
    s.args.count = s.wanted - s.have;
    s.res = READ3res{};
    nfs_.start(NFSPROC3_READ, (xdr_proc)xdr_READ3args, &s.args, (xdr_proc)xdr_READ3res, &s.res, done, &s);
    ++in_flight_;
  }

  static void done(void *context, uint32_t, const rpc_error *error) {
    auto *s = static_cast<slot *>(context);
    s->owner->completed(*s, error->status);
  }

  void completed(slot &s, rpc_status status) {
    --in_flight_;
    if (error_) { // a failure is reported once; later replies are dropped
      if (status == RPC_STAT_SUCCESS) xdr_free((xdr_proc)xdr_READ3res, &s.res);
      return;
    }
    uint64_t at_offset = s.args.offset;
    if (status != RPC_STAT_SUCCESS) return failed(rpc_failure("READ at " + std::to_string(at_offset), status));
    if (s.res.status != NFS3_OK) {
      int nfs_status = s.res.status;
      xdr_free((xdr_proc)xdr_READ3res, &s.res);
      return failed(nfs_error("READ at " + std::to_string(at_offset), nfs_status));
    }
    uint32_t lacking = s.wanted - s.have;
    uint32_t got = s.res.READ3res_u.resok.data.data_len;
    bool eof = s.res.READ3res_u.resok.eof;
    if (got > lacking) {
      xdr_free((xdr_proc)xdr_READ3res, &s.res);
      return failed("READ at " + std::to_string(at_offset) + ": " + std::to_string(got) + " bytes for " +
                    std::to_string(lacking) + " asked");
    }
    s.parts.push_back(s.res); // the decoded bytes are the slot's now
    s.res = READ3res{};
    s.have += got;
    if (s.have == s.wanted) return;
    if (eof || got == 0)
      return failed("short file: it ended at " + std::to_string(at_offset + got) + " bytes, its attributes said " +
                    std::to_string(size_));
    send(s); // a shorter READ than asked: the rest of the range, asked at once
  }

  void failed(const std::string &what) {
    error_ = true;
    error_text_ = what;
  }

  // The ranges at the ring's head whose bytes have all come.
  uint64_t ready_ranges() {
    uint64_t n = 0;
    while (flushed_ + n < started_ && at(flushed_ + n).have == at(flushed_ + n).wanted) ++n;
    return n;
  }

  // Writes the first n ranges in one gather, then frees their replies.
  void flush(uint64_t n) {
    iov_.clear();
    for (uint64_t i = 0; i < n; ++i)
      for (READ3res &part : at(flushed_ + i).parts) {
        auto &data = part.READ3res_u.resok.data;
        if (data.data_len > 0) iov_.push_back({data.data_val, data.data_len});
      }
    write_all();
    for (uint64_t i = 0; i < n; ++i) {
      slot &s = at(flushed_ + i);
      for (READ3res &part : s.parts) xdr_free((xdr_proc)xdr_READ3res, &part);
      s.parts.clear();
      written_ += s.wanted;
    }
    flushed_ += n;
  }

  void write_all() {
    size_t first = 0;
    while (first < iov_.size()) {
      int count = static_cast<int>(std::min<size_t>(iov_.size() - first, IOV_MAX));
      ssize_t n = ::writev(out_, &iov_[first], count);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail(std::string("writing the output: ") + std::strerror(errno));
      for (auto left = static_cast<size_t>(n); left > 0;) { // past what went, and into a part
        if (left >= iov_[first].iov_len) {
          left -= iov_[first++].iov_len;
        } else {
          iov_[first].iov_base = static_cast<char *>(iov_[first].iov_base) + left;
          iov_[first].iov_len -= left;
          left = 0;
        }
      }
    }
  }

  nfs_connection &nfs_;
  nfs_handle file_;
  uint64_t size_;
  uint32_t chunk_;
  int out_;
  uint32_t in_flight_bound_;
  uint32_t batch_; // ranges in a write
  std::vector<slot> slots_;
  std::vector<iovec> iov_;
  uint32_t in_flight_ = 0;
  uint64_t next_offset_ = 0; // the first byte not yet asked for
  uint64_t started_ = 0;     // ranges started
  uint64_t flushed_ = 0;     // ranges written out
  uint64_t written_ = 0;     // bytes written out
  bool error_ = false;
  std::string error_text_;
};

} // namespace

int main(int argc, char **argv) {
  options o = parse(argc, argv);
  if (!RPCInit(0)) fail("the RPC library did not start");
  auth_handle *auth = o.uid < 0 && o.gid < 0 ? authunix_create_default()
                                             : authunix_create("tolvar-nfs3-read", o.uid < 0 ? 0 : o.uid,
                                                               o.gid < 0 ? 0 : o.gid, 0, nullptr);
  if (auth == nullptr) fail("no AUTH_UNIX credential");
  int out = 1;
  if (o.output != nullptr) {
    out = ::open(o.output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) fail(std::string(o.output) + ": " + std::strerror(errno));
  }
  {
    nfs_handle dir = mount(o, auth);
    nfs_connection nfs(o, auth);
    uint64_t size = 0;
    bool regular = true;
    std::string path = o.path;
    for (size_t start = 0; start <= path.size();) {
      size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      if (end > start) dir = nfs.lookup(dir, path.substr(start, end - start), &size, &regular);
      start = end + 1;
    }
    if (!regular) fail(std::string(o.path) + ": not a regular file");
    pipelined_read(nfs, dir, size, o, out).run();
  }
  if (o.output != nullptr && ::close(out) != 0) fail(std::string(o.output) + ": " + std::strerror(errno));
  auth->ops->destroy(auth);
  return 0;
}
