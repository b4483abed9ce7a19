#include "browser/devtools_pipe.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <stdexcept>

namespace browser {

DevToolsPipe::DevToolsPipe(int writeFd, int readFd) : writeFd(writeFd), readFd(readFd) {}

DevToolsPipe::~DevToolsPipe() {
  close();
  join();
  if (readFd >= 0) ::close(readFd);
}

void DevToolsPipe::start() { reader = std::thread([this] { readLoop(); }); }

namespace {

// Writes all of text. A browser that has gone must not take the program
// with it: SIGPIPE is held back for this thread during the write and a
// signal it raised is taken before the mask is restored.
bool writeAll(int fd, std::string const& text) {
  sigset_t pipeSignal, previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  bool ok = true;
  bool broken = false;
  for (std::size_t written = 0; written < text.size();) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      broken = n < 0 && errno == EPIPE;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  if (broken && !sigismember(&previous, SIGPIPE)) {
    struct timespec now {};
    while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return ok;
}

}  // namespace

bool DevToolsPipe::send(std::string const& method, nlohmann::json params, std::string const& session,
                        Answer answer) {
  nlohmann::json message = {{"method", method}, {"params", std::move(params)}};
  if (!session.empty()) message["sessionId"] = session;
  std::int64_t id;
  bool hadAnswer;
  {
    std::lock_guard guard(lock);
    if (closed) return false;
    id = nextId++;
    hadAnswer = static_cast<bool>(answer);
    if (answer) pending.emplace(id, std::move(answer));
  }
  message["id"] = id;
  // The browser reads one message up to each NUL; dump never writes a NUL
  // inside (strings escape it).
  std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  text.push_back('\0');
  bool sent;
  {
    std::lock_guard guard(writeLock);
    sent = writeFd >= 0 && writeAll(writeFd, text);
  }
  if (!sent) {
    // The browser has gone. When the reader has already failed this
    // command, its answer has run: report it sent, so it runs only once.
    std::lock_guard guard(lock);
    if (hadAnswer && pending.erase(id) == 0) return true;
  }
  return sent;
}

nlohmann::json DevToolsPipe::call(std::string const& method, nlohmann::json params, std::string const& session,
                                  std::chrono::milliseconds timeout) {
  auto promise = std::make_shared<std::promise<nlohmann::json>>();
  auto future = promise->get_future();
  bool const sent = send(method, std::move(params), session, [promise](nlohmann::json const& result, std::string const& error) {
    if (error.empty())
      promise->set_value(result);
    else
      promise->set_exception(std::make_exception_ptr(std::runtime_error(error)));
  });
  if (!sent) throw std::runtime_error("closed");
  if (future.wait_for(timeout) != std::future_status::ready) throw std::runtime_error("timeout");
  return future.get();
}

void DevToolsPipe::close() {
  {
    std::lock_guard guard(lock);
    closed = true;
  }
  // Waits for a write in progress: kill the browser first when it may
  // have stopped reading.
  std::lock_guard guard(writeLock);
  if (writeFd >= 0) {
    ::close(writeFd);
    writeFd = -1;
  }
}

void DevToolsPipe::endFromReaderThread(std::unique_ptr<DevToolsPipe> pipe) {
  pipe->close();
  std::thread([pipe = pipe.release()] { delete pipe; }).detach();
}

void DevToolsPipe::join() {
  if (reader.joinable() && reader.get_id() != std::this_thread::get_id()) reader.join();
}

void DevToolsPipe::readLoop() {
  std::string buffer;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(readFd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::size_t scanFrom = buffer.size();
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (;;) {
      std::size_t end = buffer.find('\0', scanFrom);
      if (end == std::string::npos) break;
      dispatch(std::string_view(buffer).substr(start, end - start));
      start = end + 1;
      scanFrom = start;
    }
    buffer.erase(0, start);
  }
  {
    std::lock_guard guard(lock);
    closed = true;
  }
  failPending();
  if (closedHandler) closedHandler();
}

void DevToolsPipe::failPending() {
  std::map<std::int64_t, Answer> orphans;
  {
    std::lock_guard guard(lock);
    orphans.swap(pending);
  }
  for (auto& [id, answer] : orphans) answer(nlohmann::json::object(), "closed");
}

void DevToolsPipe::dispatch(std::string_view text) {
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object()) return;
  // A member of another type than the protocol's (value() throws on it)
  // ends the handling of that one message, never the reader: an exception
  // leaving its thread would end the program.
  try {
    auto id = message.find("id");
    if (id != message.end() && id->is_number_integer()) {
      Answer answer;
      {
        std::lock_guard guard(lock);
        auto found = pending.find(id->get<std::int64_t>());
        if (found == pending.end()) return;
        answer = std::move(found->second);
        pending.erase(found);
      }
      auto error = message.find("error");
      if (error != message.end()) {
        auto const text = error->is_object() ? error->find("message") : error->end();
        std::string reason = error->is_object() && text != error->end() && text->is_string() ? text->get<std::string>() : "";
        answer(nlohmann::json::object(), reason.empty() ? "error" : reason);
      } else {
        auto const result = message.find("result");
        answer(result != message.end() && result->is_object() ? *result : nlohmann::json::object(), {});
      }
      return;
    }
    auto method = message.find("method");
    if (method == message.end() || !method->is_string() || !eventHandler) return;
    std::string session;
    if (auto s = message.find("sessionId"); s != message.end() && s->is_string()) session = *s;
    auto const params = message.find("params");
    eventHandler(*method, params != message.end() && params->is_object() ? *params : nlohmann::json::object(), session);
  } catch (std::exception const&) {
  }
}

}  // namespace browser
