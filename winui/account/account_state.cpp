// The account state of the main window: the periodic "profile" refresh, the
// header that shows it, the sign-in gates over the connection cards, and the
// wiring of the account controls.
#include <cmath>
#include <string>

#include "account/account.h"
#include "common.h"
#include "shell/core_library.h"
#include "shell/jobs.h"

namespace nativeui {

ui::Border signInOverlay{nullptr};

nlohmann::json accountCall(void* hostHandle, nlohmann::json request) {
  request["Kind"] = "account";
  return callCore(*coreLibrary, hostHandle, request, true, false);
}

void runAccountRequest(WindowContext& window, nlohmann::json request, std::function<void(AccountOutcome)> done) {
  auto queue = window.dispatcher;
  void* host = window.hostHandle;
  try {
    runJob([queue, host, request = std::move(request), done] {
      AccountOutcome outcome;
      try {
        outcome.reply = accountCall(host, request);
      } catch (std::exception const& e) {
        outcome.failed = true;
        outcome.message = e.what();
      }
      queue.TryEnqueue([done, outcome = std::move(outcome)]() mutable { done(std::move(outcome)); });
    });
  } catch (std::exception const& e) {
    // No thread for the job: the request fails at once, so the busy flag
    // that its caller set is cleared again.
    done({nlohmann::json(), true, e.what()});
  }
}

nlohmann::json const* profileOf(nlohmann::json const& state) {
  if (!state.is_object()) return nullptr;
  auto const found = state.find("profile");
  return found != state.end() && found->is_object() ? &*found : nullptr;
}

bool profileSignedIn(nlohmann::json const& state) {
  auto const* profile = profileOf(state);
  if (!profile) return false;
  auto const blocked = profile->find("blocked");
  return !(blocked != profile->end() && blocked->is_boolean() && blocked->get<bool>());
}

namespace {

std::u16string profileText(nlohmann::json const& state, char const* key) {
  auto const* profile = profileOf(state);
  if (!profile) return {};
  auto const value = profile->find(key);
  return value != profile->end() && value->is_string() ? fromUtf8(value->get_ref<std::string const&>())
                                                        : std::u16string();
}

// Whose the state is: empty for nobody. The e-mail address names a Google
// account.
std::string accountKey(nlohmann::json const& state) {
  auto const* profile = profileOf(state);
  if (!profile) return {};
  auto const email = profile->find("email");
  return "profile:" + (email != profile->end() && email->is_string() ? email->get<std::string>() : std::string());
}

// The refresh's UI step.
void refreshed(AccountPanel* account, nlohmann::json reply, bool failed, std::string const& message) {
  account->accountBusy = false;
  if (account->window().closing.load()) return;
  if (!failed) {
    account->accountError.clear();
    bool const another = account->takeReply(std::move(reply));
    if (profileOf(account->accountState)) {
      account->showSignedInHeader();
    } else {
      account->showSignedOutHeader();
    }
    // What showed the account before goes first; then the pages take the
    // new state.
    if (another) account->hooks().accountChanged();
    account->hooks().refreshed();
    return;
  }
  if (message.find(kLoginRequired) != std::string::npos) {
    account->showSignedOut();
    return;
  }
  account->accountError = fromUtf8(message);
  account->window().log(account->accountError);
  // Before any profile came, the window still shows its first, signed-out
  // look; but a stored sign-in is still good when only the service is out of
  // reach, so it is not shown as signed out.
  if (!profileOf(account->accountState)) {
    account->unreached = true;
    account->hooks().signInChanged();
    account->showUnreachedHeader();
  }
}

}  // namespace

bool AccountPanel::takeState(nlohmann::json state) {
  std::string const before = accountKey(accountState);
  accountState = std::move(state);
  if (accountKey(accountState) == before) return false;
  ++accountGeneration;
  // A ticket typed for the account that left is not offered to the next.
  supportDraft = {};
  return true;
}

bool AccountPanel::takeReply(nlohmann::json reply) {
  unreached = false;
  hooks_.arriving(reply);
  bool const another = takeState(reply.is_object() ? std::move(reply) : nlohmann::json::object());
  // Without a profile object nobody is signed in, whatever else came.
  signedIn = profileSignedIn(accountState);
  hooks_.signInChanged();
  return another;
}

void AccountPanel::showSignedOut() {
  signedIn = false;
  unreached = false;
  hooks_.signInChanged();
  bool const another = takeState(nlohmann::json::object());
  showSignedOutHeader();
  hooks_.cleared();
  if (!another) return;
  // An account panel left open offers the sign-in instead of the account.
  if (accountFlyout && accountFlyout.IsOpen()) show(supportMode);
  hooks_.accountChanged();
}

void AccountPanel::showSignedInHeader() {
  auto const& root = window_.root;
  auto const& state = accountState;
  auto const* profile = profileOf(state);
  bool const blocked = profile && !profileSignedIn(state);
  if (Account) {
    Account.Visibility(ui::Visibility::Collapsed);
    Account.Content(ui::box_value(u"Hesabım"));
  }
  findControl<ui::Button>(root, u"AccountGear").Visibility(ui::Visibility::Visible);
  if (AccountStatus) {
    AccountStatus.Visibility(ui::Visibility::Collapsed);
    AccountStatus.Text(profileText(state, "email"));
  }
  auto const name = profileText(state, "name");
  findControl<ui::TextBlock>(root, u"SignedInName").Text(name);
  auto avatar = findControl<ui::PersonPicture>(root, u"SignedInAvatar");
  avatar.DisplayName(name);
  setAvatar(avatar, toUtf8(profileText(state, "photoURL")));
  auto presence = findControl<ui::TextBlock>(root, u"SignedInPresence");
  presence.Text(blocked ? u"Hesap engellendi" : u"● Çevrimiçi");
  presence.Foreground(ui::SolidColorBrush(blocked ? argb(0xFFFF9AAA) : argb(0xFF42D092)));
}

void AccountPanel::showSignedOutHeader() {
  showSignInColumn(u"Google ile giriş", u"Google hesabıyla giriş yapın.", u"Giriş yapılmadı");
  // As the window first draws it: no initials or picture of the account that
  // left.
  auto avatar = findControl<ui::PersonPicture>(window_.root, u"SignedInAvatar");
  avatar.DisplayName(u"Hesabınız");
  setAvatar(avatar, {});
}

void AccountPanel::showUnreachedHeader() { showSignInColumn(u"Hesabım", accountError, u"Profil güncel değil"); }

void AccountPanel::showSignInColumn(ui::hstring const& button, ui::hstring const& status,
                                    ui::hstring const& presenceText) {
  auto const& root = window_.root;
  if (Account) {
    Account.Visibility(ui::Visibility::Visible);
    Account.Content(ui::box_value(button));
  }
  findControl<ui::Button>(root, u"AccountGear").Visibility(ui::Visibility::Collapsed);
  if (AccountStatus) {
    AccountStatus.Visibility(ui::Visibility::Visible);
    AccountStatus.Text(status);
  }
  findControl<ui::TextBlock>(root, u"SignedInName").Text(u"Hesabınız");
  // No signed-in green.
  auto presence = findControl<ui::TextBlock>(root, u"SignedInPresence");
  presence.Text(presenceText);
  presence.Foreground(ui::SolidColorBrush(argb(0xFFA6B2CA)));
}

void AccountPanel::refresh() {
  if (window_.closing.load() || window_.testMode || accountBusy || loginPending) return;
  accountBusy = true;
  runAccountRequest(window_, {{"action", "profile"}}, [this](AccountOutcome outcome) {
    refreshed(this, std::move(outcome.reply), outcome.failed, outcome.message);
  });
}

namespace {

// The banner lies over the top of the cards; the cards of the first row move
// down by its height, so it hides no part of a card.
void makeRoomForSignIn(WindowContext& window) {
  if (!signInOverlay || window.closing.load()) return;
  auto cards = findControl<ui::Grid>(window.root, u"Cards");
  double const room =
      signInOverlay.Visibility() == ui::Visibility::Visible ? std::ceil(signInOverlay.ActualHeight()) : 0.0;
  for (auto const& child : cards.Children()) {
    if (child == signInOverlay) continue;
    auto const card = child.try_as<ui::FrameworkElement>();
    if (!card) continue;
    ui::Thickness const margin{0, ui::Grid::GetRow(card) == 0 ? room : 0.0, 0, 0};
    if (card.Margin() != margin) card.Margin(margin);
  }
}

}  // namespace

bool AccountPanel::applyGate() {
  if (window_.closing.load() || !signInOverlay) return false;
  bool const open = signedIn || window_.testMode;
  auto cards = findControl<ui::Grid>(window_.root, u"Cards");
  for (auto const& child : cards.Children()) {
    if (child == signInOverlay) continue;
    child.Opacity(open ? 1.0 : 0.45);
    setEnabledDeep(child, open);
  }
  signInOverlay.Visibility(open ? ui::Visibility::Collapsed : ui::Visibility::Visible);
  if (overlayTitle_) {
    overlayTitle_.Text(unreached ? u"Profil güncel değil" : u"Google girişi gerekli");
    overlayText_.Text(unreached ? accountError : u"Bağlanmak ve paylaşmak için Google hesabınızla giriş yapın.");
    overlaySignIn_.Visibility(unreached ? ui::Visibility::Collapsed : ui::Visibility::Visible);
  }
  makeRoomForSignIn(window_);
  return open;
}

void AccountPanel::attach() {
  auto const& root = window_.root;
  auto cards = findControl<ui::Grid>(root, u"Cards");
  auto signIn = makeButton(u"Google ile giriş", true);
  auto overlay = ui::Border();
  overlay.Background(ui::SolidColorBrush(argb(0xF5111A28)));
  overlay.Padding(ui::Thickness{24, 0, 0, 0});
  overlay.VerticalAlignment(ui::VerticalAlignment::Top);
  ui::Grid::SetRowSpan(overlay, 2);
  ui::Grid::SetColumnSpan(overlay, 2);
  overlayTitle_ = makeText(u"Google girişi gerekli", 20, true, false);
  overlayText_ = makeText(u"Bağlanmak ve paylaşmak için Google hesabınızla giriş yapın.", 14, false, false);
  overlaySignIn_ = signIn;
  overlay.Child(makeStack({overlayTitle_, overlayText_, signIn}, false));
  signInOverlay = overlay;
  overlay.SizeChanged([this](auto&&, auto&&) { guarded([&] { makeRoomForSignIn(window_); }); });
  cards.SizeChanged([this](auto&&, auto&&) { guarded([&] { makeRoomForSignIn(window_); }); });
  overlay.Tapped([this](auto&&, auto&&) {
    window_.whenHostReady([this] {
      if (unreached) {
        show(false);
      } else {
        promptSignIn();
      }
    });
  });
  signIn.Tapped([](auto&&, ui::TappedRoutedEventArgs const& e) { e.Handled(true); });
  signIn.Click([this](auto&&, auto&&) { window_.whenHostReady([this] { login(); }); });
  cards.Children().Append(overlay);

  hooks_.signInChanged();

  Account = findControl<ui::Button>(root, u"Account");
  AccountStatus = findControl<ui::TextBlock>(root, u"AccountStatus");
  findControl<ui::Button>(root, u"AccountGear").Click([this](auto&&, auto&&) {
    window_.whenHostReady([this] { show(false); });
  });
  Account.Click([this](auto&&, auto&&) { window_.whenHostReady([this] { show(false); }); });

  accountTimer = window_.dispatcher.CreateTimer();
  accountTimer.Interval(std::chrono::seconds(5));
  accountTimer.Tick([this](auto&&, auto&&) { refresh(); });

  if (!window_.testMode) {
    root.Loaded([this](auto&&, auto&&) {
      hooks_.signInChanged();
      window_.whenHostReady([this] {
        refresh();
        if (!window_.closing.load()) accountTimer.Start();
      });
    });
  }
  window_.window.Closed([this](auto&&, auto&&) {
    accountTimer.Stop();
    if (accountFlyout) accountFlyout.Hide();
    endSignInWindow();
  });
}

}  // namespace nativeui
