// Google sign-in through the product's web login page: the start, the
// polling of the nonce on a background job, the prompt shown when a gated
// area is touched while signed out, and the rule that keeps the sign-out
// away while something runs on the account.
#include <atomic>
#include <thread>

#include "account/account.h"
#include "common.h"
#include "notifications.h"
#include "shell/jobs.h"

#if __has_include("viewer/viewer.h")
#include "viewer/viewer.h"
#define HALVIO_HAS_VIEWER 1
#endif

namespace nativeui {

namespace {

std::atomic<long long> g_pollPauseMs{2000};

// The polling job: at most kLoginPolls polls, each after the pause; stops at
// a failure, at a reply with "profile", or when the window starts closing.
void pollLogin(Main* main, ui::DispatcherQueue queue, void* host, std::string nonce) {
  nlohmann::json reply;
  bool failed = false;
  std::string message;
  for (int poll = 0; poll < kLoginPolls; ++poll) {
    if (poll > 0) {
      // Slices, so a closing window is not kept waiting for a whole pause.
      auto const until = std::chrono::steady_clock::now() + loginPollPause();
      while (!main->closing.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(50), until - std::chrono::steady_clock::now()));
    }
    if (main->closing.load()) break;
    try {
      reply = accountCall(host, {{"action", "login-poll"}, {"nonce", nonce}});
    } catch (std::exception const& e) {
      failed = true;
      message = e.what();
      break;
    }
    if (reply.is_object() && reply.contains("profile")) break;
  }
  queue.TryEnqueue([main, reply = std::move(reply), failed, message = std::move(message)]() mutable {
    main->loginPending = false;
    main->loginNonce.clear();
    if (main->closing.load()) return;
    if (!failed && reply.is_object() && reply.contains("profile")) {
      chimeNewMessages(main, reply);
      main->accountState = std::move(reply);
      main->signedIn = profileSignedIn(main->accountState);
      main->applySignInState();
      main->refreshAccount();
      main->log(u"Google girişi tamamlandı.");
      return;
    }
    if (main->AccountStatus) main->AccountStatus.Text(u"Google hesabıyla giriş yapın.");
    showMessage(main->root, u"Google giriş hatası",
                failed ? fromUtf8(message) : std::u16string(u"Giriş süresi doldu. Yeniden deneyin."));
  });
}

}  // namespace

void setLoginPollPause(std::chrono::milliseconds pause) { g_pollPauseMs = pause.count(); }
std::chrono::milliseconds loginPollPause() { return std::chrono::milliseconds(g_pollPauseMs.load()); }

void Main::loginAccount() {
  if (closing.load() || accountBusy || loginPending) return;
  accountBusy = true;
  if (accountFlyout) accountFlyout.Hide();
  if (AccountStatus) AccountStatus.Text(u"Google girişi bekleniyor…");
  runAccountRequest(this, {{"action", "login-start"}}, [this](AccountOutcome outcome) {
    accountBusy = false;
    if (closing.load()) return;
    auto const& reply = outcome.reply;
    std::string nonce;
    if (!outcome.failed && reply.is_object() && reply.contains("nonce") && reply["nonce"].is_string())
      nonce = reply["nonce"].get<std::string>();
    if (outcome.failed || nonce.empty()) {
      showMessage(root, u"Google giriş hatası",
                  outcome.failed ? fromUtf8(outcome.message) : u"Google girişi başlatılamadı.");
      return;
    }
    try {
      runJob([this, queue = dispatcher, host = hostHandle, nonce] { pollLogin(this, queue, host, nonce); });
    } catch (std::exception const& e) {
      showMessage(root, u"Google giriş hatası", fromUtf8(e.what()));
      return;
    }
    loginNonce = nonce;
    loginPending = true;
  });
}

ui::fire_and_forget promptSignIn(Main* main) {
  co_await showMessage(main->root, u"Giriş gerekli", u"Lütfen Google ile giriş yapın.");
  if (main->closing.load()) co_return;
  main->showAccount(false);
}

bool anySessionOpen(Main* main) {
#ifdef HALVIO_HAS_VIEWER
  for (auto const& session : main->viewers)
    if (session && session->connection && !session->closing.load()) return true;
#else
  (void)main;
#endif
  return false;
}

bool signOutBusy(Main* main) { return main->sharing || anyMeetingInCall() || anySessionOpen(main); }

}  // namespace nativeui
