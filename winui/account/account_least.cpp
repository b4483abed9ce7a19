// The least of the account lines the connection centre needs: whether a
// Google account is signed in (the core's "profile"), the account flyout
// with the web sign-in for the sign-in gates, and no update lock. The full
// account, support, notification and update features replace this file.
#include <chrono>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "common.h"
#include "main_window/main_window.h"
#include "shell/core_library.h"
#include "shell/jobs.h"

namespace nativeui {

namespace {

// Polls of one web sign-in, two seconds apart: ten minutes.
constexpr int kLoginPolls = 300;

// Marks the request as an account command, overwriting any "Kind" the caller set, and hands it to
// the core through the shared core library. A failure comes back as an exception, which every
// caller here catches and turns into error text.
nlohmann::json accountRequest(void* host, nlohmann::json request) {
  request["Kind"] = "account";
  return callCore(*coreLibrary, host, request, true, false);
}

// True only for an object reply holding a "profile" object whose "blocked" is not boolean true. A
// missing or non-boolean "blocked" still counts as signed in: {"profile":{"blocked":"yes"}} gives
// true, {"profile":{"blocked":true}} gives false.
bool profileSignedIn(nlohmann::json const& reply) {
  if (!reply.is_object()) return false;
  auto const profile = reply.find("profile");
  if (profile == reply.end() || !profile->is_object()) return false;
  auto const blocked = profile->find("blocked");
  return !(blocked != profile->end() && blocked->is_boolean() && blocked->get<bool>());
}

// Gives an empty string when the profile is missing or not an object, or when the key is missing
// or not a string.
std::u16string profileText(nlohmann::json const& state, char const* key) {
  auto const profile = state.find("profile");
  if (profile == state.end() || !profile->is_object()) return {};
  auto const value = profile->find(key);
  return value != profile->end() && value->is_string() ? fromUtf8(value->get<std::string>()) : std::u16string();
}

// Each call runs one job: it waits 2 s, polls once with the nonce, then on the UI thread either
// finishes, gives up, or calls itself with one poll fewer. A chain therefore makes at most `left`
// polls; with kLoginPolls of 300 that is about 600 s plus the time the requests take.
void pollLogin(Main* main, std::string nonce, int left) {
  void* host = main->hostHandle;
  runJob([main, host, nonce = std::move(nonce), left] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    nlohmann::json reply;
    std::string error;
    try {
      reply = accountRequest(host, {{"action", "login-poll"}, {"nonce", nonce}});
    } catch (std::exception const& e) {
      error = e.what();
    }
    main->dispatcher.TryEnqueue([main, nonce, left, reply = std::move(reply), error = std::move(error)] {
      // A reply from an older sign-in is dropped, as is one that arrives after the pending sign-in
      // was cleared. The chain that sent it then ends without a further poll.
      if (main->closing.load() || !main->loginPending || main->loginNonce != nonce) return;
      if (error.empty() && profileSignedIn(reply)) {
        main->loginPending = false;
        main->loginNonce.clear();
        main->accountState = reply;
        main->signedIn = true;
        main->accountStatus = u"Google hesabıyla giriş yapıldı.";
        main->applySignInState();
        return;
      }
      // Any error ends the sign-in at once. `left` of 1 means this reply was the last allowed
      // poll, so the attempt counts as timed out.
      if (!error.empty() || left <= 1) {
        main->loginPending = false;
        main->loginNonce.clear();
        main->accountStatus = error.empty() ? u"Google girişi zaman aşımına uğradı." : fromUtf8(error);
        main->applySignInState();
        return;
      }
      pollLogin(main, nonce, left - 1);
    });
  });
}

}  // namespace

// Both header buttons open the flyout in account mode. The first refresh and the 5 s timer wait
// for the root's Loaded event and never start in test mode. The last call sets the header text
// before any reply exists.
void initializeAccount(Main* main) {
  main->Account = findControl<ui::Button>(main->root, u"Account");
  main->AccountStatus = findControl<ui::TextBlock>(main->root, u"AccountStatus");
  auto gear = findControl<ui::Button>(main->root, u"AccountGear");
  main->Account.Click([main](auto&&, auto&&) { main->showAccount(false); });
  gear.Click([main](auto&&, auto&&) { main->showAccount(false); });

  main->accountTimer = main->dispatcher.CreateTimer();
  main->accountTimer.Interval(std::chrono::seconds(5));
  main->accountTimer.Tick([main](auto&&, auto&&) { main->refreshAccount(); });
  main->root.Loaded([main](auto&&, auto&&) {
    if (main->testMode || main->closing.load()) return;
    main->refreshAccount();
    main->accountTimer.Start();
  });
  // Stops the timer so no refresh is queued for a window that has closed.
  main->window.Closed([main](auto&&, auto&&) {
    main->accountTimer.Stop();
    if (main->accountFlyout) main->accountFlyout.Hide();
  });
  main->applySignInState();
}

void Main::applySignInState() {
  if (!AccountStatus) return;
  AccountStatus.Text(signedIn ? profileText(accountState, "email") : u"Google hesabıyla giriş yapın.");
}

// Skipped while another account request or a web sign-in runs. The busy flag set here and cleared
// on the UI thread keeps timer ticks from overlapping.
void Main::refreshAccount() {
  if (closing.load() || testMode || accountBusy || loginPending) return;
  accountBusy = true;
  void* host = hostHandle;
  runJob([this, host] {
    nlohmann::json reply;
    std::string error;
    try {
      reply = accountRequest(host, {{"action", "profile"}});
    } catch (std::exception const& e) {
      error = e.what();
    }
    dispatcher.TryEnqueue([this, reply = std::move(reply), error = std::move(error)] {
      if (closing.load()) return;
      accountBusy = false;
      if (error.empty()) {
        // A reply that is not an object is stored as an empty object, so profileText finds nothing
        // in it.
        accountState = reply.is_object() ? reply : nlohmann::json::object();
        signedIn = profileSignedIn(reply);
        accountError.clear();
      } else {
        signedIn = false;
        accountState = nlohmann::json::object();
        // The login-required text is the ordinary signed-out answer. It empties the state but
        // leaves accountError as it was. Any other error text is kept for display.
        if (error != "GOOGLE_LOGIN_REQUIRED") accountError = fromUtf8(error);
      }
      applySignInState();
    });
  });
}

// Builds a new flyout on each call and hides the previous one. The status line is inserted first
// so that it heads both the signed-in and the signed-out layouts.
void Main::showAccount(bool support) {
  if (closing.load()) return;
  supportMode = support;
  std::vector<ui::UIElement> lines;
  if (signedIn) {
    lines.push_back(makeText(profileText(accountState, "name"), 16, true, false));
    lines.push_back(makeText(profileText(accountState, "email"), 13, false, true));
  } else {
    lines.push_back(makeText(u"Google hesabınızla giriş yapın", 16, true, false));
    lines.push_back(makeText(u"Paylaşım ve bağlantı için giriş gerekir.", 13, false, true));
    accountActionButton = makeButton(u"Google ile giriş", true);
    accountActionButton.IsEnabled(!accountBusy && !loginPending);
    accountActionButton.Click([this](auto&&, auto&&) { loginAccount(); });
    lines.push_back(accountActionButton);
  }
  accountStatusText = makeText(accountStatus, 12, false, true);
  lines.insert(lines.begin(), accountStatusText);
  auto panel = makeStack(lines, false);
  panel.Width(320);
  if (accountFlyout) accountFlyout.Hide();
  accountFlyout = ui::Flyout();
  accountFlyout.Content(panel);
  accountFlyout.ShowAt(Account ? Account : root);
}

// The "login-start" reply must carry a string "nonce". If it lacks one, at() throws, and that
// error is reported like a failed request. On success the busy flag is cleared, but loginPending
// keeps refreshes and a second sign-in away until polling ends.
void Main::loginAccount() {
  if (closing.load() || accountBusy || loginPending) return;
  accountBusy = true;
  if (accountActionButton) accountActionButton.IsEnabled(false);
  void* host = hostHandle;
  runJob([this, host] {
    std::string nonce;
    std::string error;
    try {
      auto const reply = accountRequest(host, {{"action", "login-start"}});
      nonce = reply.at("nonce").get<std::string>();
    } catch (std::exception const& e) {
      error = e.what();
    }
    dispatcher.TryEnqueue([this, nonce = std::move(nonce), error = std::move(error)] {
      if (closing.load()) return;
      accountBusy = false;
      if (!error.empty()) {
        accountStatus = fromUtf8(error);
        if (accountStatusText) accountStatusText.Text(accountStatus);
        if (accountActionButton) accountActionButton.IsEnabled(true);
        return;
      }
      loginPending = true;
      loginNonce = nonce;
      accountStatus = u"Tarayıcıda Google girişini tamamlayın.";
      if (accountStatusText) accountStatusText.Text(accountStatus);
      pollLogin(this, nonce, kLoginPolls);
    });
  });
}

// These account, support and update entry points return without doing anything.
void Main::sendAccount(nlohmann::json) {}
void Main::showSupport() {}
void Main::renderSupport() {}
void Main::createSupportTicket() {}
void Main::showSupportTicket(nlohmann::json) {}

void Main::initializeUpdates() { Notifications = findControl<ui::Button>(root, u"Notifications"); }
void Main::checkUpdates(bool) {}
void Main::installUpdate() {}
// Always reports success.
bool Main::releaseUpdateLock() { return true; }
// Only sharing counts as a busy session.
bool Main::sessionBusy() { return sharing; }
void Main::showNotifications(ui::FrameworkElement) {}

}  // namespace nativeui
