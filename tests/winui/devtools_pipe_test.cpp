// The DevTools pipe against a stand-in browser made of two plain pipes:
// framing, answers, events, a browser that has gone.
#include <fcntl.h>
#include <unistd.h>

#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "browser/devtools_pipe.h"

namespace {

using nlohmann::json;

struct Browser {
  Browser() {
    EXPECT_EQ(::pipe2(toBrowser, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(fromBrowser, O_CLOEXEC), 0);
  }
  ~Browser() {
    for (int fd : {toBrowser[0], fromBrowser[1]})
      if (fd >= 0) ::close(fd);
  }
  void write(std::string const& bytes) const { ASSERT_EQ(::write(fromBrowser[1], bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  std::string readCommand() const {
    std::string text;
    char c;
    while (::read(toBrowser[0], &c, 1) == 1 && c != '\0') text.push_back(c);
    return text;
  }
  int toBrowser[2];
  int fromBrowser[2];
};

TEST(DevToolsPipeTest, AnswersAndEventsAcrossSplitReads) {
  Browser browser;
  browser::DevToolsPipe pipe(browser.toBrowser[1], browser.fromBrowser[0]);
  std::promise<std::string> event;
  pipe.onEvent([&](std::string const& method, json const& params, std::string const& session) {
    event.set_value(method + " " + params.dump() + " " + session);
  });
  pipe.start();
  std::promise<json> answer;
  ASSERT_TRUE(pipe.send("Page.navigate", {{"url", "x"}}, "S1", [&](json const& result, std::string const& error) {
    answer.set_value(error.empty() ? result : json(error));
  }));
  json const command = json::parse(browser.readCommand());
  EXPECT_EQ(command["method"], "Page.navigate");
  EXPECT_EQ(command["sessionId"], "S1");
  std::string const reply = R"({"id":)" + command["id"].dump() + R"(,"result":{"frameId":"F"}})";
  browser.write(reply.substr(0, 7));
  browser.write(reply.substr(7) + std::string(1, '\0') + R"({"method":"Page.loadEventFired","params":{"t":1},)");
  browser.write(std::string(R"("sessionId":"S1"})") + '\0');
  EXPECT_EQ(answer.get_future().get(), (json{{"frameId", "F"}}));
  EXPECT_EQ(event.get_future().get(), R"(Page.loadEventFired {"t":1} S1)");
  // The browser's end closes (as when it exits), so the reader can end.
  ::close(std::exchange(browser.fromBrowser[1], -1));
}

// Members of other types than the protocol's: each message is dropped or
// read as empty, and the reader goes on (an exception leaving its thread
// ended the program).
TEST(DevToolsPipeTest, MessagesOfTheWrongShapeLeaveTheReaderRunning) {
  Browser browser;
  browser::DevToolsPipe pipe(browser.toBrowser[1], browser.fromBrowser[0]);
  std::promise<std::string> last;
  std::vector<std::string> names;
  pipe.onEvent([&](std::string const& method, json const& params, std::string const&) {
    // As the meeting browser reads an event: by value(), which throws on a
    // member of another type.
    names.push_back(params.value("name", ""));
    if (method == "Last") last.set_value(params.dump());
  });
  pipe.start();
  std::vector<std::promise<std::string>> answers(3);
  for (auto& answer : answers)
    ASSERT_TRUE(pipe.send("Runtime.evaluate", json::object(), "S", [&answer](json const& result, std::string const& error) {
      answer.set_value(error + result.dump());
    }));
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(json::parse(browser.readCommand())["id"].get<std::int64_t>());
  std::string bytes;
  for (std::string const& message :
       {std::string(R"({"method":"Runtime.bindingCalled","params":"S"})"),
        std::string(R"({"method":"Runtime.bindingCalled","params":{"name":5}})"),
        R"({"id":)" + std::to_string(ids[0]) + R"(,"error":{"message":5}})",
        R"({"id":)" + std::to_string(ids[1]) + R"(,"error":"kötü"})",
        R"({"id":)" + std::to_string(ids[2]) + R"(,"result":[1,2]})",
        std::string(R"({"method":"Last","params":{"name":"son"}})")})
    bytes += message + std::string(1, '\0');
  browser.write(bytes);
  EXPECT_EQ(answers[0].get_future().get(), "error{}");
  EXPECT_EQ(answers[1].get_future().get(), "error{}");
  EXPECT_EQ(answers[2].get_future().get(), "{}");
  EXPECT_EQ(last.get_future().get(), R"({"name":"son"})");
  EXPECT_EQ(names, (std::vector<std::string>{"", "son"}));
  ::close(std::exchange(browser.fromBrowser[1], -1));
}

TEST(DevToolsPipeTest, ABrowserThatHasGoneFailsCommandsWithoutTakingTheProgram) {
  Browser browser;
  browser::DevToolsPipe pipe(browser.toBrowser[1], browser.fromBrowser[0]);
  std::promise<void> closed;
  pipe.onClosed([&] { closed.set_value(); });
  pipe.start();
  std::promise<std::string> waiting;
  ASSERT_TRUE(pipe.send("Runtime.enable", json::object(), "S", [&](json const&, std::string const& error) {
    waiting.set_value(error);
  }));
  // The browser stops reading: the write fails and SIGPIPE (which would end
  // the program) is not delivered.
  ::close(std::exchange(browser.toBrowser[0], -1));
  bool answered = false;
  EXPECT_FALSE(pipe.send("Page.enable", json::object(), "S", [&](json const&, std::string const&) { answered = true; }));
  EXPECT_FALSE(answered);
  // Then its end closes: what still waits fails, later commands too.
  ::close(std::exchange(browser.fromBrowser[1], -1));
  closed.get_future().get();
  EXPECT_EQ(waiting.get_future().get(), "closed");
  EXPECT_FALSE(pipe.send("Runtime.enable", json::object(), "S"));
  EXPECT_THROW(pipe.call("Runtime.enable", json::object(), "S", std::chrono::seconds(5)), std::runtime_error);
}

}  // namespace
