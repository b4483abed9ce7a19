// The account state of the main window: the periodic "profile" refresh, the
// header that shows it, the sign-in gates over the connection cards, and the
// wiring of the account controls.
#include <cmath>
#include <string>

#include "account/account.h"
#include "common.h"
#include "notifications.h"
#include "notifications/bell.h"
#include "shell/core_library.h"
#include "shell/jobs.h"

namespace nativeui {

ui::Border signInOverlay{nullptr};

nlohmann::json accountCall(void* hostHandle, nlohmann::json request) {
  request["Kind"] = "account";
  return callCore(*coreLibrary, hostHandle, request, true, false);
}

void runAccountRequest(Main* main, nlohmann::json request, std::function<void(AccountOutcome)> done) {
  auto queue = main->dispatcher;
  void* host = main->hostHandle;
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

// The refresh's UI step.
void refreshed(Main* main, nlohmann::json reply, bool failed, std::string const& message) {
  main->accountBusy = false;
  if (main->closing.load()) return;
  if (!failed) {
    main->accountError.clear();
    chimeNewMessages(main, reply);
    main->accountState = reply.is_object() ? std::move(reply) : nlohmann::json::object();
    // Without a profile object nobody is signed in, whatever else came.
    main->signedIn = profileSignedIn(main->accountState);
    main->applySignInState();
    if (profileOf(main->accountState)) {
      showSignedInHeader(main);
    } else {
      showSignedOutHeader(main);
    }
    showBells(main);
    if (main->supportPage && main->supportPage.Visibility() == ui::Visibility::Visible) main->renderSupport();
    presentMeetingInvite(main, main->accountState);
    return;
  }
  if (message.find(kLoginRequired) != std::string::npos) {
    main->signedIn = false;
    main->applySignInState();
    main->accountState = nlohmann::json::object();
    showSignedOutHeader(main);
    showBells(main);
    return;
  }
  main->accountError = fromUtf8(message);
  main->log(main->accountError);
}

}  // namespace

void showSignedInHeader(Main* main) {
  auto const& state = main->accountState;
  auto const* profile = profileOf(state);
  bool const blocked = profile && !profileSignedIn(state);
  if (main->Account) {
    main->Account.Visibility(ui::Visibility::Collapsed);
    main->Account.Content(ui::box_value(u"Hesabım"));
  }
  findControl<ui::Button>(main->root, u"AccountGear").Visibility(ui::Visibility::Visible);
  if (main->AccountStatus) {
    main->AccountStatus.Visibility(ui::Visibility::Collapsed);
    main->AccountStatus.Text(profileText(state, "email"));
  }
  auto const name = profileText(state, "name");
  findControl<ui::TextBlock>(main->root, u"SignedInName").Text(name);
  auto avatar = findControl<ui::PersonPicture>(main->root, u"SignedInAvatar");
  avatar.DisplayName(name);
  setAvatar(avatar, toUtf8(profileText(state, "photoURL")));
  auto presence = findControl<ui::TextBlock>(main->root, u"SignedInPresence");
  presence.Text(blocked ? u"Hesap engellendi" : u"● Çevrimiçi");
  presence.Foreground(ui::SolidColorBrush(blocked ? argb(0xFFFF9AAA) : argb(0xFF42D092)));
}

void showSignedOutHeader(Main* main) {
  if (main->Account) {
    main->Account.Visibility(ui::Visibility::Visible);
    main->Account.Content(ui::box_value(u"Google ile giriş"));
  }
  findControl<ui::Button>(main->root, u"AccountGear").Visibility(ui::Visibility::Collapsed);
  if (main->AccountStatus) {
    main->AccountStatus.Visibility(ui::Visibility::Visible);
    main->AccountStatus.Text(u"Google hesabıyla giriş yapın.");
  }
  findControl<ui::TextBlock>(main->root, u"SignedInName").Text(u"Hesabınız");
  // As the window first draws it: no initials or picture of the account that
  // left, and no signed-in green.
  auto avatar = findControl<ui::PersonPicture>(main->root, u"SignedInAvatar");
  avatar.DisplayName(u"Hesabınız");
  setAvatar(avatar, {});
  auto presence = findControl<ui::TextBlock>(main->root, u"SignedInPresence");
  presence.Text(u"Giriş yapılmadı");
  presence.Foreground(ui::SolidColorBrush(argb(0xFFA6B2CA)));
}

void Main::refreshAccount() {
  if (closing.load() || testMode || accountBusy || loginPending) return;
  accountBusy = true;
  runAccountRequest(this, {{"action", "profile"}}, [this](AccountOutcome outcome) {
    refreshed(this, std::move(outcome.reply), outcome.failed, outcome.message);
  });
}

namespace {

// The banner lies over the top of the cards; the cards of the first row move
// down by its height, so it hides no part of a card.
void makeRoomForSignIn(Main* main) {
  if (!signInOverlay || main->closing.load()) return;
  auto cards = findControl<ui::Grid>(main->root, u"Cards");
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

void Main::applySignInState() {
  if (closing.load() || !signInOverlay) return;
  bool const open = signedIn || testMode;
  auto cards = findControl<ui::Grid>(root, u"Cards");
  for (auto const& child : cards.Children()) {
    if (child == signInOverlay) continue;
    child.Opacity(open ? 1.0 : 0.45);
    setEnabledDeep(child, open);
  }
  signInOverlay.Visibility(open ? ui::Visibility::Collapsed : ui::Visibility::Visible);
  makeRoomForSignIn(this);
  if (!open) return;
  refreshStatus();
  bool const enabled = !sharingCard.toggleBusy && !updateLocked;
  for (auto* button : {&sharingCard.Share, &sharingCard.Copy, &sharingCard.Renew})
    if (*button) button->IsEnabled(enabled);
  if (Connect) Connect.IsEnabled(enabled && !(Connecting && Connecting.Visibility() == ui::Visibility::Visible));
}

void initializeAccount(Main* main) {
  findControl<ui::Button>(main->root, u"Contacts").Click([main](auto&&, auto&&) {
    main->openMeetingPage(u"contacts");
  });
  findControl<ui::Button>(main->root, u"Messenger").Click([main](auto&&, auto&&) {
    main->openMeetingPage(u"messenger");
  });

  auto cards = findControl<ui::Grid>(main->root, u"Cards");
  auto signIn = makeButton(u"Google ile giriş", true);
  auto overlay = ui::Border();
  overlay.Background(ui::SolidColorBrush(argb(0xF5111A28)));
  overlay.Padding(ui::Thickness{24, 0, 0, 0});
  overlay.VerticalAlignment(ui::VerticalAlignment::Top);
  ui::Grid::SetRowSpan(overlay, 2);
  ui::Grid::SetColumnSpan(overlay, 2);
  overlay.Child(makeStack({makeText(u"Google girişi gerekli", 20, true, false),
                           makeText(u"Bağlanmak ve paylaşmak için Google hesabınızla giriş yapın.", 14, false, false),
                           signIn},
                          false));
  signInOverlay = overlay;
  overlay.SizeChanged([main](auto&&, auto&&) { guarded([&] { makeRoomForSignIn(main); }); });
  cards.SizeChanged([main](auto&&, auto&&) { guarded([&] { makeRoomForSignIn(main); }); });
  overlay.Tapped([main](auto&&, auto&&) { promptSignIn(main); });
  signIn.Tapped([](auto&&, ui::TappedRoutedEventArgs const& e) { e.Handled(true); });
  signIn.Click([main](auto&&, auto&&) { main->loginAccount(); });
  cards.Children().Append(overlay);

  main->applySignInState();

  findControl<ui::Button>(main->root, u"Meetings").Click([main](auto&&, auto&&) {
    if (main->signedIn) {
      main->openMeetings(u"", false, false);
    } else {
      main->showAccount(false);
    }
  });

  main->Account = findControl<ui::Button>(main->root, u"Account");
  main->AccountStatus = findControl<ui::TextBlock>(main->root, u"AccountStatus");
  findControl<ui::Button>(main->root, u"AccountGear").Click([main](auto&&, auto&&) { main->showAccount(false); });
  main->Account.Click([main](auto&&, auto&&) { main->showAccount(false); });

  findControl<ui::Button>(main->root, u"Support").Click([main](auto&&, auto&&) { main->showSupport(); });

  main->accountTimer = main->dispatcher.CreateTimer();
  main->accountTimer.Interval(std::chrono::seconds(5));
  main->accountTimer.Tick([main](auto&&, auto&&) { main->refreshAccount(); });

  if (!main->testMode) {
    main->root.Loaded([main](auto&&, auto&&) {
      main->applySignInState();
      main->refreshAccount();
      if (!main->closing.load()) main->accountTimer.Start();
    });
  }
  main->window.Closed([main](auto&&, auto&&) {
    main->accountTimer.Stop();
    if (main->accountFlyout) main->accountFlyout.Hide();
    endSignInWindow();
  });
}

}  // namespace nativeui
