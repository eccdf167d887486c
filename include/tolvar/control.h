/* Tolvar: library control, the last error, reports, blocking hooks and the
 * host services.
 *
 * A program calls RPCInit (or an initialising RPCControl code) before
 * anything else and RPCExit once for each successful initialisation. The
 * library keeps its per-process state in one record that every other
 * function reaches; while no initialising call has been made there is no
 * such record and most functions answer their "no task" result.
 */
#ifndef TOLVAR_CONTROL_H
#define TOLVAR_CONTROL_H

#include "platform.h"

#ifdef __cplusplus
extern "C" {
/* The C library of some systems declares getdtablesize as not throwing. */
#define TOLVAR_NOTHROW noexcept
#else
#define TOLVAR_NOTHROW
#endif

/* The status of client calls and creations. */
typedef enum rpc_status TOLVAR_ENUM_BASE {
  RPC_STAT_SUCCESS = 0,
  RPC_STAT_CANT_ENCODE_ARGS = 1,
  RPC_STAT_CANT_DECODE_RES = 2,
  RPC_STAT_CANT_SEND = 3,
  RPC_STAT_CANT_RECV = 4,
  RPC_STAT_TIMED_OUT = 5,
  RPC_STAT_VERS_MISMATCH = 6,
  RPC_STAT_AUTH_ERROR = 7,
  RPC_STAT_PROG_UNAVAIL = 8,
  RPC_STAT_PROG_VERS_MISMATCH = 9,
  RPC_STAT_PROC_UNAVAIL = 10,
  RPC_STAT_CANT_DECODE_ARGS = 11,
  RPC_STAT_SYSTEM_ERROR = 12,
  RPC_STAT_UNKNOWN_HOST = 13,
  RPC_STAT_PMAP_FAILURE = 14,
  RPC_STAT_PROG_NOT_REGISTERED = 15,
  RPC_STAT_FAILED = 16,
  RPC_STAT_UNKNOWN_PROTO = 17,
  RPC_STAT_NOT_INITIALIZED = 20,
  RPC_STAT_BLOCKING_CALL = 21,
  RPC_STAT_BLOCKING_OPERATION = 22,
  RPC_STAT_INVALID_CLIENT = 23,
  RPC_STAT_INTERRUPTED = 24,
  RPC_STAT_PORT_IN_USE = 25,
  RPC_STAT_CANCELLED = 26
} rpc_status;

/* The error record of a call: the status and two detail words whose
 * meaning follows it (a socket error number; the supported versions; the
 * authentication reason; or two raw words for RPC_STAT_FAILED). */
typedef struct rpc_error {
  rpc_status status;
  __extension__ union {
    int32_t error_number;
    __extension__ struct {
      uint32_t low_version;
      uint32_t high_version;
    };
    int32_t why;
    __extension__ struct {
      int32_t s1;
      int32_t s2;
    };
  };
} rpc_error;

/* Why the last creation of a client handle failed. */
typedef struct rpc_createerr {
  rpc_status status;
  rpc_error error;
} rpc_createerr;

/* A blocking hook: called over and over while a blocking socket call of the
 * thread waits; answers nonzero when it handled a message. */
typedef int32_t(TOLVAR_CALLBACK *rpc_blocking_hook)(void);

/* ---- library control ------------------------------------------------- */

/* Initialises the library (nested calls only count) and starts the socket
 * service; app_window is the program's main window or 0. Answers 1, or 0
 * when the socket service cannot be started. Call before anything else. */
TOLVAR_API int32_t RPCInit(HWND app_window);

/* Balances one successful RPCInit; the last one stops the socket service
 * and destroys the library's hidden window. Answers 1, or 0 without a task,
 * for an extra call, or when the thread's blocking call cannot be
 * cancelled or the socket service fails to stop. */
TOLVAR_API int32_t RPCExit(void);

/* The codes of RPCControl. */
enum {
  /* Initialise like RPCInit with the argument as the application window;
   * either may carry RPC_CONTROL_START_SILENT and RPC_CONTROL_START_FLAG. */
  RPC_CONTROL_START_WINDOW_100 = 100,
  RPC_CONTROL_START_WINDOW = 101,
  /* Initialise without a window; the argument (a socket library's name)
   * is not used. */
  RPC_CONTROL_START_NO_WINDOW = 103,
  RPC_CONTROL_START_SILENT = 0x80, /* start with every report suppressed */
  RPC_CONTROL_START_FLAG = 0x100,  /* accepted and ignored */

  /* Accepted, change nothing, answer 1. */
  RPC_CONTROL_ACCEPTED_1 = 1,
  RPC_CONTROL_ACCEPTED_2 = 2,
  RPC_CONTROL_ACCEPTED_3 = 3,
  RPC_CONTROL_ACCEPTED_4 = 4,
  /* The default buffer size of TCP record streams; at least 100. */
  RPC_CONTROL_RECORD_BUFFER_SIZE = 10,
  /* Answers the interface level, 101. */
  RPC_CONTROL_LEVEL = 12,
  /* Switches the server's multithreaded mode on, for good. */
  RPC_CONTROL_MULTITHREADED = 20,
  /* Answers 1 while the multithreaded mode is on, else 0. */
  RPC_CONTROL_IS_MULTITHREADED = 21,
  /* Forgets the application window. */
  RPC_CONTROL_NO_APP_WINDOW = 22,
  /* The argument becomes the application window. */
  RPC_CONTROL_APP_WINDOW = 23,
  /* Seconds of the portmapper port lookup (60 after each initialisation). */
  RPC_CONTROL_PMAP_TIMEOUT = 24,
  /* Answers the size of the server's socket table. */
  RPC_CONTROL_GET_SOCKET_TABLE_SIZE = 25,
  /* Sizes the server's socket table: at least 1024, and only before the
   * first server transport exists. */
  RPC_CONTROL_SOCKET_TABLE_SIZE = 26,
  /* TCP connections made from now on never block the server's loop: 0 off,
   * 1 on with an 8 MiB record bound, 4096 or more on with that bound. */
  RPC_CONTROL_BUFFERED_TCP = 30,
  /* Nonzero: authentication errors carry the standard reasons 1 to 7. */
  RPC_CONTROL_STANDARD_AUTH_REASONS = 31,
  /* The most request threads of the multithreaded server alive at once (1
   * or more; 64 until set); calls beyond them wait their turn. */
  RPC_CONTROL_REQUEST_THREAD_LIMIT = 33,
  /* The bytes that all buffered TCP connections (code 30) may hold together
   * for records being assembled and replies waiting (1 MiB or more; 256 MiB
   * until set); a connection that needs more than is left is ended. */
  RPC_CONTROL_BUFFERED_BUDGET = 34,
  /* Silences every report. */
  RPC_CONTROL_SILENT = 128,
  /* Shows reports again. */
  RPC_CONTROL_REPORTS = 256
};

/* Reads or changes a setting, or initialises (the RPC_CONTROL_START_
 * codes). The answer depends on the code; unknown codes, values below a
 * code's limit and calls without a task answer 0. */
TOLVAR_API int32_t RPCControl(int32_t code, int32_t argument);

/* The library's own last-error value (distinct from the socket error);
 * 0 while there is no task. */
TOLVAR_API int32_t RPCGetLastError(void);

/* Stores the library's last-error value; does nothing without a task. */
TOLVAR_API void RPCSetLastError(int32_t value);

/* Why the last client creation failed. Never null: without a task the
 * address of a zero-filled process-wide record. The record is the
 * library's; it stays valid for the life of the process. */
TOLVAR_API rpc_createerr *get_rpc_createerr(void);

/* The size of the server's socket table; 1024 while there is no task. */
TOLVAR_API int32_t getdtablesize(void) TOLVAR_NOTHROW;

/* ---- reports ----------------------------------------------------------- */

/* Shows one message: text (cut at its last newline) under caption, in a
 * warning message box or, in console mode, as "caption: text" on the
 * standard output. Shows nothing without a task or while reports are
 * silenced. Texts of 512 bytes or more are cut to their first 511. */
TOLVAR_API int32_t qk_errorMsg(const char *caption, const char *text);

/* The dialog procedure of the library's error box. Answers 1 for the
 * messages it handles, 0 otherwise. */
TOLVAR_API INT_PTR TOLVAR_CALLBACK ErrorProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

/* ---- blocking hooks ---------------------------------------------------- */

/* Installs hook for the calling thread's blocking socket calls and answers
 * the hook it replaced; null, with nothing installed, without a task or in
 * console mode. */
TOLVAR_API rpc_blocking_hook RPCSetBlockingHook(rpc_blocking_hook hook);

/* Puts the platform's own hook back for the calling thread: 0, or
 * SOCKET_ERROR when the platform refuses; 1 without a task or in console
 * mode. */
TOLVAR_API int32_t RPCUnsetBlockingHook(void);

/* Takes, translates and dispatches the thread's next message; answers
 * nonzero when there was one. */
TOLVAR_API int32_t TOLVAR_CALLBACK RPCDefaultHook(void);

/* Only looks at the queue, letting other programs run; answers 0. */
TOLVAR_API int32_t TOLVAR_CALLBACK RPCYieldHook(void);

/* Does nothing; answers 0. */
TOLVAR_API int32_t TOLVAR_CALLBACK RPCNilHook(void);

/* Like RPCDefaultHook, but drops mouse, keyboard (Alt+Tab excepted), timer
 * and application-private messages instead of dispatching them. */
TOLVAR_API int32_t TOLVAR_CALLBACK RPCDropHook(void);

/* Cancels the calling thread's blocking call of a client; the call then
 * ends as RPC_STAT_INTERRUPTED. Answers 0, 10022 when no client call is
 * blocking (or there is no task), or the platform's socket error. Call it
 * on the blocked thread: from a hook or a window procedure it dispatched. */
TOLVAR_API int32_t RPCCancelBlockingCall(void);

/* The number of client blocking calls now in progress; 0 without a task. */
TOLVAR_API int32_t RPCIsBlocking(void);

/* ---- host, protocol and address services ------------------------------- */

/* This machine's name, as the platform's gethostname: 0, or SOCKET_ERROR
 * with the thread's socket error set. */
TOLVAR_API int32_t qk_gethostname(char *buffer, int32_t size);

/* Looks up a host; a dotted IPv4 text (a.b.c.d, or a.b.c.d.port) is
 * answered without asking a name service. The entry is the library's or
 * the platform's, valid until the next lookup; do not free it. Null, with
 * the thread's socket error set, for an unknown host. */
TOLVAR_API HOSTENT *qk_gethostbyname(const char *name);

/* Looks up a protocol; "udp" and "tcp" (any case) are known even where
 * the platform knows no protocols. Null for an unknown name. */
TOLVAR_API PROTOENT *qk_getprotobyname(const char *name);

/* Binds sock to a free port from 512 to 1023 at the IP address of *address
 * (any address when address is null), writing the port into *address.
 * Where the platform keeps these ports for privileged processes, others are
 * refused at once. Answers 0, or SOCKET_ERROR with the thread's socket error
 * set: 10013 for a refusal, 10048 when every port is taken, 10046 for a
 * family other than AF_INET. The socket is an int as in the C library of
 * some systems, which declares the same routine. */
TOLVAR_API int bindresvport(int sock, struct sockaddr_in *address) TOLVAR_NOTHROW;

/* Fills *address with this machine's portmapper address (port 111),
 * falling back to "localhost" and then 127.0.0.1. Answers 1, or 0 for a
 * null pointer. */
TOLVAR_API int32_t get_myaddress(struct sockaddr_in *address);

#ifdef __cplusplus
}
#endif

#endif /* TOLVAR_CONTROL_H */
