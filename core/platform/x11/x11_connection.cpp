#include "platform/x11/x11_connection.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace hv::platform::x11 {
namespace {

// The error handlers are process-wide; errors of displays that are not ours
// go on to whatever handler the program had installed.
// Never destroyed: the process's desktop, and with it connections, may go
// only at exit, after this file's statics would have.
std::mutex& registryLock = *new std::mutex;
std::vector<std::pair<Display*, Connection*>>& registry = *new std::vector<std::pair<Display*, Connection*>>;
XErrorHandler previousError = nullptr;
XIOErrorHandler previousIoError = nullptr;

Connection* lookUp(Display* display) {
  std::lock_guard guard(registryLock);
  // Newest first: a display address can be reused by a later connection.
  for (auto entry = registry.rbegin(); entry != registry.rend(); ++entry)
    if (entry->first == display) return entry->second;
  return nullptr;
}

}  // namespace

int Connection::onError(Display* display, XErrorEvent* event) {
  if (Connection* connection = lookUp(display)) {
    int none = 0;
    connection->error.compare_exchange_strong(none, event->error_code);  // the first error tells most
    return 0;
  }
  return previousError != nullptr ? previousError(display, event) : 0;
}

int Connection::onIoError(Display* display) {
  if (Connection* connection = lookUp(display)) {
    connection->serverLost.store(true);
    return 0;  // the per-display exit handler below keeps the process alive
  }
  return previousIoError != nullptr ? previousIoError(display) : 0;
}

void Connection::onIoExit(Display*, void* self) { static_cast<Connection*>(self)->serverLost.store(true); }

std::unique_ptr<Connection> Connection::open(const std::string& name) {
  // Several threads open and use connections of their own; Xlib needs to
  // know before the first connection of the process.
  static const bool threaded = XInitThreads() != 0;
  (void)threaded;
  Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (display == nullptr) return nullptr;
  std::unique_ptr<Connection> connection(new Connection(display, name.empty() ? DisplayString(display) : name));
  {
    std::lock_guard guard(registryLock);
    // Installed again at each open: a program that set its own handlers
    // meanwhile keeps them for its displays.
    const XErrorHandler error = XSetErrorHandler(&Connection::onError);
    if (error != &Connection::onError) previousError = error;
    const XIOErrorHandler ioError = XSetIOErrorHandler(&Connection::onIoError);
    if (ioError != &Connection::onIoError) previousIoError = ioError;
    registry.emplace_back(display, connection.get());
  }
  XSetIOErrorExitHandler(display, &Connection::onIoExit, connection.get());
  return connection;
}

Connection::Connection(Display* display, std::string name) : handle(display), displayName(std::move(name)) {}

Connection::~Connection() {
  XCloseDisplay(handle);
  std::lock_guard guard(registryLock);
  // By owner, not by display: a display freed here may already have been
  // handed out again to a connection another thread opened meanwhile.
  registry.erase(std::remove_if(registry.begin(), registry.end(), [&](const auto& entry) { return entry.second == this; }),
                 registry.end());
}

bool Connection::rootSize(int& width, int& height) {
  Window rootReturn;
  int x, y;
  unsigned w = 0, h = 0, border, depth;
  if (lost() || !XGetGeometry(handle, root(), &rootReturn, &x, &y, &w, &h, &border, &depth)) return false;
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

}  // namespace hv::platform::x11
