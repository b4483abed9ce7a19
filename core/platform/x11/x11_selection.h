#pragma once
// X selections: reading one from whichever client owns it, and owning one on
// a thread of our own that answers other clients until one of them takes the
// selection. Contents larger than one chunk travel in pieces (INCR), both ways.
#include <X11/Xlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/x11_connection.h"

namespace hv::platform::x11 {

// Contents above this many bytes go in pieces of this size.
inline constexpr std::size_t kSelectionChunk = 65536;

// A server timestamp for this window, which must select PropertyChangeMask;
// CurrentTime when the server does not answer in time.
Time serverTime(Connection& connection, Window window);

// The selection's content in target, read through connection on the calling
// thread; nothing when no client owns the selection, the owner refuses the
// target, or it stops answering for longer than patience.
std::optional<std::string> readSelection(Connection& connection, const std::string& selection,
                                         const std::string& target, std::chrono::milliseconds patience);

// Answers requests for the contents it was given (target name -> bytes) on
// behalf of one window; driven by whoever owns that window's connection.
class SelectionServer {
 public:
  SelectionServer(Connection& connection, Window window, Atom selection);
  void offer(std::map<std::string, std::string> contents, Time since);
  void clear();
  // Handles the event when it concerns this server; true when it did.
  bool handle(const XEvent& event);
  // Ends piecewise transfers whose requestor has stopped taking pieces.
  void expire(std::chrono::steady_clock::time_point now);
  bool offering() const { return !contents.empty(); }
  bool transferring() const { return !transfers.empty(); }

 private:
  struct Piecewise {
    Window requestor = None;
    Atom property = None;
    Atom type = None;
    std::shared_ptr<const std::string> data;
    std::size_t sent = 0;
    bool done = false;  // the closing empty piece went out
    std::chrono::steady_clock::time_point lastMove;
  };
  void answer(const XSelectionRequestEvent& request);
  bool store(Window requestor, Atom property, Atom target, const std::shared_ptr<const std::string>& data);
  void nextPiece(Piecewise& transfer);

  Connection& connection;
  Window window;
  Atom selection;
  Time ownedSince = CurrentTime;
  std::map<Atom, std::shared_ptr<const std::string>> contents;
  std::vector<Piecewise> transfers;
};

// Owns one selection of a display on a thread with its own connection and a
// hidden window.
class SelectionOwner {
 public:
  // Nothing when the display cannot be opened.
  static std::unique_ptr<SelectionOwner> start(const std::string& displayName, const std::string& selection);
  ~SelectionOwner();
  SelectionOwner(const SelectionOwner&) = delete;
  SelectionOwner& operator=(const SelectionOwner&) = delete;

  // Takes the selection with these contents; false when it could not be
  // taken in time or the display is gone.
  bool offer(std::map<std::string, std::string> contents, std::chrono::milliseconds timeout);
  // The display connection still works (the thread runs).
  bool alive() const;
  // This owner holds the selection now.
  bool owns() const;

 private:
  SelectionOwner(std::unique_ptr<Connection> connection, const std::string& selection);
  void run();
  // The loop of run(): answers requests for the selection until stopped.
  void serve();
  void wake();
  void takeSelection();

  std::unique_ptr<Connection> connection;
  Window window = None;
  Atom selection = None;
  std::unique_ptr<SelectionServer> server;
  int wakeRead = -1, wakeWrite = -1;

  mutable std::mutex lock;
  std::condition_variable changed;
  std::optional<std::map<std::string, std::string>> pending;  // handed over, not taken yet
  std::uint64_t requested = 0, finished = 0;                   // offers handed over and dealt with
  bool lastTaken = false;
  bool owning = false;
  bool running = true;
  bool stopping = false;
  std::thread thread;  // last: it starts once everything above exists
};

}  // namespace hv::platform::x11
