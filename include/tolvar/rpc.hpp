// Tolvar for C++: what the classes written by tolvar-rpcgen --cpp stand on.
// Header-only over <tolvar/rpc.h>; C++17 and later.
//
// - result<T>: a call's status and, on success, its value.
// - client_base: a handle of clnt_create's, owned; synchronous calls.
// - async_client_base: an asynchronous handle (<tolvar/async.h>), owned;
//   calls with a callback or a std::future, completed by wait() on the
//   thread that calls it. Callbacks must not throw.
// - reply<T>: what a server procedure answers, a value or a standard error.
#ifndef TOLVAR_RPC_HPP
#define TOLVAR_RPC_HPP

#include <future>
#include <memory>
#include <utility>
#include <variant>

#include "tolvar/rpc.h"
#include "tolvar/xdr.hpp"

namespace tolvar::cxx {

// No value: the argument or result of a void procedure.
using none = std::monostate;
inline bool put_none(xdr_stream *, const none &) { return true; }
inline bool get_none(xdr_stream *, none &) { return true; }

template <typename T> struct result {
  rpc_status status = RPC_STAT_FAILED;
  T value{};
  bool ok() const { return status == RPC_STAT_SUCCESS; }
  explicit operator bool() const { return ok(); }
};

inline timeval default_timeout() { return timeval{25, 0}; }

namespace detail {
struct destroy_client {
  void operator()(rpc_client *c) const { clnt_destroy(c); }
};
// Calls still in flight complete with RPC_STAT_CANCELLED.
struct destroy_async_client {
  void operator()(rpc_async_client *c) const { clnt_async_destroy(c); }
};
} // namespace detail

class client_base {
public:
  client_base(const char *host, uint32_t program, uint32_t version, const char *protocol)
      : client_(clnt_create(host, program, version, protocol)) {}
  // Takes a handle made otherwise (clnttcp_create, ...), which it destroys.
  explicit client_base(rpc_client *adopted) : client_(adopted) {}

  // Null when the creation failed: clnt_spcreateerror says why.
  rpc_client *handle() const { return client_.get(); }
  explicit operator bool() const { return client_ != nullptr; }
  timeval timeout = default_timeout();

protected:
  template <typename R, typename A>
  result<R> call(uint32_t procedure, xdr_proc args_filter, const A &args, xdr_proc results_filter) const {
    result<R> r;
    r.status = client_ ? clnt_call(client_.get(), procedure, args_filter, const_cast<A *>(&args), results_filter,
                                   &r.value, timeout)
                       : RPC_STAT_INVALID_CLIENT;
    return r;
  }

private:
  std::unique_ptr<rpc_client, detail::destroy_client> client_;
};

class async_client_base {
public:
  async_client_base(const char *host, uint32_t program, uint32_t version, const char *protocol, uint32_t in_flight)
      : client_(clnt_async_create_host(host, program, version, protocol, in_flight)) {}
  explicit async_client_base(rpc_async_client *adopted) : client_(adopted) {}

  rpc_async_client *handle() const { return client_.get(); }
  explicit operator bool() const { return client_ != nullptr; }
  // Runs the completions that are due (clnt_async_wait).
  int wait(timeval t) { return client_ ? clnt_async_wait(client_.get(), t) : -1; }
  // Waits until no call is in flight, or a wait returns nothing for t.
  void drain(timeval t = default_timeout()) {
    while (wait(t) > 0) {
    }
  }
  timeval timeout = default_timeout();

protected:
  // Starts a call whose completion hands done a result<R>; a start that is
  // refused answers its status and done never runs.
  template <typename R, typename A, typename F>
  rpc_status call(uint32_t procedure, xdr_proc args_filter, const A &args, xdr_proc results_filter, F &&done) {
    if (!client_) return RPC_STAT_INVALID_CLIENT;
    auto p = std::make_unique<pending<R, std::decay_t<F>>>(std::forward<F>(done));
    const rpc_status s = clnt_async_call(client_.get(), procedure, args_filter, const_cast<A *>(&args), results_filter,
                                         &p->value, timeout, &pending<R, std::decay_t<F>>::complete, p.get(), nullptr);
    if (s == RPC_STAT_SUCCESS) p.release(); // the completion takes it back
    return s;
  }
  // The same, the outcome in a future that wait() fills in.
  template <typename R, typename A>
  std::future<result<R>> call_future(uint32_t procedure, xdr_proc args_filter, const A &args, xdr_proc results_filter) {
    auto promise = std::make_shared<std::promise<result<R>>>();
    std::future<result<R>> f = promise->get_future();
    const rpc_status s = call<R>(procedure, args_filter, args, results_filter,
                                 [promise](result<R> &&r) { promise->set_value(std::move(r)); });
    if (s != RPC_STAT_SUCCESS) {
      result<R> r;
      r.status = s;
      promise->set_value(std::move(r));
    }
    return f;
  }

private:
  template <typename R, typename F> struct pending {
    explicit pending(F f) : done(std::move(f)) {}
    R value{};
    F done;
    static void complete(void *context, uint32_t, const rpc_error *error) noexcept {
      std::unique_ptr<pending> self(static_cast<pending *>(context));
      result<R> r;
      r.status = error->status;
      if (r.ok()) r.value = std::move(self->value);
      self->done(std::move(r));
    }
  };
  std::unique_ptr<rpc_async_client, detail::destroy_async_client> client_;
};

// The standard errors a server procedure may answer with.
enum class refusal { none, no_procedure, garbage_arguments, system_error, weak_auth, no_program };

template <typename T> struct reply {
  reply() = default;
  reply(T v) : value(std::move(v)) {}
  static reply refuse(refusal why) {
    reply r;
    r.error = why;
    return r;
  }
  T value{};
  refusal error = refusal::none;
};

// Sends a procedure's reply: its results through results_filter, or its error.
template <typename T> void answer(xprt_handle *xprt, reply<T> &r, xdr_proc results_filter) {
  // in the order of refusal, after none
  static int32_t (*const refuse[])(xprt_handle *) = {svcerr_noproc, svcerr_decode, svcerr_systemerr, svcerr_weakauth,
                                                     svcerr_noprog};
  if (r.error == refusal::none)
    svc_sendreply(xprt, results_filter, &r.value);
  else
    refuse[static_cast<int>(r.error) - 1](xprt);
}

} // namespace tolvar::cxx

#endif
