// Window classes, windows owned by threads, and a message queue per thread.
// A window handle is a small number; the registry maps it to the window's
// procedure and to its owner's queue, which any thread may post to.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <strings.h>
#include <unordered_map>
#include <vector>

#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/posix/backend.hpp"

namespace tolvar::os::posix {
namespace {

struct window_class {
  std::string name;
  HINSTANCE instance;
  WNDPROC procedure;
  ATOM atom;
};

struct window {
  std::shared_ptr<message_queue> owner;
  std::string class_name;
  WNDPROC procedure = nullptr;
  DLGPROC dialog_procedure = nullptr;
  HINSTANCE instance = nullptr;
  DWORD style = 0;
  std::string text;
  uint32_t parent = 0;
  int id = 0;
  bool button = false;
  int x = 0;
  int y = 0;
  bool enabled = true;
  bool ended = false;
  INT_PTR result = 0;
  std::vector<uint32_t> children;
};

// Reached from every thread (the asynchronous-selection watcher too) until
// the process ends: kept alive past static destruction.
struct registry {
  std::mutex lock;
  std::vector<window_class> classes;
  std::unordered_map<uint32_t, window> windows;
  uint32_t next_handle = 0x100;
  ATOM next_atom = 0xC000;
};

registry &shared() {
  static registry *r = new registry;
  return *r;
}

std::shared_ptr<message_queue> &queue_pointer() {
  thread_local std::shared_ptr<message_queue> queue;
  if (!queue) queue = std::make_shared<message_queue>();
  return queue;
}

uint32_t number(HWND window) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window)); }
HWND handle(uint32_t number) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(number)); }

// The window record; call with the registry locked.
window *find(HWND h) {
  const auto it = shared().windows.find(number(h));
  return it == shared().windows.end() ? nullptr : &it->second;
}

bool is_atom(LPCSTR name) { return reinterpret_cast<uintptr_t>(name) < 0x10000; }

window_class *find_class(LPCSTR name, HINSTANCE instance, bool any_instance) {
  for (auto &c : shared().classes) {
    const bool same_name =
        is_atom(name) ? c.atom == reinterpret_cast<uintptr_t>(name) : strcasecmp(c.name.c_str(), name) == 0;
    if (same_name && (any_instance || c.instance == instance)) return &c;
  }
  return nullptr;
}

uint32_t new_handle() {
  while (shared().windows.count(shared().next_handle) || shared().next_handle == 0)
    shared().next_handle = (shared().next_handle + 1) & 0x7FFFFFFF;
  return shared().next_handle++;
}

void post(message_queue &queue, const MSG &message) {
  std::lock_guard guard(queue.lock);
  queue.posted.push_back(message);
  if (!queue.signalled) {
    queue.signalled = true;
    const uint64_t one = 1;
    if (::write(queue.event_fd, &one, sizeof one) < 0) {
    }
  }
}

bool matches(const MSG &m, HWND filter, UINT first, UINT last) {
  if (filter == reinterpret_cast<HWND>(-1)) {
    if (m.hwnd != nullptr) return false;
  } else if (filter != nullptr && m.hwnd != filter) {
    return false;
  }
  return (first == 0 && last == 0) || (m.message >= first && m.message <= last);
}

// The timer of the queue that is due first among those the filter lets
// through, or null; call with the queue locked.
queue_timer *first_timer(message_queue &queue, HWND filter, UINT first, UINT last) {
  queue_timer *earliest = nullptr;
  for (queue_timer &t : queue.timers) {
    MSG m{t.window, WM_TIMER, 0, 0, 0, {0, 0}};
    if (!matches(m, filter, first, last)) continue;
    if (!earliest || static_cast<int32_t>(t.due - earliest->due) < 0) earliest = &t;
  }
  return earliest;
}

// Milliseconds until the first timer the filter lets through is due, -1 for
// none; call with the queue locked.
int timer_wait(message_queue &queue, HWND filter, UINT first, UINT last) {
  const queue_timer *t = first_timer(queue, filter, first, last);
  if (!t) return -1;
  const int32_t left = static_cast<int32_t>(t->due - tick_count());
  return left > 0 ? left : 0;
}

// Takes (or copies) the first matching message; call with the queue locked.
// WM_QUIT comes after every posted message, whatever the filter, and a due
// timer's WM_TIMER only when nothing else waits; taking it starts the next
// interval.
bool take(message_queue &queue, MSG *out, HWND filter, UINT first, UINT last, bool remove) {
  const auto it = std::find_if(queue.posted.begin(), queue.posted.end(),
                               [&](const MSG &m) { return matches(m, filter, first, last); });
  if (it != queue.posted.end()) {
    *out = *it;
    if (remove) queue.posted.erase(it);
    return true;
  }
  if (queue.quit) {
    *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.quit_code), 0, tick_count(), {0, 0}};
    if (remove) queue.quit = false;
    return true;
  }
  queue_timer *t = first_timer(queue, filter, first, last);
  const DWORD now = tick_count();
  if (!t || static_cast<int32_t>(now - t->due) < 0) return false;
  *out = MSG{t->window, WM_TIMER, t->id, reinterpret_cast<LPARAM>(t->call), now, {0, 0}};
  if (remove) t->due = now + t->interval;
  return true;
}

void reset_signal(message_queue &queue) {
  uint64_t value;
  if (queue.signalled && ::read(queue.event_fd, &value, sizeof value) < 0) {
  }
  queue.signalled = false;
}

} // namespace

message_queue::message_queue() : thread_id(GetCurrentThreadId()) {
  event_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}
message_queue::~message_queue() {
  if (event_fd >= 0) ::close(event_fd);
}

message_queue &this_queue() { return *queue_pointer(); }

void pump_messages(const bool &stop) {
  message_queue &queue = this_queue();
  size_t pending;
  {
    std::lock_guard guard(queue.lock);
    reset_signal(queue);
    pending = queue.posted.size();
  }
  // Only what was there: messages posted meanwhile signal the queue again.
  for (size_t i = 0; i < pending && !stop; ++i) {
    MSG message;
    {
      std::lock_guard guard(queue.lock);
      if (queue.posted.empty()) break;
      message = queue.posted.front();
      queue.posted.pop_front();
    }
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

// Registers a window class under its name and instance. Answers the class
// atom, or 0 for a missing name or procedure or a class that exists.
ATOM RegisterClassA(const WNDCLASSA *wc) {
  if (wc == nullptr || wc->lpfnWndProc == nullptr || wc->lpszClassName == nullptr || is_atom(wc->lpszClassName))
    return 0;
  std::lock_guard guard(shared().lock);
  if (find_class(wc->lpszClassName, wc->hInstance, false) || shared().next_atom == 0) return 0;
  shared().classes.push_back({wc->lpszClassName, wc->hInstance, wc->lpfnWndProc, shared().next_atom});
  return shared().next_atom++;
}

// Removes a class no window uses any more. FALSE when unknown or in use.
BOOL UnregisterClassA(LPCSTR class_name, HINSTANCE instance) {
  if (class_name == nullptr) return FALSE;
  std::lock_guard guard(shared().lock);
  window_class *c = find_class(class_name, instance, false);
  if (c == nullptr) return FALSE;
  for (const auto &[h, w] : shared().windows)
    if (strcasecmp(w.class_name.c_str(), c->name.c_str()) == 0) return FALSE;
  shared().classes.erase(shared().classes.begin() + (c - shared().classes.data()));
  return TRUE;
}

// Makes a window of a registered class, owned by the calling thread: its
// messages go to that thread's queue. Nothing is shown and no creation
// messages are sent. Null for an unknown class or parent.
HWND CreateWindowExA(DWORD, LPCSTR class_name, LPCSTR title, DWORD style, int x, int y, int, int, HWND parent, HMENU,
                     HINSTANCE instance, LPVOID) {
  if (class_name == nullptr) return nullptr;
  std::shared_ptr<message_queue> owner = queue_pointer();
  std::lock_guard guard(shared().lock);
  window_class *c = find_class(class_name, instance, false);
  if (c == nullptr) c = find_class(class_name, instance, true);
  if (c == nullptr) return nullptr;
  window *p = nullptr;
  if (parent != nullptr && (p = find(parent)) == nullptr) return nullptr;
  const uint32_t h = new_handle();
  window &w = shared().windows[h];
  w.owner = std::move(owner);
  w.class_name = c->name;
  w.procedure = c->procedure;
  w.instance = instance;
  w.style = style;
  w.text = title ? title : "";
  w.x = x;
  w.y = y;
  if (parent != nullptr) {
    w.parent = number(parent);
    find(parent)->children.push_back(h);
  }
  return handle(h);
}

// Destroys a window of the calling thread and its children: WM_DESTROY goes
// to each procedure first, and messages still queued for them are dropped.
// FALSE for an unknown window or one of another thread.
BOOL DestroyWindow(HWND h) {
  std::vector<uint32_t> doomed{number(h)};
  std::vector<std::pair<WNDPROC, DLGPROC>> procedures;
  std::shared_ptr<message_queue> owner;
  {
    std::lock_guard guard(shared().lock);
    window *w = find(h);
    if (w == nullptr || w->owner.get() != &this_queue()) return FALSE;
    owner = w->owner;
    for (size_t i = 0; i < doomed.size(); ++i) {
      const window &d = shared().windows[doomed[i]];
      doomed.insert(doomed.end(), d.children.begin(), d.children.end());
    }
    for (const uint32_t d : doomed)
      procedures.push_back({shared().windows[d].procedure, shared().windows[d].dialog_procedure});
  }
  for (size_t i = 0; i < doomed.size(); ++i) {
    if (procedures[i].first)
      procedures[i].first(handle(doomed[i]), WM_DESTROY, 0, 0);
    else if (procedures[i].second)
      procedures[i].second(handle(doomed[i]), WM_DESTROY, 0, 0);
  }
  {
    std::lock_guard guard(shared().lock);
    if (window *w = find(h); w && w->parent) {
      if (window *p = shared().windows.count(w->parent) ? &shared().windows[w->parent] : nullptr)
        std::erase(p->children, number(h));
    }
    for (const uint32_t d : doomed) shared().windows.erase(d);
  }
  std::lock_guard guard(owner->lock);
  auto is_doomed = [&](HWND w) {
    return w != nullptr && std::find(doomed.begin(), doomed.end(), number(w)) != doomed.end();
  };
  std::erase_if(owner->posted, [&](const MSG &m) { return is_doomed(m.hwnd); });
  std::erase_if(owner->timers, [&](const queue_timer &t) { return is_doomed(t.window); });
  return TRUE;
}

// The default handling: WM_CLOSE destroys the window; everything else
// answers 0.
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM, LPARAM) {
  if (message == WM_CLOSE) DestroyWindow(window);
  return 0;
}

// The standard cursors exist (as their own numbers); nothing else.
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
  if (instance != nullptr || !is_atom(name) || name == nullptr) return nullptr;
  return reinterpret_cast<HCURSOR>(const_cast<char *>(name));
}

// GWL_HINSTANCE, GWL_STYLE and GWL_ID of a window; 0 otherwise.
LONG GetWindowLongA(HWND h, int index) {
  std::lock_guard guard(shared().lock);
  const window *w = find(h);
  if (w == nullptr) return 0;
  switch (index) {
  case GWL_HINSTANCE:
    return static_cast<LONG>(reinterpret_cast<intptr_t>(w->instance));
  case -16: // GWL_STYLE
    return static_cast<LONG>(w->style);
  case -12: // GWL_ID
    return w->id;
  default:
    return 0;
  }
}

// Looks at the calling thread's queue: the first message for the window (any
// window for null, thread messages only for -1) within the range (all for
// 0, 0). PM_REMOVE takes it out. FALSE when there is none.
BOOL PeekMessageA(MSG *message, HWND window, UINT first, UINT last, UINT remove) {
  if (message == nullptr) return FALSE;
  message_queue &queue = this_queue();
  std::lock_guard guard(queue.lock);
  return take(queue, message, window, first, last, remove & PM_REMOVE) ? TRUE : FALSE;
}

// Waits for a matching message of the calling thread's queue and takes it.
// Answers 0 for WM_QUIT, -1 for an unknown window, else 1. Posts from other
// threads and asynchronous socket events wake it.
BOOL GetMessageA(MSG *message, HWND window, UINT first, UINT last) {
  if (message == nullptr) return -1;
  if (window != nullptr && window != reinterpret_cast<HWND>(-1)) {
    std::lock_guard guard(shared().lock);
    if (find(window) == nullptr) return -1;
  }
  message_queue &queue = this_queue();
  for (;;) {
    int wait;
    {
      std::lock_guard guard(queue.lock);
      if (take(queue, message, window, first, last, true)) return message->message == WM_QUIT ? 0 : 1;
      reset_signal(queue);
      wait = timer_wait(queue, window, first, last);
    }
    pollfd p{queue.event_fd, POLLIN, 0};
    while (::poll(&p, 1, wait) < 0 && errno == EINTR) {
    }
  }
}

// There is no keyboard to translate for.
// Visits the top-level windows of the thread, those alive when it is called;
// the visit may destroy them. FALSE when there were none or the visit
// stopped the walk.
BOOL EnumThreadWindows(DWORD thread_id, window_visit visit, LPARAM param) {
  std::vector<uint32_t> found;
  {
    std::lock_guard guard(shared().lock);
    for (const auto &[n, w] : shared().windows)
      if (w.parent == 0 && w.owner && w.owner->thread_id == thread_id) found.push_back(n);
  }
  std::sort(found.begin(), found.end());
  for (const uint32_t n : found)
    if (!visit(handle(n), param)) return FALSE;
  return found.empty() ? FALSE : TRUE;
}

BOOL TranslateMessage(const MSG *) { return FALSE; }

// Calls the procedure of the message's window and answers its result; 0 for
// thread messages and unknown windows. A WM_TIMER whose timer was given a
// routine goes to that routine instead.
LRESULT DispatchMessageA(const MSG *message) {
  if (message != nullptr && message->message == WM_TIMER && message->lParam != 0) {
    reinterpret_cast<timer_call>(message->lParam)(message->hwnd, WM_TIMER, message->wParam, tick_count());
    return 0;
  }
  if (message == nullptr || message->hwnd == nullptr) return 0;
  WNDPROC procedure = nullptr;
  DLGPROC dialog_procedure = nullptr;
  {
    std::lock_guard guard(shared().lock);
    const window *w = find(message->hwnd);
    if (w == nullptr) return 0;
    procedure = w->procedure;
    dialog_procedure = w->dialog_procedure;
  }
  if (procedure) return procedure(message->hwnd, message->message, message->wParam, message->lParam);
  if (dialog_procedure) return dialog_procedure(message->hwnd, message->message, message->wParam, message->lParam);
  return 0;
}

// Queues a message for the window's owner thread (for the calling thread
// when the window is null). Any thread. FALSE for an unknown window.
BOOL PostMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  std::shared_ptr<message_queue> queue;
  if (window == nullptr) {
    queue = queue_pointer();
  } else {
    std::lock_guard guard(shared().lock);
    const struct window *w = find(window);
    if (w == nullptr) return FALSE;
    queue = w->owner;
  }
  post(*queue, MSG{window, message, wparam, lparam, tick_count(), {0, 0}});
  return TRUE;
}

// Starts or replaces a timer of the calling thread, for one of its windows
// (or, without a window, under a new id): nonzero, or 0 for a window that
// is unknown or another thread's. Intervals below 10 ms are 10 ms.
uintptr_t SetTimer(HWND window, uintptr_t id, UINT milliseconds, timer_call call) {
  if (window != nullptr) {
    std::lock_guard guard(shared().lock);
    const struct window *w = find(window);
    if (w == nullptr || w->owner.get() != &this_queue()) return 0;
  }
  const DWORD interval = std::clamp<DWORD>(milliseconds, 10, 0x7FFFFFFF);
  message_queue &queue = this_queue();
  std::lock_guard guard(queue.lock);
  const DWORD due = tick_count() + interval;
  for (queue_timer &t : queue.timers)
    if (t.window == window && t.id == id) {
      t = {window, id, interval, due, call};
      return window ? 1 : id;
    }
  if (window == nullptr) id = queue.next_timer_id++;
  queue.timers.push_back({window, id, interval, due, call});
  return window ? 1 : id;
}

// Ends a timer of the calling thread; FALSE when it has none of that window
// and id.
BOOL KillTimer(HWND window, uintptr_t id) {
  message_queue &queue = this_queue();
  std::lock_guard guard(queue.lock);
  return std::erase_if(queue.timers, [&](const queue_timer &t) { return t.window == window && t.id == id; }) ? TRUE
                                                                                                             : FALSE;
}

// Asks the calling thread's message loop to end: WM_QUIT follows the
// messages already posted.
void PostQuitMessage(int exit_code) {
  message_queue &queue = this_queue();
  std::lock_guard guard(queue.lock);
  queue.quit = true;
  queue.quit_code = exit_code;
  if (!queue.signalled) {
    queue.signalled = true;
    const uint64_t one = 1;
    if (::write(queue.event_fd, &one, sizeof one) < 0) {
    }
  }
}

bool window_exists(HWND h) {
  std::lock_guard guard(shared().lock);
  return find(h) != nullptr;
}

// No window is ever active here: nothing is shown.
HWND GetActiveWindow() { return nullptr; }

// Stores a copy of the text (null for empty). FALSE for a window that does
// not exist. Any thread.
BOOL SetWindowTextA(HWND h, LPCSTR text) {
  std::lock_guard guard(shared().lock);
  window *w = find(h);
  if (w == nullptr) return FALSE;
  w->text = text ? text : "";
  return TRUE;
}

// Answers whether the window was disabled before.
BOOL EnableWindow(HWND h, BOOL enable) {
  std::lock_guard guard(shared().lock);
  window *w = find(h);
  if (w == nullptr) return FALSE;
  const bool was_disabled = !w->enabled;
  w->enabled = enable != FALSE;
  return was_disabled ? TRUE : FALSE;
}

HWND create_dialog(const char *title, DLGPROC procedure) {
  std::shared_ptr<message_queue> owner = queue_pointer();
  std::lock_guard guard(shared().lock);
  const uint32_t h = new_handle();
  window &w = shared().windows[h];
  w.owner = std::move(owner);
  w.class_name = "#32770";
  w.dialog_procedure = procedure;
  w.text = title ? title : "";
  return handle(h);
}

bool add_control(HWND dialog, int id, bool button, const char *text, int x, int y) {
  std::lock_guard guard(shared().lock);
  window *d = find(dialog);
  if (d == nullptr) return false;
  const std::shared_ptr<message_queue> owner = d->owner;
  const uint32_t h = new_handle();
  window &w = shared().windows[h];
  w.owner = owner;
  w.class_name = button ? "Button" : "Static";
  w.text = text ? text : "";
  w.parent = number(dialog);
  w.id = id;
  w.button = button;
  w.x = x;
  w.y = y;
  find(dialog)->children.push_back(h);
  return true;
}

bool dialog_ended(HWND dialog, INT_PTR *result) {
  std::lock_guard guard(shared().lock);
  const window *d = find(dialog);
  if (d == nullptr || !d->ended) return false;
  *result = d->result;
  return true;
}

// Ends a dialog box with the result DialogBoxParamA answers.
BOOL EndDialog(HWND dialog, INT_PTR result) {
  std::lock_guard guard(shared().lock);
  window *d = find(dialog);
  if (d == nullptr || d->dialog_procedure == nullptr) return FALSE;
  d->ended = true;
  d->result = result;
  return TRUE;
}

// The control of the dialog with the id, or null.
HWND GetDlgItem(HWND dialog, int id) {
  std::lock_guard guard(shared().lock);
  const window *d = find(dialog);
  if (d == nullptr) return nullptr;
  for (const uint32_t c : d->children)
    if (shared().windows[c].id == id) return handle(c);
  return nullptr;
}

// Sets the text of the dialog's control with that id; FALSE when there is
// none.
BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
  HWND control = GetDlgItem(dialog, id);
  return control ? SetWindowTextA(control, text) : FALSE;
}

void print_dialog(HWND dialog, std::FILE *out) {
  std::lock_guard guard(shared().lock);
  const window *d = find(dialog);
  if (d == nullptr) return;
  std::vector<const window *> controls;
  for (const uint32_t c : d->children) controls.push_back(&shared().windows[c]);
  std::stable_sort(controls.begin(), controls.end(),
                   [](const window *a, const window *b) { return a->y != b->y ? a->y < b->y : a->x < b->x; });
  std::string text = "[" + d->text + "]\n";
  for (size_t i = 0; i < controls.size(); ++i) {
    const window &c = *controls[i];
    const bool row_start = i == 0 || controls[i - 1]->y != c.y;
    text += row_start ? "  " : "  ";
    std::string item = c.button ? "<" + c.text + ">" : c.text;
    if (!c.enabled) item += item.empty() ? "(greyed)" : " (greyed)";
    text += item;
    if (i + 1 == controls.size() || controls[i + 1]->y != c.y) text += "\n";
  }
  std::fputs(text.c_str(), out);
  std::fflush(out);
}

} // namespace tolvar::os::posix
