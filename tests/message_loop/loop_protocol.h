/* The numbers shared by the message-loop server and its client. */
#ifndef LOOP_PROTOCOL_H
#define LOOP_PROTOCOL_H

#define LOOP_PROGRAM 0x2005199Au
#define LOOP_VERSION 1u

#define LOOP_NULL 0u
#define LOOP_ADD 1u      /* two longs: their sum */
#define LOOP_MESSAGES 2u /* the messages the server's loop has dispatched */
#define LOOP_QUIT 3u     /* answered, then the server's loop ends */

#endif
