#pragma once
// The core library as the account tests see it: the program's binding
// (`coreLibrary`) points at a library whose every call the test answers from
// a script, and every host command is recorded. A script may hold a reply
// back until the test releases it, to catch a request in flight.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace accounttest {

class FakeCore {
 public:
  // Answers one host command: the reply object, {"Error": text} for a failure.
  using Script = std::function<nlohmann::json(nlohmann::json const& request)>;

  // Binds the program's `coreLibrary` to the fake library (once per process)
  // and resets script, records and holds.
  static FakeCore& install();

  void script(Script script);
  // Host commands of kind "account", in the order sent.
  std::vector<nlohmann::json> accountRequests();
  // Their "action" values.
  std::vector<std::string> actions();
  void clear();

  // While held, account requests wait inside the core until release(); with
  // `which`, only those it picks as they arrive. Each is answered as the
  // script stood when it arrived, as a core answers for the account signed
  // in when the request left.
  void hold(std::function<bool(nlohmann::json const& request)> which = {});
  void release();
  // Account requests waiting inside the core now.
  int waiting();

  // Called by the library's handler.
  nlohmann::json answer(std::string const& function, nlohmann::json const& request);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  Script script_;
  std::vector<nlohmann::json> requests_;
  bool held_ = false;
  std::function<bool(nlohmann::json const&)> which_;
  int waiting_ = 0;
};

}  // namespace accounttest
