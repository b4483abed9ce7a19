// Opening the login page: the opener started without a shell, the address one
// argument, and the outcome read from its exit within the wait.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "platform/open_url.h"
#include "support/temp_folder.h"

namespace {

using namespace std::chrono_literals;

// Each test gets a fresh temporary folder, removed again in TearDown.
class OpenUrlTest : public testing::Test {
 protected:
  void SetUp() override { folder_ = hv::test::makeTempFolder("halvio-open-url"); }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Writes a sh script and marks it owner-executable, so the opener under test can run it
  // directly.
  std::string script(const std::string& name, const std::string& body) {
    const auto path = folder_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0700);
    return path.string();
  }
  // Returns the whole "url" file, or an empty string when the opener wrote nothing.
  std::string received() {
    std::ifstream in(folder_ / "url");
    return {std::istreambuf_iterator<char>(in), {}};
  }

  std::filesystem::path folder_;
};

TEST_F(OpenUrlTest, AddressReachesTheOpenerAsOneArgumentUntouched) {
  // If a shell ever interpreted the address, $(touch pwned) would create "pwned" in the working
  // folder, which the last check looks for.
  const std::string url = "https://127.0.0.1:1/login.html#abc$(touch pwned);`id` 'x' \"y\" *";
  // Prints the first argument and the argument count. url + "|1" proves one argument, byte for
  // byte.
  const auto opener = script("opener", "printf '%s|%s' \"$1\" \"$#\" > '" + (folder_ / "url").string() + "'");
  EXPECT_TRUE(hv::platform::openUrlWith(opener, url, 5s));
  EXPECT_EQ(received(), url + "|1");
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST_F(OpenUrlTest, OutcomeFollowsTheOpenersExit) {
  // A failing exit, a missing file and an unknown program name each give false.
  EXPECT_FALSE(hv::platform::openUrlWith(script("fails", "exit 3"), "https://x/", 5s));
  EXPECT_FALSE(hv::platform::openUrlWith((folder_ / "missing").string(), "https://x/", 5s));
  EXPECT_FALSE(hv::platform::openUrlWith("halvio-no-such-opener", "https://x/", 5s));
  // Still running when the wait ends: a browser that stays open.
  const auto started = std::chrono::steady_clock::now();
  const auto pidFile = folder_ / "pid";
  // With a 200ms wait, an opener still running is success. The check below shows the call returned
  // long before sleep 30 ends.
  EXPECT_TRUE(hv::platform::openUrlWith(script("stays", "echo $$ > '" + pidFile.string() + "'; exec sleep 30"),
                                        "https://x/", 200ms));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  pid_t pid = 0;
  std::ifstream(pidFile) >> pid;
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGKILL);
}

TEST_F(OpenUrlTest, TheHookReplacesTheBrowser) {
  std::string seen;
  hv::platform::setUrlOpener([&](const std::string& url) {
    seen = url;
    return true;
  });
  EXPECT_TRUE(hv::platform::openUrl("https://127.0.0.1/login.html#n"));
  EXPECT_EQ(seen, "https://127.0.0.1/login.html#n");
  // An empty function clears the hook so later tests reach the real opener.
  hv::platform::setUrlOpener({});
}

}  // namespace
