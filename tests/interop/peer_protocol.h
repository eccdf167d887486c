/* The test peer's program: shared by the libtirpc peers and the interop tests.
 *
 * Plain C so that both sides include it. Every layout below is XDR (four-byte
 * units, big-endian); the peers encode and decode them with libtirpc, our
 * tests with this library's filters. */
#ifndef TOLVAR_TESTS_INTEROP_PEER_PROTOCOL_H
#define TOLVAR_TESTS_INTEROP_PEER_PROTOCOL_H

/* A program number from the user-defined range 0x20000000-0x3fffffff. */
#define PEER_PROGRAM 0x20051234u

/* The peer registers both versions, over UDP and TCP; their procedures are
 * the same, so a call to version 3 gets PROG_MISMATCH with low 1 and high 2. */
#define PEER_VERSION_LOW 1u
#define PEER_VERSION_HIGH 2u

/* NULL: no arguments, no results. */
#define PEER_PROC_NULL 0u

/* ECHO: arguments  string text<PEER_STRING_MAX>
 *       results    string text<PEER_STRING_MAX>   (the same bytes) */
#define PEER_PROC_ECHO 1u

/* ADD:  arguments  int a; int b
 *       results    int sum                        (wraps modulo 2^32) */
#define PEER_PROC_ADD 2u

/* DELAY: arguments unsigned int milliseconds      (capped at PEER_DELAY_MAX_MS)
 *        results   unsigned int milliseconds      (the value received)
 * The peer serves one call at a time: while it waits, every other call to it,
 * on either transport, waits too. */
#define PEER_PROC_DELAY 3u

/* SYSERR: no arguments; the reply is accepted with SYSTEM_ERR (5), no results. */
#define PEER_PROC_SYSERR 4u

/* WHOAMI: no arguments; results describe the credential of the call:
 *   union whoami switch (int flavor) {
 *   case 1:                          AUTH_UNIX
 *     unsigned int stamp;
 *     string machine<255>;
 *     unsigned int uid;
 *     unsigned int gid;
 *     unsigned int gids<16>;
 *   default:                         AUTH_NONE and the rest: the flavor only
 *     void;
 *   }; */
#define PEER_PROC_WHOAMI 5u

/* COUNT: arguments unsigned int procedure
 *        results   unsigned int calls            (calls of that procedure the
 *                  peer has dispatched since it started, all versions and
 *                  transports; 0 for procedures above PEER_PROC_LAST)
 * UDP retransmissions are dispatched one by one (the peer keeps no reply
 * cache), so this counts the datagrams a client sent. */
#define PEER_PROC_COUNT 6u

/* DENY: arguments unsigned int reason
 *       no results; the call is denied with AUTH_ERROR and that reason, sent
 *       as the number given (a standard server's reasons are 1 to 7). */
#define PEER_PROC_DENY 7u

#define PEER_PROC_LAST 7u

#define PEER_STRING_MAX 8192u
#define PEER_DELAY_MAX_MS 60000u
#define PEER_MACHINE_MAX 255u
#define PEER_GIDS_MAX 16u

/* Lines the peer client prints, one per run (see tirpc_peer_client.c):
 *   OK result=<value>                         a call that succeeded
 *   OK flavor=1 stamp=<n> machine=<m> uid=<n> gid=<n> gids=<a,b,...>   WHOAMI
 *   OK calls=<n> seconds=<s> calls_per_second=<r> result=<value>       --count
 *   ERROR stage=call status=<n> [low=<l> high=<h>|why=<n>|errno=<n>] text=<clnt_sperrno>
 *   ERROR stage=create status=<n> text=<clnt_spcreateerror>
 * Exit status: 0 success, 1 the call failed, 2 creation failed, 3 bad usage. */

#endif
