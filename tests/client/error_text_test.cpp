// Status, authentication and socket texts, and the composed error texts in
// the library's own forms and in the classic ones.
#include <string>

#include "client_test.hpp"

using namespace client_test;

namespace {

// Statuses outside the enumeration's range (such as -1) cannot be made in
// C++ without undefined behaviour; 27 and 31 stand for them.
rpc_status as_status(int32_t code) { return static_cast<rpc_status>(code); }

// Codes 0 to 17 and 20 to 26 each have a text of their own. 18 and 19 lie inside that range
// without one, so they must give the same fallback as 27 and 31, which lie past its end.
TEST(ErrorText, StatusTable) {
  const struct {
    int code;
    const char *text;
  } rows[] = {
      {0, "Success"},
      {1, "Client can't encode arguments"},
      {2, "Client can't decode result"},
      {3, "Unable to send"},
      {4, "Unable to receive"},
      {5, "Timed out"},
      {6, "Incompatible versions of RPC"},
      {7, "Authentication error"},
      {8, "Program unavailable"},
      {9, "Program/version mismatch"},
      {10, "Procedure unavailable"},
      {11, "Server can't decode arguments"},
      {12, "Remote system error"},
      {13, "Unknown host"},
      {14, "Port mapper failure"},
      {15, "Program not registered"},
      {16, "Failed (unspecified error)"},
      {17, "Unknown protocol"},
      {20, "DLL not Initialized"},
      {21, "Blocking call in progress"},
      {22, "Blocking operation in progress"},
      {23, "Invalid client handle"},
      {24, "Call interrupted"},
      {25, "Port is already in use"},
      {26, "Call was cancelled"},
      {18, "Unknown error code"},
      {19, "Unknown error code"},
      {27, "Unknown error code"},
      {31, "Unknown error code"},
  };
  // The code is streamed into the message because all rows share this one line; without it a
  // failure would not say which row it came from.
  for (const auto &row : rows) EXPECT_STREQ(clnt_sperrno(as_status(row.code)), row.text) << row.code;
}

// Texts are compared byte for byte, so even the leading space of " User error" counts. A code
// without an entry becomes "Error " and its signed decimal number: 11005, one past the last listed
// code, gives "Error 11005", and -5 gives "Error -5".
TEST(ErrorText, SocketTable) {
  const struct {
    int code;
    const char *text;
  } rows[] = {
      {10004, "Call interupted"},
      {10022, "Socket is not bound"},
      {10035, "Operation cannot be scheduled"},
      {10045, "MSG_OOB only works with type SOCK_STREAM"},
      {10054, "Connection reset by the remote side"},
      {10061, "Connect request was refused"},
      {10068, " User error"},
      {10071, "WSAEREMOTE"},
      {10093, "Not initialized"},
      {11001, "Authoritative answer host not found"},
      {11004, "No data record of request type"},
      {0, "Error 0"},
      {10010, "Error 10010"},
      {11005, "Error 11005"},
      {9999, "Error 9999"},
      {-5, "Error -5"},
  };
  for (const auto &row : rows) EXPECT_STREQ(qk_winsockerrno(row.code), row.text) << row.code;
}

// A handle whose last error is whatever the test puts there.
rpc_error canned;
// The handle is ignored and the whole record copied, so every handle built on canned_ops reports
// what was last written to canned. Set canned before asking for a text.
void canned_geterr(rpc_client *, rpc_error *error) { *error = canned; }
// The slots are filled by position and only the third, the one that reads the last error, is set.
// A text function that called any other operation on such a handle would jump through a null
// pointer.
const rpc_client_ops canned_ops = {nullptr, nullptr, canned_geterr, nullptr, nullptr, nullptr};

// The native and the classic form of a client's last error.
std::string sperror_of(int status, int32_t first, int32_t second, const char *prefix = "P", bool classic = false) {
  int dummy = 0;
  rpc_client client{nullptr, &canned_ops, &dummy};
  // Only these three fields change; the rest of canned keeps its earlier contents. Socket errors
  // and authentication reasons also travel in s1: a row with status 3 and s1 10054 expects the
  // text for socket error 10054.
  canned.status = as_status(status);
  canned.s1 = first;
  canned.s2 = second;
  // Returning a std::string copies the text, so what the caller compares cannot be changed by a
  // later call.
  return classic ? clnt_classic_sperror(&client, prefix) : clnt_sperror(&client, prefix);
}

// The status decides what follows its text. 3 and 4 add the socket error, 7 the reason, 6 and 9
// the version range, and codes without a text add both raw words as unsigned numbers, so -1 prints
// as 4294967295. Timed out adds nothing even when s1 and s2 are 1 and 2. The classic form has its
// own words for some socket errors (10054, 10061) and falls back to the native ones for 10093 and
// 77.
TEST(ErrorText, ComposedClientError) {
  const struct {
    int status;
    int32_t first, second;
    const char *text, *classic;
  } rows[] = {
      {3, 10054, 0, "P: Unable to send; Connection reset by the remote side",
       "P: RPC: Unable to send; errno = Connection reset by peer"},
      {4, 10061, 0, "P: Unable to receive; Connect request was refused",
       "P: RPC: Unable to receive; errno = Connection refused"},
      {4, 10093, 0, "P: Unable to receive; Not initialized", "P: RPC: Unable to receive; errno = Not initialized"},
      {4, 77, 0, "P: Unable to receive; Error 77", "P: RPC: Unable to receive; errno = Error 77"},
      {7, 106, 0, "P: Authentication error; why = Invalid server verifier",
       "P: RPC: Authentication error; why = Invalid server verifier"},
      {7, 6, 0, "P: Authentication error; why = (unknown authentication error - 6)",
       "P: RPC: Authentication error; why = (unknown authentication error - 6)"},
      {9, 1, 3, "P: Program/version mismatch; low version = 1, high version = 3",
       "P: RPC: Program/version mismatch; low version = 1, high version = 3"},
      {6, 2, 2, "P: Incompatible versions of RPC; low version = 2, high version = 2",
       "P: RPC: Incompatible versions of RPC; low version = 2, high version = 2"},
      {5, 1, 2, "P: Timed out", "P: RPC: Timed out"},
      {16, 0, 7, "P: Failed (unspecified error)", "P: RPC: Failed (unspecified error)"},
      {1, 0, 0, "P: Client can't encode arguments", "P: RPC: Can't encode arguments"},
      {24, 0, 0, "P: Call interrupted", "P: RPC: Call interrupted"},
      {18, 1, 2, "P: Unknown error code; s1 = 1, s2 = 2", "P: RPC: (unknown error code); s1 = 1, s2 = 2"},
      {31, 5, -1, "P: Unknown error code; s1 = 5, s2 = 4294967295",
       "P: RPC: (unknown error code); s1 = 5, s2 = 4294967295"},
  };
  for (const auto &row : rows) {
    EXPECT_EQ(sperror_of(row.status, row.first, row.second), row.text) << row.status;
    EXPECT_EQ(sperror_of(row.status, row.first, row.second, "P", true), row.classic) << row.status;
  }
  // With no handle there is no operations table to ask for an error, so the text must be made
  // without one: the prefix, then the text of status 23.
  EXPECT_EQ(std::string(clnt_sperror(nullptr, "N")), "N: Invalid client handle");
  // libtirpc answers a null prefix with a null pointer; the text without it
  // serves a caller that prints what it gets
  EXPECT_EQ(sperror_of(5, 0, 0, nullptr, true), "RPC: Timed out");
}

// The classic texts drop the word "Client" from the decoding status, as they do for encoding in
// the table above, and put the unknown code in brackets and lower case.
TEST(ErrorText, ClassicStatuses) {
  EXPECT_STREQ(clnt_classic_sperrno(RPC_STAT_CANT_DECODE_RES), "RPC: Can't decode result");
  for (int code : {18, 19, 27, 31}) EXPECT_STREQ(clnt_classic_sperrno(as_status(code)), "RPC: (unknown error code)");
}

// The prefix of 600 characters is longer than either limit, so nothing of the status text survives
// and the result is the start of the prefix alone. The native form keeps 255 characters and the
// classic one 511, which with the terminating null makes 256 and 512 bytes.
TEST(ErrorText, LongPrefixIsCutToTheBuffer) {
  std::string prefix(600, 'x');
  std::string text = sperror_of(5, 0, 0, prefix.c_str());
  EXPECT_EQ(text.size(), 255u);
  EXPECT_EQ(text, prefix.substr(0, 255));
  EXPECT_EQ(sperror_of(5, 0, 0, prefix.c_str(), true), prefix.substr(0, 511));
}

// These tests write to the create error and the current task directly, so they run on the library
// fixture, which the plain ErrorText tests do without.
class ErrorOutput : public library {};

// An inner text is joined with "; " in the native form and with " - " in the classic one. The
// unknown host row stores 11001 as its error number, yet neither form may show it. The null prefix
// must leave out the colon as well as the name.
TEST_F(ErrorOutput, CreateErrorTexts) {
  const struct {
    rpc_status status;
    int32_t detail; // the inner status of a portmapper failure, else the error number
    const char *prefix, *text, *classic;
  } rows[] = {
      {RPC_STAT_PMAP_FAILURE, RPC_STAT_TIMED_OUT, "host", "Port mapper failure; Timed out",
       "host: RPC: Port mapper failure - Timed out"},
      {RPC_STAT_UNKNOWN_HOST, 11001, "host", "Unknown host", "host: RPC: Unknown host"},
      {RPC_STAT_SYSTEM_ERROR, 10061, nullptr, "Remote system error; Connect request was refused",
       "RPC: Remote system error - Connection refused"},
  };
  // The pointer is fetched once and written through for every row, so the text functions must read
  // this same record each time.
  rpc_createerr *createerr = get_rpc_createerr();
  for (const auto &row : rows) {
    createerr->status = row.status;
    // Just one of the two fields is set for each row. The second row therefore still has the first
    // row's inner status, timed out, and its expected text shows that this must not leak out.
    if (row.status == RPC_STAT_PMAP_FAILURE)
      createerr->error.status = as_status(row.detail);
    else
      createerr->error.error_number = row.detail;
    // the library's own form leaves the prefix out
    EXPECT_STREQ(clnt_spcreateerror(row.prefix), row.text);
    EXPECT_STREQ(clnt_classic_spcreateerror(row.prefix), row.classic);
  }
}

// Classic programs print: in the library's console mode and out of it, the
// lines go to the standard error, nothing to the standard output, no box.
TEST_F(ErrorOutput, ClassicLinesOnTheStandardError) {
  tolvar::rpc_current_task->silent = 0;
  // Each of the three functions gets its status from a different place: clnt_classic_perrno from
  // its argument, clnt_classic_pcreateerror from this record, and clnt_classic_perror from the
  // handle, which means from canned.
  get_rpc_createerr()->status = RPC_STAT_UNKNOWN_HOST;
  int dummy = 0;
  rpc_client client{nullptr, &canned_ops, &dummy};
  canned.status = RPC_STAT_TIMED_OUT;
  const int32_t kept = tolvar::rpc_current_task->console_mode;
  for (int32_t console : {1, 0}) {
    tolvar::rpc_current_task->console_mode = console;
    // Reading a captured stream also ends its capture, so both captures are started afresh on each
    // pass, before anything is printed.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    clnt_classic_perrno(RPC_STAT_TIMED_OUT);
    clnt_classic_pcreateerror("host");
    clnt_classic_perror(&client, "call");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "RPC: Timed out\nhost: RPC: Unknown host\ncall: RPC: Timed out\n")
        << console;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << console;
  }
  // A failed EXPECT does not leave the test, so the saved mode is put back even when a line
  // differs.
  tolvar::rpc_current_task->console_mode = kept;
}

// In console mode the native functions write to the standard output, unlike the classic ones. The
// two that take a caller's text put it after a colon, then add the RPC part and the socket error.
TEST_F(ErrorOutput, ConsoleLines) {
  tolvar::rpc_current_task->silent = 0;
  const int32_t console = tolvar::rpc_current_task->console_mode;
  tolvar::rpc_current_task->console_mode = 1;

  testing::internal::CaptureStdout();
  clnt_perrno(RPC_STAT_TIMED_OUT);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Timed out: Client perror\n");

  rpc_createerr *createerr = get_rpc_createerr();
  createerr->status = RPC_STAT_SYSTEM_ERROR;
  // The number is expected twice in the line: 10061 supplies the end of the RPC part and the whole
  // of the WINSOCK part.
  createerr->error.error_number = 10061;
  testing::internal::CaptureStdout();
  clnt_pcreateerror("P");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            ": P;  RPC: Remote system error; Connect request was refused;  WINSOCK: Connect request was refused\n");

  int dummy = 0;
  rpc_client client{nullptr, &canned_ops, &dummy};
  canned.status = RPC_STAT_CANT_SEND;
  // The number goes in by its own field here, not through s1. The RPC part matches what
  // clnt_sperror makes with an empty prefix, hence the second colon in "RPC: : Unable to send".
  canned.error_number = 10054;
  testing::internal::CaptureStdout();
  clnt_perror(&client, "Q");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            ": Q;  RPC: : Unable to send; Connection reset by the remote side;  WINSOCK: Connection reset by the "
            "remote side\n");
  tolvar::rpc_current_task->console_mode = console;
}

} // namespace
