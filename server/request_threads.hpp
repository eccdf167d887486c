// The request threads of the multithreaded mode. A thread that has finished
// its call waits a while for the next one instead of ending, so a steady
// load starts no threads.
#pragma once

namespace tolvar::server {

using request_work = void (*)(void *argument);

// Runs work(argument) on a request thread: a waiting one when there is one,
// else a new one at below-normal priority. When the task's
// request_thread_limit threads live already, it waits until one of them is
// free (the calls behind wait where they are, in their order). Each call starts with the thread
// state a new thread has (its blocking hook, its socket error, no queued
// messages); a thread that owns windows after its call ends instead of
// waiting. False when no thread could be started: work does not run then.
bool run_on_request_thread(request_work work, void *argument);

// The threads waiting for work at this moment; the threads alive (busy or
// waiting).
int request_threads_waiting();
int request_threads_live();

} // namespace tolvar::server
