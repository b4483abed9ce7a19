// The back end's login page in the browser the program shows it in, as the
// program opens it: the fields a person sees while signing in, and the name
// field only once they choose to create an account.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "browser/browser_process.h"
#include "browser/devtools_pipe.h"
#include "cloud/account_requests.h"
#include "support/cloud_server.h"
#include "support/temp_folder.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The page in a headless browser that trusts the back end's key alone, as
// the program's login window does, driven over DevTools.
class LoginPage {
 public:
  explicit LoginPage(std::filesystem::path const& folder) {
    json const started = hv::accountCommand({{"action", "login-start"}});
    browser::LaunchOptions options;
    options.productFolder = folder;
    options.appUrl = started.value("url", "");
    options.trustedServerKey = started.value("serverKey", "");
    options.extraArguments = {"--headless"};
    process = std::make_unique<browser::BrowserProcess>(options);
    pipe = std::make_unique<browser::DevToolsPipe>(process->takeWriteFd(), process->takeReadFd());
    pipe->start();
    for (int i = 0; i < 600 && session.empty(); ++i) {
      for (auto const& target : pipe->call("Target.getTargets", json::object(), {}, 60s).value("targetInfos", json::array()))
        if (target.value("type", "") == "page" && target.value("url", "").find("/login.html") != std::string::npos)
          session = pipe->call("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}}, {}, 60s)
                        .value("sessionId", "");
      if (session.empty()) std::this_thread::sleep_for(100ms);
    }
  }
  ~LoginPage() {
    pipe->close();
    process->stop();
    pipe->join();
  }
  json evaluate(std::string const& expression) {
    json const reply = pipe->call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}}, session, 60s);
    return reply.value("result", json::object()).value("value", json());
  }
  // What a field's row shows: its display and its height on the page.
  json row(std::string const& id) {
    return evaluate("(() => { const e = document.getElementById('" + id +
                    "'); return {display: getComputedStyle(e).display, height: e.getBoundingClientRect().height}; })()");
  }
  // A press of the pointer at the middle of the element, as a person's click.
  void click(std::string const& id) {
    json const at = evaluate("(() => { const r = document.getElementById('" + id +
                             "').getBoundingClientRect(); return {x: r.x + r.width / 2, y: r.y + r.height / 2}; })()");
    for (char const* type : {"mousePressed", "mouseReleased"})
      pipe->call("Input.dispatchMouseEvent",
                 {{"type", type}, {"x", at["x"]}, {"y", at["y"]}, {"button", "left"}, {"clickCount", 1}}, session, 60s);
  }
  bool waitFor(std::string const& condition) {
    for (int i = 0; i < 600; ++i) {
      if (evaluate(condition) == json(true)) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  std::string session;

 private:
  std::unique_ptr<browser::BrowserProcess> process;
  std::unique_ptr<browser::DevToolsPipe> pipe;
};

TEST(LoginPage, TheNameFieldShowsOnlyWhileCreatingAnAccount) {
  // Before any thread starts: this process's own user folders and back end.
  hv::test::isolateUserFolders();
  hv::test::CloudServer::shared();
  auto const folder = hv::test::makeTempFolder("login-page");
  {
    LoginPage page(folder);
    ASSERT_FALSE(page.session.empty());
    ASSERT_TRUE(page.waitFor("!document.getElementById('signin').hidden"));
    // Signing in: e-mail and password, no name.
    EXPECT_EQ(page.row("nameRow"), (json{{"display", "none"}, {"height", 0}}));
    EXPECT_GT(page.row("email").value("height", 0.0), 0);
    EXPECT_GT(page.row("password").value("height", 0.0), 0);
    EXPECT_EQ(page.evaluate("document.getElementById('submit').textContent"), "Giriş yap");

    page.click("toggle");
    ASSERT_TRUE(page.waitFor("document.getElementById('submit').textContent === 'Hesap oluştur ve giriş yap'"));
    EXPECT_EQ(page.row("nameRow").value("display", ""), "block");
    EXPECT_GT(page.row("name").value("height", 0.0), 0);

    // Back to signing in: the name goes again.
    page.click("toggle");
    ASSERT_TRUE(page.waitFor("document.getElementById('submit').textContent === 'Giriş yap'"));
    EXPECT_EQ(page.row("nameRow"), (json{{"display", "none"}, {"height", 0}}));
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
