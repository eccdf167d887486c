/* The soak service, shared by our server and the clients of both libraries.
 *
 * Program SOAK_PROGRAM version 1, over UDP and TCP, without the portmapper:
 *   0 NULL   no arguments, no results
 *   1 ECHO   unsigned int value -> the same value
 *   2 DELAY  unsigned int milliseconds (at most 5000) -> the same value
 *
 * The load clients print one line when they end:
 *   made=N answered=N lost=N p50_us=N p99_us=N last_status=N seconds=S
 * where lost counts calls that ended without their answer (last_status is
 * the status of the last one that failed, 0 when none did). */
#ifndef TOLVAR_TESTS_SOAK_PROTOCOL_H
#define TOLVAR_TESTS_SOAK_PROTOCOL_H

#define SOAK_PROGRAM 0x20057777u
#define SOAK_VERSION 1u
#define SOAK_PROC_NULL 0u
#define SOAK_PROC_ECHO 1u
#define SOAK_PROC_DELAY 2u
#define SOAK_DELAY_MAX_MS 5000u

#endif
