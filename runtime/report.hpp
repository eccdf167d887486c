// The library's own diagnostics and the error box.
#pragma once

namespace tolvar {
// Shows text (cut at its last newline) under the caption "General RPC
// Error", as qk_errorMsg shows messages. Any thread.
void rpc_report(const char *text);
} // namespace tolvar

// The error box's RPC text and socket-error text. The error-text code sets
// both before calling rpc_error_box. The dialog splits the RPC text at its
// first ';' in a copy of its own, so the texts are only read.
extern const char *rpc_error_box_rpc_text;
extern const char *rpc_error_box_socket_text;

// Shows the error box titled prefix with the two texts above: the dialog
// window, or one console line in console mode. Nothing without a task or
// while reports are silenced. Blocks the calling thread until the user
// closes the box; answers the dialog's result (0 when nothing was shown).
int rpc_error_box(const char *prefix);
