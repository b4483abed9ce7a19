#include "platform/x11/x11_monitors.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <memory>
#include <unordered_map>

#include "platform/x11/x11_connection.h"

namespace hv::platform::x11 {
namespace {

// Monitors are asked for once per captured picture and once per injected
// pointer event, from the session's reader and frame threads at the same
// time. Each thread keeps one connection, so a question costs one round trip
// instead of a connection set-up.
struct ThreadConnection {
  std::unique_ptr<Connection> connection;
  bool hasMonitors = false;  // RandR 1.5
  // Atom names never change while the server runs.
  std::unordered_map<Atom, std::string> names;
};

ThreadConnection* connectionFor(const std::string& displayName) {
  thread_local ThreadConnection cached;
  if (cached.connection && (cached.connection->name() != displayName || cached.connection->lost())) cached = {};
  if (!cached.connection) {
    cached.connection = Connection::open(displayName);
    if (!cached.connection) return nullptr;
    // Asked at once, while the server is known to answer: Xlib takes the
    // missing reply of a dead server for garbage extension numbers.
    Display* display = cached.connection->display();
    int event, error, major = 0, minor = 0;
    cached.hasMonitors = XRRQueryExtension(display, &event, &error) && XRRQueryVersion(display, &major, &minor) &&
                         (major > 1 || (major == 1 && minor >= 5));
    if (cached.connection->lost()) {
      cached = {};
      return nullptr;
    }
  }
  return &cached;
}

const std::string& atomName(ThreadConnection& thread, Atom atom) {
  auto found = thread.names.find(atom);
  if (found == thread.names.end()) {
    char* text = atom != None ? XGetAtomName(thread.connection->display(), atom) : nullptr;
    found = thread.names.emplace(atom, text != nullptr ? text : "").first;
    if (text != nullptr) XFree(text);
  }
  return found->second;
}

std::vector<MonitorRecord> askForMonitors(ThreadConnection* thread) {
  std::vector<MonitorRecord> records;
  if (thread == nullptr) return records;
  if (!thread->hasMonitors) {
    // Without RandR monitors the screen is one monitor, named as servers
    // with RandR name theirs when no output says otherwise.
    int width = 0, height = 0;
    if (thread->connection->rootSize(width, height)) records.push_back({"screen", {0, 0, width, height}, true});
    return records;
  }
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(thread->connection->display(), thread->connection->root(), True, &count);
  if (monitors == nullptr) return records;
  records.reserve(std::size_t(count));
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& monitor = monitors[i];
    const std::string& name = atomName(*thread, monitor.name);
    if (name.empty()) continue;  // a monitor without a name cannot be selected
    records.push_back({name,
                       {monitor.x, monitor.y, monitor.x + monitor.width, monitor.y + monitor.height},
                       monitor.primary != 0});
  }
  XRRFreeMonitors(monitors);
  return records;
}

Rect askForVirtualScreen(ThreadConnection* thread) {
  int width = 0, height = 0;
  if (thread == nullptr || !thread->connection->rootSize(width, height)) return {};
  return {0, 0, width, height};
}

// A server restarted under the same name shows up as a kept connection
// that fails at its first request: ask once more over a new one.
template <typename Ask>
auto askWithRetry(const std::string& displayName, Ask ask) {
  ThreadConnection* thread = connectionFor(displayName);
  auto answer = ask(thread);
  if (thread != nullptr && thread->connection->lost()) answer = ask(connectionFor(displayName));
  return answer;
}

}  // namespace

std::vector<MonitorRecord> readMonitors(const std::string& displayName) {
  return askWithRetry(displayName, askForMonitors);
}

Rect readVirtualScreen(const std::string& displayName) { return askWithRetry(displayName, askForVirtualScreen); }

}  // namespace hv::platform::x11
