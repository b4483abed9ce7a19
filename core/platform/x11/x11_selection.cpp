/*
 * Reads X selections from other clients and serves one selection that this program owns.
 * readSelection asks the owner to convert the selection into a property on a hidden window, then
 * takes that property, gathering INCR pieces until an empty one arrives. SelectionServer keeps the
 * offered bytes keyed by target atom and answers SelectionRequest events; each reply larger than
 * one chunk becomes a piecewise transfer, advanced by the requestor's PropertyDelete events.
 * SelectionOwner drives a SelectionServer on its own thread and connection. offer() leaves
 * contents in a locked pending slot with a generation number, wakes the thread through a pipe, and
 * waits until takeSelection marks that generation finished.
 */
#include "platform/x11/x11_selection.h"

#include <X11/Xatom.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>

#include "base/thread_entry.h"
#include "platform/x11/x11_events.h"

namespace hv::platform::x11 {
namespace {

using Clock = std::chrono::steady_clock;

// A piecewise transfer whose requestor took no piece for this long is given up.
constexpr auto kStalledTransfer = std::chrono::seconds(5);

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

// The whole property, deleted once read; nothing when it is missing.
std::optional<std::string> takeProperty(Display* display, Window window, Atom property, Atom& type) {
  // The first read asks for no data, only for the type and for how many bytes remain, in after.
  // The second read asks for all of them, rounded up to 32-bit units, and deletes the property.
  // For after = 10 the length is (10 + 3) / 4 = 3 units, room for 12 bytes.
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 0, False, AnyPropertyType, &type, &format, &count, &after,
                         &data) != Success)
    return std::nullopt;
  if (data != nullptr) XFree(data);
  // Type None means the property does not exist; type is left as None for the caller to see.
  if (type == None) return std::nullopt;
  data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, long((after + 3) / 4), True, AnyPropertyType, &type, &format,
                         &count, &after, &data) != Success)
    return std::nullopt;
  std::string bytes;
  if (data != nullptr) {
    // Xlib hands 32-bit items over as longs.
    const std::size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
    // count is in items, not bytes, so with format 32 three items fill 3 * sizeof(long) bytes, 24
    // where long has 8 bytes.
    bytes.assign(reinterpret_cast<const char*>(data), count * unit);
    XFree(data);
  }
  return bytes;
}

}  // namespace

Time serverTime(Connection& connection, Window window) {
  Display* display = connection.display();
  const Atom stamp = atom(display, "HALVIO_TIMESTAMP");
  // A property change that changes nothing still tells the time.
  XChangeProperty(display, window, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent event;
  // The notice arrives only because the window selects PropertyChangeMask. Its time field is the
  // answer; after two seconds without it, CurrentTime is returned.
  const bool came = waitForEvent(connection, event, Clock::now() + std::chrono::seconds(2), [&](const XEvent& e) {
    return e.type == PropertyNotify && e.xproperty.window == window && e.xproperty.atom == stamp;
  });
  return came ? event.xproperty.time : CurrentTime;
}

std::optional<std::string> readSelection(Connection& connection, const std::string& selectionName,
                                         const std::string& targetName, std::chrono::milliseconds patience) {
  if (connection.lost()) return std::nullopt;
  Display* display = connection.display();
  const Atom selection = atom(display, selectionName.c_str());
  const Atom target = atom(display, targetName.c_str());
  const Atom property = atom(display, "HALVIO_SELECTION");
  const Atom incremental = atom(display, "INCR");
  // With no owner no SelectionNotify could come, so this returns at once instead of waiting out
  // patience.
  if (XGetSelectionOwner(display, selection) == None) return std::nullopt;
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  // A 1x1 InputOnly window off the screen receives the converted property; PropertyChangeMask lets
  // the pieces of a piecewise reply be seen.
  const Window window = XCreateWindow(display, connection.root(), -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent,
                                      CWEventMask, &attributes);
  // Destroys the window on every return below, including the early ones.
  struct Destroy {
    Connection& connection;
    Window window;
    ~Destroy() {
      // Xlib waits forever on a connection whose server has gone.
      if (connection.lost()) return;
      XDestroyWindow(connection.display(), window);
      XFlush(connection.display());
    }
  } destroy{connection, window};

  XConvertSelection(display, selection, target, property, window, CurrentTime);
  XEvent event;
  if (!waitForEvent(connection, event, Clock::now() + patience, [&](const XEvent& e) {
        return e.type == SelectionNotify && e.xselection.requestor == window && e.xselection.selection == selection;
      }))
    return std::nullopt;
  // None means the owner could not convert the selection to this target.
  if (event.xselection.property == None) return std::nullopt;
  Atom type = None;
  // Taking the property also deletes it; for an INCR reply that deletion is what asks the owner
  // for the first piece.
  auto content = takeProperty(display, window, event.xselection.property, type);
  // A plain reply, or a failed read, goes back as it is.
  if (!content || type != incremental) return content;

  // In pieces: each deletion asks for the next; an empty piece ends it.
  std::string whole;
  for (;;) {
    // Each piece gets a fresh patience, so a long transfer can run well past patience in total as
    // long as pieces keep coming.
    if (!waitForEvent(connection, event, Clock::now() + patience, [&](const XEvent& e) {
          return e.type == PropertyNotify && e.xproperty.window == window && e.xproperty.atom == property &&
                 e.xproperty.state == PropertyNewValue;
        }))
      return std::nullopt;
    // The notice of the announcement itself may come first; its property is gone.
    auto piece = takeProperty(display, window, property, type);
    if (!piece) continue;
    if (piece->empty()) return whole;
    whole += *piece;
  }
}

SelectionServer::SelectionServer(Connection& connection, Window window, Atom selection)
    : connection(connection), window(window), selection(selection) {}

void SelectionServer::offer(std::map<std::string, std::string> offered, Time since) {
  // Earlier targets are dropped. Each value sits behind a shared_ptr, so a piecewise transfer
  // under way keeps its bytes after contents are cleared or replaced.
  contents.clear();
  for (auto& [name, bytes] : offered)
    contents[atom(connection.display(), name.c_str())] = std::make_shared<const std::string>(std::move(bytes));
  ownedSince = since;
}

void SelectionServer::clear() { contents.clear(); }

bool SelectionServer::handle(const XEvent& event) {
  // Only owner is compared here; answer checks that the request names this selection.
  if (event.type == SelectionRequest && event.xselectionrequest.owner == window) {
    answer(event.xselectionrequest);
    return true;
  }
  if (event.type == SelectionClear && event.xselectionclear.window == window &&
      event.xselectionclear.selection == selection) {
    // Transfers under way finish: their requestors asked while we owned it.
    clear();
    return true;
  }
  if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
    for (auto& transfer : transfers)
      if (transfer.requestor == event.xproperty.window && transfer.property == event.xproperty.atom) {
        // Returning right after the erase keeps the loop from going on over a vector that the
        // erase has just changed.
        nextPiece(transfer);
        transfers.erase(std::remove_if(transfers.begin(), transfers.end(), [](const auto& t) { return t.done; }),
                        transfers.end());
        return true;
      }
  }
  return false;
}

void SelectionServer::expire(Clock::time_point now) {
  transfers.erase(std::remove_if(transfers.begin(), transfers.end(),
                                 [&](const Piecewise& transfer) {
                                   // A transfer stalls after five seconds with no piece taken. Its
                                   // requestor's property events are deselected first, so later
                                   // deletions no longer reach handle.
                                   const bool stalled = now - transfer.lastMove > kStalledTransfer;
                                   if (stalled) XSelectInput(connection.display(), transfer.requestor, NoEventMask);
                                   return stalled;
                                 }),
                  transfers.end());
}

bool SelectionServer::store(Window requestor, Atom property, Atom target,
                            const std::shared_ptr<const std::string>& data) {
  Display* display = connection.display();
  // Up to kSelectionChunk bytes go in one property of 8-bit items.
  if (data->size() <= kSelectionChunk) {
    XChangeProperty(display, requestor, property, target, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data->data()), int(data->size()));
    return true;
  }
  // Announced with its size; each deletion of the property by the requestor
  // asks for the next piece.
  for (const auto& transfer : transfers)
    if (transfer.requestor == requestor && transfer.property == property) return false;  // one at a time per property
  const Atom incremental = atom(display, "INCR");
  // Selecting PropertyChangeMask on the requestor's window is how its deletions reach this
  // connection.
  XSelectInput(display, requestor, PropertyChangeMask);
  const long size = long(data->size());
  // The INCR announcement holds the size as one 32-bit item, passed as a long as Xlib expects for
  // format 32.
  XChangeProperty(display, requestor, property, incremental, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&size), 1);
  // No bytes go out yet: the first piece follows the requestor's deletion of the announcement. For
  // example, 150000 bytes go as 65536, 65536 and 18928, then as an empty piece.
  transfers.push_back({requestor, property, target, data, 0, false, Clock::now()});
  return true;
}

void SelectionServer::nextPiece(Piecewise& transfer) {
  // sent never passes the size, so the subtraction cannot wrap. Once everything is out, length is
  // 0 and the empty closing piece is written.
  const std::size_t length = std::min(kSelectionChunk, transfer.data->size() - transfer.sent);
  // Each piece carries the target as its type, where the announcement carried INCR.
  XChangeProperty(connection.display(), transfer.requestor, transfer.property, transfer.type, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(transfer.data->data() + transfer.sent), int(length));
  transfer.sent += length;
  transfer.lastMove = Clock::now();
  if (length == 0) {
    transfer.done = true;
    XSelectInput(connection.display(), transfer.requestor, NoEventMask);
  }
}

void SelectionServer::answer(const XSelectionRequestEvent& request) {
  Display* display = connection.display();
  // Clients from before the property was required name none.
  const Atom property = request.property != None ? request.property : request.target;
  bool done = false;
  // A request stamped before ownedSince is refused; CurrentTime on either side lets it through.
  const bool current = request.time == CurrentTime || ownedSince == CurrentTime || request.time >= ownedSince;
  // A request for another selection, a request made while nothing is offered, or a stale request
  // gets property None.
  if (request.selection == selection && !contents.empty() && current) {
    const Atom targets = atom(display, "TARGETS");
    const Atom timestamp = atom(display, "TIMESTAMP");
    if (request.target == targets) {
      // TARGETS lists the two targets answered here, then each offered target in map order.
      std::vector<Atom> list{targets, timestamp};
      for (const auto& entry : contents) list.push_back(entry.first);
      XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(list.data()), int(list.size()));
      done = true;
    } else if (request.target == timestamp) {
      const long time = long(ownedSince);
      XChangeProperty(display, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&time), 1);
      done = true;
    } else if (const auto found = contents.find(request.target); found != contents.end()) {
      // store returns false only when this requestor already has a piecewise transfer on the same
      // property.
      done = store(request.requestor, property, request.target, found->second);
    }
  }
  // Every request gets a SelectionNotify, with property None on refusal. With an empty event mask,
  // XSendEvent delivers it to the client that created the requestor window.
  XEvent notify{};
  notify.xselection.type = SelectionNotify;
  notify.xselection.display = display;
  notify.xselection.requestor = request.requestor;
  notify.xselection.selection = request.selection;
  notify.xselection.target = request.target;
  notify.xselection.property = done ? property : None;
  notify.xselection.time = request.time;
  XSendEvent(display, request.requestor, False, NoEventMask, &notify);
  XFlush(display);
}

std::unique_ptr<SelectionOwner> SelectionOwner::start(const std::string& displayName, const std::string& selection) {
  auto connection = Connection::open(displayName);
  if (!connection) return nullptr;
  // The constructor is private, so it is called through new rather than make_unique.
  return std::unique_ptr<SelectionOwner>(new SelectionOwner(std::move(connection), selection));
}

SelectionOwner::SelectionOwner(std::unique_ptr<Connection> opened, const std::string& selectionName)
    : connection(std::move(opened)) {
  Display* display = connection->display();
  selection = atom(display, selectionName.c_str());
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  // PropertyChangeMask on this window is what serverTime needs.
  window = XCreateWindow(display, connection->root(), -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent, CWEventMask,
                         &attributes);
  XFlush(display);
  server = std::make_unique<SelectionServer>(*connection, window, selection);
  int pipe[2];
  // When the pipe cannot be made, both ends stay -1: wake() does nothing and poll ignores the
  // negative descriptor, so the thread wakes only on X events.
  if (::pipe2(pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    wakeRead = pipe[0];
    wakeWrite = pipe[1];
  }
  thread = std::thread([this] { run(); });
}

SelectionOwner::~SelectionOwner() {
  {
    // serve reads stopping under the same lock at the top of each round.
    std::lock_guard guard(lock);
    stopping = true;
  }
  wake();
  // After the join only this thread touches the connection. The connection is null here when run
  // already closed it after a loss.
  thread.join();
  // Gone with the server, or Xlib would wait forever on it.
  if (connection && !connection->lost()) {
    XDestroyWindow(connection->display(), window);
    XFlush(connection->display());
  }
  // The server holds a reference to the connection, so it goes first.
  server.reset();
  connection.reset();
  if (wakeRead >= 0) ::close(wakeRead);
  if (wakeWrite >= 0) ::close(wakeWrite);
}

void SelectionOwner::wake() {
  const char byte = 1;
  // The pipe is non-blocking: when it is full a wake is already pending, so a failed write loses
  // nothing.
  if (wakeWrite >= 0) [[maybe_unused]] auto written = ::write(wakeWrite, &byte, 1);
}

bool SelectionOwner::alive() const {
  std::lock_guard guard(lock);
  return running;
}

bool SelectionOwner::owns() const {
  std::lock_guard guard(lock);
  return owning;
}

bool SelectionOwner::offer(std::map<std::string, std::string> contents, std::chrono::milliseconds timeout) {
  std::unique_lock guard(lock);
  if (!running) return false;
  // An offer still pending is replaced. Its waiter is released by the same take, since finished is
  // set to requested as it stands then: with offers 3 and 4 both pending, the thread takes 4's
  // contents and sets finished to 4, and both waiters see it.
  pending = std::move(contents);
  const std::uint64_t mine = ++requested;
  guard.unlock();
  wake();
  guard.lock();
  // The wait also ends when the thread stops. After a timeout, the pending contents may still be
  // taken later.
  changed.wait_for(guard, timeout, [&] { return finished >= mine || !running; });
  // lastTaken belongs to the latest take, which may be a later offer's.
  return finished >= mine && lastTaken;
}

void SelectionOwner::takeSelection() {
  std::optional<std::map<std::string, std::string>> contents;
  std::uint64_t generation = 0;
  {
    std::lock_guard guard(lock);
    // The swap leaves pending empty, so each handed-over map is taken at most once. generation is
    // read under the same lock, so it matches the contents.
    contents.swap(pending);
    generation = requested;
  }
  if (!contents) return;
  Display* display = connection->display();
  // A server time rather than CurrentTime goes to XSetSelectionOwner, and it becomes ownedSince
  // for the staleness check in answer.
  const Time now = serverTime(*connection, window);
  XSetSelectionOwner(display, selection, window, now);
  // The owner is asked back from the server rather than assumed.
  const bool taken = !connection->lost() && XGetSelectionOwner(display, selection) == window;
  // When the selection was not taken, the server keeps whatever it offered before.
  if (taken) server->offer(std::move(*contents), now);
  std::lock_guard guard(lock);
  finished = generation;
  lastTaken = taken;
  owning = taken;
  changed.notify_all();
}

void SelectionOwner::run() {
  // A failure ends the offer as a lost server does, below.
  runThreadBody([this] { serve(); });
  // A connection whose server went away is closed by the thread that met
  // the loss: Xlib may leave its reading state to that thread.
  if (connection->lost()) {
    server.reset();
    connection.reset();
  }
  std::lock_guard guard(lock);
  // With running false, offer() refuses at once, and the notify releases callers already waiting.
  running = false;
  owning = false;
  changed.notify_all();
}

void SelectionOwner::serve() {
  Display* display = connection->display();
  for (;;) {
    {
      std::lock_guard guard(lock);
      if (stopping) break;
    }
    // Taking the selection comes first in each round, so a wake from offer() is acted on before
    // events are read.
    takeSelection();
    // XPending flushes the output buffer, so replies written by takeSelection and handle go out,
    // and it reads whatever the server has sent.
    while (!connection->lost() && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      server->handle(event);
    }
    if (connection->lost()) break;
    server->expire(Clock::now());
    {
      std::lock_guard guard(lock);
      // owning follows the server's contents, which a SelectionClear empties.
      owning = server->offering();
    }
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wakeRead, POLLIN, 0}};
    // Without a piecewise transfer to give up on, nothing is due until an event.
    ::poll(fds, 2, server->transferring() ? 1000 : -1);
    if (fds[1].revents != 0) {
      char drain[64];
      // Reading the pipe dry keeps an old wake from making the next poll return at once.
      while (::read(wakeRead, drain, sizeof drain) > 0) {
      }
    }
  }
}

}  // namespace hv::platform::x11
