#pragma once
// One DevTools protocol connection to a browser over a pair of pipes: JSON
// messages separated by NUL bytes, commands numbered by us, answers matched
// by number. A reader thread of its own parses what the browser writes and
// calls the answer callbacks and the event handler on that thread.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace browser {

class DevToolsPipe {
 public:
  // An answer: the "result" object, or the protocol error's message.
  using Answer = std::function<void(nlohmann::json const& result, std::string const& error)>;
  // An event: method, params and the session it belongs to ("" = browser).
  using Event = std::function<void(std::string const& method, nlohmann::json const& params,
                                   std::string const& session)>;

  // Takes ownership of both descriptors. Handlers are set before start().
  DevToolsPipe(int writeFd, int readFd);
  ~DevToolsPipe();
  DevToolsPipe(DevToolsPipe const&) = delete;
  DevToolsPipe& operator=(DevToolsPipe const&) = delete;

  void onEvent(Event handler) { eventHandler = std::move(handler); }
  // Called once on the reader thread when the browser's end closes; every
  // command still waiting gets the error "closed" first.
  void onClosed(std::function<void()> handler) { closedHandler = std::move(handler); }
  void start();

  // Sends one command; answer (may be empty) runs on the reader thread.
  // Returns false when the pipe is already closed (answer not called).
  bool send(std::string const& method, nlohmann::json params, std::string const& session = {},
            Answer answer = {});
  // Sends and waits up to timeout for the answer; throws std::runtime_error
  // with the protocol error, "closed" or "timeout".
  nlohmann::json call(std::string const& method, nlohmann::json params, std::string const& session,
                      std::chrono::milliseconds timeout);

  // Closes our writing end (the browser sees end of input); later sends
  // fail. Safe to call more than once, from any thread.
  void close();
  // Waits for the reader to see the browser's end close (the browser and
  // every process holding its end have exited). Never from a handler.
  void join();
  bool onReaderThread() const { return reader.get_id() == std::this_thread::get_id(); }
  // The reader cannot join itself: when the last owner lets go on the
  // reader thread, the pipe is closed here and deleted on a thread of its
  // own, which waits for the reader to return.
  static void endFromReaderThread(std::unique_ptr<DevToolsPipe> pipe);

 private:
  void readLoop();
  void dispatch(std::string_view text);
  void failPending();

  int writeFd;
  int readFd;
  std::thread reader;
  std::mutex lock;       // guards nextId, pending, closed
  std::mutex writeLock;  // guards writeFd and writing
  std::int64_t nextId = 1;
  std::map<std::int64_t, Answer> pending;
  bool closed = false;
  Event eventHandler;
  std::function<void()> closedHandler;
};

}  // namespace browser
