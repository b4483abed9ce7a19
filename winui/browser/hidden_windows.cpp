/*
 * Withdraws each window that the given browser process maps on the X display, from a thread of its
 * own that owns a separate xcb connection. The constructor opens the connection and a non-blocking
 * wake pipe, then starts run. run subscribes to the root's substructure events, scans the windows
 * that already exist one and two levels deep, and then loops on xcb events and the pipe. Display
 * bundles the connection, the root, the _NET_WM_PID atom and the pid. A window is withdrawn only
 * when its _NET_WM_PID matches and it is mapped. The destructor writes one byte to the pipe to end
 * the loop, then joins the thread.
 */
#include "browser/hidden_windows.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace browser {
namespace {

// Owns an xcb reply, which the library allocates with malloc, so free releases it; a failed
// request gives a null reply, which stays null.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// Interns the name with only-if-exists off, so the atom is created when missing; a failed round
// trip gives XCB_ATOM_NONE.
xcb_atom_t atom(xcb_connection_t* c, char const* name) {
  Reply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr),
      &std::free);
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

struct Display {
  xcb_connection_t* c;
  xcb_window_t root;
  xcb_atom_t netWmPid;
  pid_t pid;

  bool ownedByBrowser(xcb_window_t window) const {
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, netWmPid, XCB_ATOM_CARDINAL, 0, 1), nullptr),
        &std::free);
    // Reads one 32-bit CARDINAL of _NET_WM_PID; a missing property, another format or fewer than 4
    // bytes counts as not the browser's.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) return false;
    std::uint32_t owner = 0;
    std::memcpy(&owner, xcb_get_property_value(reply.get()), 4);
    return static_cast<pid_t>(owner) == pid;
  }

  bool mapped(xcb_window_t window) const {
    Reply<xcb_get_window_attributes_reply_t> reply(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr), &std::free);
    // Any state but unmapped counts, including mapped but unviewable windows whose parent is
    // unmapped.
    return reply && reply->map_state != XCB_MAP_STATE_UNMAPPED;
  }

  // Told of its mapping and of its properties (the pid may come late).
  void watch(xcb_window_t window) const {
    std::uint32_t const mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask);
  }

  // The withdrawal of the window-manager conventions: unmap, then a
  // synthetic UnmapNotify to the root so a manager that reparented the
  // window lets it go.
  void withdraw(xcb_window_t window) const {
    xcb_unmap_window(c, window);
    xcb_unmap_notify_event_t event{};
    event.response_type = XCB_UNMAP_NOTIFY;
    event.event = root;
    event.window = window;
    event.from_configure = 0;
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<char const*>(&event));
    xcb_flush(c);
  }
};

}  // namespace

// With no $DISPLAY, a failed connection or a failed pipe, watcher stays unjoinable: nothing is
// watched, and the destructor only closes what was opened.
HiddenWindows::HiddenWindows(pid_t browserPid) : pid(browserPid) {
  char const* name = std::getenv("DISPLAY");
  if (!name || !*name) return;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return;
  }
  // wake[0] wakes the poll in run; O_NONBLOCK keeps the destructor's write from blocking.
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    xcb_disconnect(c);
    wake[0] = wake[1] = -1;
    return;
  }
  // The connection passes to the thread, which alone uses it and disconnects it.
  watcher = std::thread([this, c] { run(c); });
}

HiddenWindows::~HiddenWindows() {
  if (watcher.joinable()) {
    // The byte's value does not matter: any readable data on wake[0] makes run leave its loop, and
    // a failed write is ignored.
    char byte = 0;
    (void)!::write(wake[1], &byte, 1);
    watcher.join();
  }
  for (int fd : wake)
    if (fd >= 0) ::close(fd);
}

void HiddenWindows::run(void* connection) {
  auto* c = static_cast<xcb_connection_t*>(connection);
  // Only the first screen's root is watched.
  Display display{c, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root, atom(c, "_NET_WM_PID"), pid};
  // Both checks must hold at once, and the pid may be set before or after mapping, so each event
  // that can complete the pair calls this again. count rises once per withdrawal, so a window
  // mapped again later is counted again.
  auto consider = [&](xcb_window_t window) {
    if (display.ownedByBrowser(window) && display.mapped(window)) {
      display.withdraw(window);
      ++count;
    }
  };
  // New top-level windows are seen from their creation on.
  std::uint32_t const rootMask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  // X keeps event masks per client, so this sets only this connection's interest in the root.
  xcb_change_window_attributes(c, display.root, XCB_CW_EVENT_MASK, &rootMask);
  // Those made before: top-level, or already inside a manager's frame.
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, display.root), nullptr), &std::free);
  if (tree) {
    xcb_window_t const* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
      display.watch(children[i]);
      consider(children[i]);
      // Each top-level window's children are searched too, for client windows a manager has
      // already reparented into its frames.
      Reply<xcb_query_tree_reply_t> inner(xcb_query_tree_reply(c, xcb_query_tree(c, children[i]), nullptr),
                                          &std::free);
      if (!inner) continue;
      xcb_window_t const* clients = xcb_query_tree_children(inner.get());
      for (int j = 0; j < xcb_query_tree_children_length(inner.get()); ++j) {
        display.watch(clients[j]);
        consider(clients[j]);
      }
    }
  }
  xcb_flush(c);
  for (;;) {
    // All queued events are drained before polling, because xcb may already have read events off
    // the socket that poll would not report.
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> owned(event, &std::free);
      // The high bit marks events sent with SendEvent; masking it handles them like real ones.
      switch (event->response_type & 0x7f) {
        case XCB_CREATE_NOTIFY: {
          auto const* created = reinterpret_cast<xcb_create_notify_event_t*>(event);
          // Only windows created directly under the root are watched.
          if (created->parent != display.root) break;
          display.watch(created->window);
          // It may have been mapped before the watch took hold.
          consider(created->window);
          break;
        }
        case XCB_MAP_NOTIFY: {
          auto const* shown = reinterpret_cast<xcb_map_notify_event_t*>(event);
          consider(shown->window);
          break;
        }
        case XCB_PROPERTY_NOTIFY: {
          auto const* changed = reinterpret_cast<xcb_property_notify_event_t*>(event);
          if (changed->atom == display.netWmPid) consider(changed->window);
          break;
        }
        default:
          break;  // errors of windows that went away meanwhile, among others
      }
    }
    xcb_flush(c);
    // A lost display connection ends the thread, and windows mapped after that stay shown.
    if (xcb_connection_has_error(c)) break;
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    // Any readiness on wake[0], including an error or a hangup, ends the loop.
    if (fds[1].revents) break;
  }
  xcb_disconnect(c);
}

}  // namespace browser
