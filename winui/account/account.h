#pragma once
// Shared by the account features of the main window (the refresh and the
// header, the sign-in, the flyout and its actions, the support centre): the
// request path, the program-wide references and the pieces two of them use.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "account/account_panel.h"
#include "ui/ui.h"

namespace nativeui {

// Polls of one web sign-in; with the pause between them about 170 s.
inline constexpr int kLoginPolls = 85;
// The pause between two polls (2 s); tests shorten it.
void setLoginPollPause(std::chrono::milliseconds pause);
std::chrono::milliseconds loginPollPause();

// The error text of every account call while nobody is signed in.
inline constexpr char kLoginRequired[] = "GOOGLE_LOGIN_REQUIRED";
inline constexpr char16_t kBusyText[] = u"İşlem sürüyor. Lütfen tamamlanmasını bekleyin.";
inline constexpr char16_t kFieldsRequired[] = u"Konu ve talep alanları gereklidir.";
inline constexpr char16_t kAwaitingReply[] = u"Destek ekibinin yanıtı bekleniyor.";

// The sign-in overlay over the connection cards (made by AccountPanel::attach),
// and the subject and message boxes of the last support-mode flyout.
extern ui::Border signInOverlay;
extern ui::TextBox supportSubjectBox;
extern ui::TextBox supportMessageBox;

// Sends {"Kind":"account", ...request} as a host command on the window's
// host; throws the core's error text. Any thread.
nlohmann::json accountCall(void* hostHandle, nlohmann::json request);

// The outcome of one account request, handed to the UI thread.
struct AccountOutcome {
  nlohmann::json reply;
  bool failed = false;
  std::string message;  // the error's text when failed
};
// Sends the request on a background job and runs `done` with the outcome on
// the window's UI thread (unless the queue has shut down).
void runAccountRequest(WindowContext& window, nlohmann::json request, std::function<void(AccountOutcome)> done);

// The "profile" object of an account state, or null when it has none.
nlohmann::json const* profileOf(nlohmann::json const& state);
// Signed in: a profile object whose "blocked" is not true.
bool profileSignedIn(nlohmann::json const& state);

// The sign-in under way: the login page's address (empty when none), why
// the program's window could not show it (empty when it could), and the
// pid of that window's browser (-1 when none is open).
std::u16string const& loginAddress();
std::u16string const& loginProblem();
pid_t loginWindowPid();
// Closes the program's login window, if open (the main window closes).
void endSignInWindow();


// The support centre's summary card and state badge.
ui::Border supportStatusCard(std::u16string_view title, char16_t glyph, ui::TextBlock& count, ui::Color colour);
ui::Border ticketStatusBadge(std::string const& effectiveState);

}  // namespace nativeui
