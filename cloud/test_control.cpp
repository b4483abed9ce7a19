/*
 * Test-only HTTP routes that queue canned faults, sleep, report and reset counters, mint or revoke
 * tokens, and move or freeze the clock. Faults added by /control/faults sit in faults_ under
 * mutex_; intercept takes the first one matching a request's path prefix and method, counts it
 * down and drops it at zero. The counters, identity and clock are references to objects the caller
 * owns, so tokens and clock changes made here act on the same state the rest of the server uses.
 */
#include "test_control.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "http_json.h"

namespace halvio_cloud {
namespace {

// {"pad":"xxx...x"} of exactly `size` bytes (at least 10).
std::string paddedJson(std::size_t size) {
  // The head is 8 bytes and the tail 2, so size 10 gives an empty pad and 262144 gives 262134 "x"
  // characters; size must be at least 10, which the route checks first.
  const std::string head = "{\"pad\":\"";
  const std::string tail = "\"}";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

}  // namespace

void TestControl::registerRoutes(Routes& server) {
  server.Post("/control/faults", [this](const httplib::Request& request, httplib::Response& response) {
    const auto body = jsonObjectBody(request);
    if (!body || !body->contains("prefix") || !(*body)["prefix"].is_string())
      return sendError(response, 400, "prefix required", "INVALID_ARGUMENT");
    Fault fault;
    // A member of the wrong type makes get or value throw, and the catch answers 400 with the
    // library's message.
    try {
      fault.prefix = (*body)["prefix"].get<std::string>();
      fault.method = body->value("method", std::string());
      fault.remaining = body->value("count", 1);
      fault.delayMs = body->value("delayMs", 0);
      if (body->contains("status")) fault.status = (*body)["status"].get<int>();
      if (body->contains("body")) fault.body = (*body)["body"].get<std::string>();
      // Assigned after "body", so "bodyBytes" wins when both are given.
      if (body->contains("bodyBytes")) {
        const auto size = (*body)["bodyBytes"].get<std::size_t>();
        if (size < 10) return sendError(response, 400, "bodyBytes below 10", "INVALID_ARGUMENT");
        fault.body = paddedJson(size);
      }
      // A body without a status is sent as 200; a status alone answers with headers and no body.
      if (fault.body && !fault.status) fault.status = 200;
      fault.contentType = body->value("contentType", fault.contentType);
      fault.chunked = body->value("chunked", false);
      if (body->contains("headers"))
        for (const auto& [name, value] : (*body)["headers"].items()) fault.headers.emplace(name, value.get<std::string>());
    } catch (const nlohmann::json::exception& error) {
      return sendError(response, 400, error.what(), "INVALID_ARGUMENT");
    }
    // Checked after parsing so every queued fault has remaining of at least 1, and intercept's
    // decrement reaches zero exactly once.
    if (fault.remaining < 1) return sendError(response, 400, "count below 1", "INVALID_ARGUMENT");
    std::lock_guard lock(mutex_);
    faults_.push_back(std::move(fault));
    sendJson(response, 200, nlohmann::json::object());
  });
  // A handler that takes its time, as a password hash on a busy machine does.
  server.Post("/control/sleep", [](const httplib::Request& request, httplib::Response& response) {
    const auto body = jsonObjectBody(request);
    // A missing or non-object body sleeps zero milliseconds.
    const auto ms = body ? body->value("ms", 0) : 0;
    if (ms < 0 || ms > 60000) return sendError(response, 400, "ms outside 0..60000", "INVALID_ARGUMENT");
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    sendJson(response, 200, nlohmann::json::object());
  });
  server.Get("/control/counters", [this](const httplib::Request&, httplib::Response& response) {
    sendJson(response, 200, counters_.snapshot());
  });
  server.Post("/control/reset", [this](const httplib::Request&, httplib::Response& response) {
    {
      std::lock_guard lock(mutex_);
      // Faults are cleared under the lock and counters reset after it is released, so the two
      // clears are not one step.
      faults_.clear();
    }
    counters_.reset();
    sendJson(response, 200, nlohmann::json::object());
  });
  server.Post("/control/customToken", [this](const httplib::Request& request, httplib::Response& response) {
    const auto body = jsonObjectBody(request);
    if (!body || !body->contains("uid") || !(*body)["uid"].is_string() || (*body)["uid"].get<std::string>().empty())
      return sendError(response, 400, "uid required", "INVALID_ARGUMENT");
    sendJson(response, 200, {{"token", identity_.mintCustomToken((*body)["uid"].get<std::string>())}});
  });
  server.Post("/control/revokeRefreshTokens", [this](const httplib::Request& request, httplib::Response& response) {
    const auto body = jsonObjectBody(request);
    if (!body || !body->contains("uid") || !(*body)["uid"].is_string())
      return sendError(response, 400, "uid required", "INVALID_ARGUMENT");
    identity_.revokeRefreshTokens((*body)["uid"].get<std::string>());
    sendJson(response, 200, nlohmann::json::object());
  });
  server.Post("/control/clock", [this](const httplib::Request& request, httplib::Response& response) {
    const auto body = jsonObjectBody(request);
    const bool advances = body && body->contains("advanceSeconds");
    const bool freezes = body && body->contains("frozen");
    if (!body || (!advances && !freezes) || (advances && !(*body)["advanceSeconds"].is_number_integer()) ||
        (freezes && !(*body)["frozen"].is_boolean()))
      return sendError(response, 400, "advanceSeconds or frozen required", "INVALID_ARGUMENT");
    // Both members may be given; freezing is applied before advancing.
    if (freezes) clock_.freeze((*body)["frozen"].get<bool>());
    if (advances) clock_.advance((*body)["advanceSeconds"].get<long long>());
    sendJson(response, 200, nlohmann::json::object());
  });
}

bool TestControl::intercept(const httplib::Request& request, httplib::Response& response) {
  Fault fault;
  {
    std::lock_guard lock(mutex_);
    // Faults are searched in the order they were added; an empty method matches every method.
    auto found = std::find_if(faults_.begin(), faults_.end(), [&](const Fault& f) {
      return request.path.starts_with(f.prefix) && (f.method.empty() || f.method == request.method);
    });
    if (found == faults_.end()) return false;
    // The fault is copied while locked so the delay and reply below run without holding mutex_.
    fault = *found;
    if (--found->remaining == 0) faults_.erase(found);
  }
  if (fault.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault.delayMs));
  // A fault with only a delay answers false, and the request goes on as usual after the wait.
  if (!fault.status) return false;
  response.status = *fault.status;
  for (const auto& [name, value] : fault.headers) response.set_header(name, value);
  // Without a body only the status and headers are set.
  if (!fault.body || fault.body->empty()) return true;
  if (!fault.chunked) {
    response.set_content(*fault.body, fault.contentType);
    return true;
  }
  // The provider can run after this call returns; shared ownership keeps the text alive for it.
  auto body = std::make_shared<std::string>(std::move(*fault.body));
  response.set_chunked_content_provider(fault.contentType, [body](std::size_t offset, httplib::DataSink& sink) {
    // A 40000-byte body goes out as 16384, 16384 and 7232 bytes, then done() when the offset
    // reaches the size.
    constexpr std::size_t piece = 16384;
    if (offset < body->size()) {
      sink.write(body->data() + offset, std::min(piece, body->size() - offset));
    } else {
      sink.done();
    }
    return true;
  });
  return true;
}

}  // namespace halvio_cloud
