// Google sign-in through the product's web login page: the start, the
// page shown in the program's own browser window when the default browser
// cannot show it, the polling of the nonce on a background job, the prompt
// shown when a gated area is touched while signed out, and the rule that
// keeps the sign-out away while something runs on the account.
#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "account/account.h"
#include "browser/login_window.h"
#include "common.h"
#include "shell/jobs.h"
#include "shell/user_folders.h"

namespace nativeui {

namespace {

std::atomic<long long> g_pollPauseMs{2000};

// How long the login page may take to load in the program's window before
// the sign-in is given up as unanswered.
constexpr std::chrono::seconds kPageLoadLimit{60};

// Why a sign-in ended before the login function handed out a token; read by
// the polling job, set on the UI thread.
enum class LoginEnd : int { none, windowClosed, pageSilent };

struct LoginAttempt {
  std::atomic<int> end{static_cast<int>(LoginEnd::none)};
};

// The sign-in under way (UI thread only): its address, the program's
// window showing it, what went wrong with that window.
struct LoginView {
  std::shared_ptr<LoginAttempt> attempt;
  std::shared_ptr<browser::LoginWindow> window;
  ui::DispatcherQueueTimer loadTimer{nullptr};
  std::u16string address;
  std::u16string problem;
};
LoginView g_login;

void endLoginView() {
  if (g_login.loadTimer) g_login.loadTimer.Stop();
  g_login.loadTimer = nullptr;
  if (g_login.window) g_login.window->close();
  g_login = LoginView{};
}

std::u16string endText(LoginEnd end) {
  if (end == LoginEnd::pageSilent) return u"Google giriş sayfası yanıt vermedi. Girişi yeniden deneyin.";
  return u"Giriş penceresi giriş tamamlanmadan kapandı. Girişi yeniden deneyin.";
}

// The polling job: at most kLoginPolls polls, each after the pause; stops at
// a failure, at a reply with "profile", when the window starts closing, or
// after the first poll that follows the end of the login window (the page
// may have completed just before the user closed it).
void pollLogin(AccountPanel* account, ui::DispatcherQueue queue, void* host, std::string nonce,
               std::shared_ptr<LoginAttempt> attempt) {
  nlohmann::json reply;
  bool failed = false;
  std::string message;
  LoginEnd ended = LoginEnd::none;
  for (int poll = 0; poll < kLoginPolls; ++poll) {
    if (poll > 0) {
      // Slices, so a closing window is not kept waiting for a whole pause.
      auto const until = std::chrono::steady_clock::now() + loginPollPause();
      while (!account->window().closing.load() && attempt->end.load() == static_cast<int>(LoginEnd::none) &&
             std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(50), until - std::chrono::steady_clock::now()));
    }
    if (account->window().closing.load()) break;
    auto const endBefore = static_cast<LoginEnd>(attempt->end.load());
    try {
      reply = accountCall(host, {{"action", "login-poll"}, {"nonce", nonce}});
    } catch (std::exception const& e) {
      failed = true;
      message = e.what();
      break;
    }
    if (reply.is_object() && reply.contains("profile")) break;
    if (endBefore != LoginEnd::none) {
      ended = endBefore;
      break;
    }
  }
  queue.TryEnqueue([account, reply = std::move(reply), failed, message = std::move(message), ended]() mutable {
    account->loginPending = false;
    account->loginNonce.clear();
    endLoginView();
    if (account->window().closing.load()) return;
    if (!failed && reply.is_object() && reply.contains("profile")) {
      bool const another = account->takeReply(std::move(reply));
      // Every place that shows the account shows it now, not at the next
      // refresh: the header, an account panel left open and the pages.
      account->showSignedInHeader();
      if (account->accountFlyout && account->accountFlyout.IsOpen()) account->show(account->supportMode);
      if (another) account->hooks().accountChanged();
      account->refresh();
      account->window().log(u"Google girişi tamamlandı.");
      return;
    }
    if (account->AccountStatus) account->AccountStatus.Text(u"Google hesabıyla giriş yapın.");
    if (account->accountFlyout && account->accountFlyout.IsOpen()) account->accountFlyout.Hide();
    showMessage(account->window().root, u"Google giriş hatası",
                failed                     ? fromUtf8(message)
                : ended != LoginEnd::none ? endText(ended)
                                          : std::u16string(u"Giriş süresi doldu. Yeniden deneyin."));
  });
}

// The login page in the program's own browser window. A window that cannot
// be opened leaves the address in the account panel, to be copied into
// another browser; the polling goes on for it.
void openLoginWindow(AccountPanel* account, std::string const& url, std::string const& serverKey) {
  browser::LaunchOptions options;
  if (auto base = findLocalAppDataFolder())
    options.productFolder = *base / "Halvio";
  else
    options.productFolder = std::filesystem::temp_directory_path();
  options.appUrl = url;
  options.trustedServerKey = serverKey;
  auto attempt = g_login.attempt;
  browser::LoginWindowHandlers handlers;
  handlers.loaded = [] {
    if (g_login.loadTimer) g_login.loadTimer.Stop();
  };
  handlers.gone = [attempt] {
    int expected = static_cast<int>(LoginEnd::none);
    attempt->end.compare_exchange_strong(expected, static_cast<int>(LoginEnd::windowClosed));
  };
  auto post = [queue = account->window().dispatcher](std::function<void()> call) { return queue.TryEnqueue(std::move(call)); };
  try {
    g_login.window = browser::LoginWindow::open(options, post, std::move(handlers));
  } catch (std::exception const&) {
    g_login.problem = u"Google giriş sayfası açılamadı. Giriş adresini kopyalayıp bir tarayıcıda açabilirsiniz.";
    account->show(false);
    return;
  }
  g_login.loadTimer = account->window().dispatcher.CreateTimer();
  g_login.loadTimer.Interval(kPageLoadLimit);
  g_login.loadTimer.Tick([attempt](auto&&, auto&&) {
    if (g_login.loadTimer) g_login.loadTimer.Stop();
    int expected = static_cast<int>(LoginEnd::none);
    attempt->end.compare_exchange_strong(expected, static_cast<int>(LoginEnd::pageSilent));
    if (g_login.window) g_login.window->close();
  });
  g_login.loadTimer.Start();
}

}  // namespace

void endSignInWindow() { endLoginView(); }
std::u16string const& loginAddress() { return g_login.address; }
std::u16string const& loginProblem() { return g_login.problem; }
pid_t loginWindowPid() { return g_login.window && !g_login.window->closed() ? g_login.window->pid() : -1; }

void setLoginPollPause(std::chrono::milliseconds pause) { g_pollPauseMs = pause.count(); }
std::chrono::milliseconds loginPollPause() { return std::chrono::milliseconds(g_pollPauseMs.load()); }

void AccountPanel::login() {
  if (window_.closing.load() || accountBusy || loginPending) return;
  accountBusy = true;
  if (accountFlyout) accountFlyout.Hide();
  if (AccountStatus) AccountStatus.Text(u"Google girişi bekleniyor…");
  runAccountRequest(window_, {{"action", "login-start"}}, [this](AccountOutcome outcome) {
    auto const& root = window_.root;
    accountBusy = false;
    if (window_.closing.load()) return;
    auto const& reply = outcome.reply;
    std::string nonce;
    if (!outcome.failed && reply.is_object() && reply.contains("nonce") && reply["nonce"].is_string())
      nonce = reply["nonce"].get<std::string>();
    if (outcome.failed || nonce.empty()) {
      showMessage(root, u"Google giriş hatası",
                  outcome.failed ? fromUtf8(outcome.message) : u"Google girişi başlatılamadı.");
      return;
    }
    endLoginView();
    g_login.attempt = std::make_shared<LoginAttempt>();
    try {
      runJob([this, queue = window_.dispatcher, host = window_.hostHandle.load(), nonce, attempt = g_login.attempt] {
        pollLogin(this, queue, host, nonce, attempt);
      });
    } catch (std::exception const& e) {
      g_login = LoginView{};
      showMessage(root, u"Google giriş hatası", fromUtf8(e.what()));
      return;
    }
    loginNonce = nonce;
    loginPending = true;
    std::string const url = reply.value("url", "");
    g_login.address = fromUtf8(url);
    if (!reply.value("opened", false) && !url.empty()) openLoginWindow(this, url, reply.value("serverKey", ""));
  });
}

ui::fire_and_forget AccountPanel::promptSignIn() {
  co_await showMessage(window_.root, u"Giriş gerekli", u"Lütfen Google ile giriş yapın.");
  if (window_.closing.load()) co_return;
  show(false);
}

}  // namespace nativeui
