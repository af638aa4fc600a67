// The multi handle: transfers added to one event loop.
#include <algorithm>
#include <new>

#include "core/handles.h"

// Drives many transfers on one event loop and gives back a message for each one that ends. Adding
// a handle prepares it and hands its transfer to the loop; each perform moves finished transfers
// from `loop.done` to `messages`, and vorp_multi_info_read hands these out in order. `announced`
// counts how many at the front have been given out. Messages stay in the list until their handle
// is removed, so a pointer already handed out survives later additions. `in_perform` turns away
// calls that would change the loop while it runs.
VorpMulti *vorp_multi_init() {
  VorpMulti *m = new (std::nothrow) VorpMulti;
  if (m) m->loop.enable_wakeup();
  return m;
}

int vorp_multi_cleanup(VorpMulti *m) {
  if (!m) return VORPM_BAD_HANDLE;
  if (m->in_perform) return VORPM_RECURSIVE_API_CALL;
  // Walks a copy, because each removal erases from `easies`. The transfer handles are only
  // detached, not freed; they still belong to the caller.
  for (VorpEasy *e : std::vector<VorpEasy *>(m->easies)) vorp_multi_remove_handle(m, e);
  delete m;
  return VORPM_OK;
}

int vorp_multi_setopt(VorpMulti *m, VorpMultiOpt role, long value) {
  if (!m) return VORPM_BAD_HANDLE;
  switch (role) {
    case VORPMOPT_MAX_CONNECTS:
      // Refused before the cast, as -1 would turn into a huge size_t and so into no limit at all.
      if (value < 0) return VORPM_BAD_FUNCTION_ARGUMENT;
      m->loop.conns.set_max_idle(static_cast<size_t>(value));
      return VORPM_OK;
    case VORPMOPT_MAX_TOTAL_CONNECTIONS:
    case VORPMOPT_MAX_HOST_CONNECTIONS:
      // Transfers over the limit wait for a connection to come free.
      if (value < 0) return VORPM_BAD_FUNCTION_ARGUMENT;
      (role == VORPMOPT_MAX_TOTAL_CONNECTIONS ? m->loop.conns.max_total : m->loop.conns.max_host) =
          static_cast<size_t>(value);
      return VORPM_OK;
  }
  return VORPM_UNKNOWN_OPTION;
}

int vorp_multi_add_handle(VorpMulti *m, VorpEasy *e) {
  if (!m) return VORPM_BAD_HANDLE;
  if (!e) return VORPM_BAD_EASY_HANDLE;
  // A handle runs in one place at a time. This test comes before the `in_perform` one, so a handle
  // added twice is reported as such even from inside a callback.
  if (e->multi || e->performing) return VORPM_ADDED_ALREADY;
  if (m->in_perform) return VORPM_RECURSIVE_API_CALL;
  vorp::core::prepare(e);
  // From here on vorp_easy_perform refuses the handle, and vorp_easy_cleanup knows where to remove
  // it.
  e->multi = m;
  m->easies.push_back(e);
  m->loop.add(&e->xfer);
  return VORPM_OK;
}

int vorp_multi_remove_handle(VorpMulti *m, VorpEasy *e) {
  if (!m) return VORPM_BAD_HANDLE;
  if (!e) return VORPM_BAD_EASY_HANDLE;
  if (e->multi != m) return VORPM_OK;  // not ours: nothing to do
  // Refused while a callback of this very transfer is running, as the code that called it would
  // return into a transfer already taken out.
  if (e->xfer.in_callback()) return VORPM_RECURSIVE_API_CALL;
  m->loop.remove(&e->xfer);
  m->easies.erase(std::remove(m->easies.begin(), m->easies.end(), e), m->easies.end());
  for (auto it = m->messages.begin(); it != m->messages.end();) {
    if (it->handle == e) {
      // Erasing a message that was already given out moves the rest forward, so the count must
      // follow. With A, B and C listed and two announced, removing A leaves B and C with one
      // announced, and the next read gives C. The position is taken before the erase, which
      // invalidates `it`.
      if (std::distance(m->messages.begin(), it) < static_cast<long>(m->announced)) --m->announced;
      it = m->messages.erase(it);
    } else {
      ++it;
    }
  }
  e->multi = nullptr;
  return VORPM_OK;
}

// With finished transfers waiting it returns at once and reports an activity of 0. `activity` is
// not written on failure.
int vorp_multi_poll(VorpMulti *m, int timeout_ms, int *activity) {
  if (!m) return VORPM_BAD_HANDLE;
  if (timeout_ms < 0) return VORPM_BAD_FUNCTION_ARGUMENT;
  // Finished transfers not yet announced need no waiting.
  int n = m->loop.done.empty() ? m->loop.poll(timeout_ms) : 0;
  if (n < 0) return VORPM_INTERNAL_ERROR;
  if (activity) *activity = n;
  return VORPM_OK;
}

// Counts on the wakeup that vorp_multi_init enabled on this loop.
int vorp_multi_wakeup(VorpMulti *m) {
  if (!m) return VORPM_BAD_HANDLE;
  m->loop.wakeup();
  return VORPM_OK;
}

// The flag covers just the loop's own run, in which callbacks may call back in. Finished transfers
// are collected after it, and each message takes its result at that moment.
int vorp_multi_perform(VorpMulti *m, int *running) {
  if (!m) return VORPM_BAD_HANDLE;
  if (m->in_perform) return VORPM_RECURSIVE_API_CALL;
  m->in_perform = true;
  int r = m->loop.perform();
  m->in_perform = false;
  while (!m->loop.done.empty()) {
    vorp::engine::Transfer *t = m->loop.done.front();
    m->loop.done.pop_front();
    m->messages.push_back({VORPMSG_DONE, t->owner(), t->result()});
  }
  if (running) *running = r;
  return VORPM_OK;
}

// `remaining` is zeroed first, so it has a value even when null is returned. With three messages
// and one announced, this gives the second, raises `announced` to 2 and reports 1 remaining. The
// message belongs to the multi and dies when its handle is removed.
VorpMsg *vorp_multi_info_read(VorpMulti *m, int *remaining) {
  if (remaining) *remaining = 0;
  if (!m || m->announced >= m->messages.size()) return nullptr;
  auto it = m->messages.begin();
  std::advance(it, static_cast<long>(m->announced));
  ++m->announced;
  if (remaining) *remaining = static_cast<int>(m->messages.size() - m->announced);
  return &*it;
}

// Returns string literals, which the caller must not free; a code outside the list still gets a
// text.
const char *vorp_multi_strerror(int code) {
  switch (code) {
    case VORPM_OK: return "No error";
    case VORPM_BAD_HANDLE: return "Invalid multi handle";
    case VORPM_BAD_EASY_HANDLE: return "Invalid transfer handle";
    case VORPM_OUT_OF_MEMORY: return "Out of memory";
    case VORPM_INTERNAL_ERROR: return "Internal error";
    case VORPM_ADDED_ALREADY: return "The transfer handle is already added";
    case VORPM_RECURSIVE_API_CALL: return "Called from inside a callback";
    case VORPM_UNKNOWN_OPTION: return "Unknown multi setting";
    case VORPM_BAD_FUNCTION_ARGUMENT: return "Bad argument";
    default: return "Unknown error";
  }
}
