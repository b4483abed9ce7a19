// The account flyout (the account, or the support form with the previous
// tickets, or the sign-in invitation) and the one path of every account
// action with its busy flag.
#include <algorithm>

#include "account/account.h"
#include "account/support_text.h"
#include "common.h"

namespace nativeui {

ui::TextBox supportSubjectBox{nullptr};
ui::TextBox supportMessageBox{nullptr};

namespace {

// What the flyout holds: at most 456 wide, inside it a border of 1 and a
// padding of 16 on each side, then the scroll viewer's padding of 18. A
// panel of 390 ran 4 pixels past what the viewer shows, its boxes' right
// edges cut off next to the scroll bar.
constexpr double kPanelMost = 456 - 2 * (1 + 16) - 2 * 18;

std::u16string counterText(std::u16string_view text, int limit) {
  return fromUtf8(std::to_string(text.size())) + u" / " + fromUtf8(std::to_string(limit));
}

ui::InfoBar infoBar(ui::InfoBarSeverity severity, std::u16string const& title, std::u16string const& message) {
  ui::InfoBar bar;
  bar.IsOpen(true);
  bar.IsClosable(false);
  bar.Severity(severity);
  bar.Title(title);
  bar.Message(message);
  return bar;
}

// Subject, counter, message, counter, send button, previous tickets.
void addSupportForm(AccountPanel* account, std::vector<ui::UIElement>& lines) {
  auto subject = ui::TextBox();
  subject.Header(ui::box_value(u"Konu"));
  subject.MaxLength(120);
  subject.Text(account->supportDraft.subject);
  subject.IsEnabled(!account->accountBusy);
  auto subjectCount = makeText(counterText(account->supportDraft.subject, 120), 12, false, true);
  auto message = ui::TextBox();
  message.Header(ui::box_value(u"Talep"));
  message.AcceptsReturn(true);
  message.TextWrapping(ui::TextWrapping::Wrap);
  message.MinHeight(140);
  message.MaxLength(4000);
  message.Text(account->supportDraft.message);
  message.IsEnabled(!account->accountBusy);
  auto messageCount = makeText(counterText(account->supportDraft.message, 4000), 12, false, true);
  auto send = makeButton(u"Talebi gönder", true);
  send.IsEnabled(!account->accountBusy);
  supportSubjectBox = subject;
  supportMessageBox = message;
  account->accountActionButton = send;

  subject.TextChanged([account, subject, subjectCount](auto&&, auto&&) {
    account->supportDraft.subject = subject.Text();
    subjectCount.Text(counterText(account->supportDraft.subject, 120));
  });
  message.TextChanged([account, message, messageCount](auto&&, auto&&) {
    account->supportDraft.message = message.Text();
    messageCount.Text(counterText(account->supportDraft.message, 4000));
  });
  send.Click([account, subject, message](auto&&, auto&&) {
    if (!hasText(subject.Text()) || !hasText(message.Text())) {
      if (account->accountStatusText) account->accountStatusText.Text(kFieldsRequired);
      (hasText(subject.Text()) ? message : subject).Focus(ui::FocusState::Programmatic);
      return;
    }
    account->send({{"action", "support"}, {"subject", toUtf8(subject.Text())}, {"message", toUtf8(message.Text())}});
  });

  for (ui::UIElement element : {ui::UIElement(subject), ui::UIElement(subjectCount), ui::UIElement(message),
                                ui::UIElement(messageCount), ui::UIElement(send)})
    lines.push_back(element);
  lines.push_back(makeText(u"Önceki talepler", 16, true, false));
  auto const tickets = account->accountState.find("support");
  std::size_t shown = 0;
  if (tickets != account->accountState.end() && tickets->is_array()) {
    for (auto const& ticket : *tickets) {
      if (!ticket.is_object()) continue;
      auto const reply = textOf(ticket, "reply");
      lines.push_back(makeCard(makeStack({makeText(textOf(ticket, "subject"), 16, true, false),
                                          makeText(textOf(ticket, "message"), 14, false, false),
                                          makeText(reply.empty() ? u"Henüz yanıt yok" : u"Destek yanıtı", 12, true,
                                                   false),
                                          makeText(reply, 14, false, false)},
                                         false),
                               14));
      ++shown;
    }
  }
  if (shown == 0) lines.push_back(makeText(u"Henüz destek talebi yok.", 14, false, true));
}

void addProfileBlock(AccountPanel* account, nlohmann::json const& profile, std::vector<ui::UIElement>& lines) {
  auto const name = textOf(profile, "name");
  ui::PersonPicture avatar;
  avatar.Width(40);
  avatar.Height(40);
  avatar.HorizontalAlignment(ui::HorizontalAlignment::Left);
  avatar.DisplayName(name);
  setAvatar(avatar, toUtf8(textOf(profile, "photoURL")));
  lines.push_back(avatar);
  lines.push_back(makeText(name, 16, true, false));
  lines.push_back(makeText(textOf(profile, "email"), 14, false, false));
  auto const blocked = profile.find("blocked");
  if (blocked != profile.end() && blocked->is_boolean() && blocked->get<bool>())
    lines.push_back(infoBar(ui::InfoBarSeverity::Error, u"", u"Hesabınız yönetici tarafından engellendi."));
  auto signOut = makeButton(u"Google hesabından çıkış", false);
  bool const busy = account->signOutBusy();
  signOut.IsEnabled(!busy && !account->accountBusy);
  ui::ToolTipService::SetToolTip(
      signOut, ui::box_value(busy ? u"Önce paylaşım ve aktif oturumları kapatın." : u"Google hesabından çıkış"));
  signOut.Click([account](auto&&, auto&&) {
    if (account->signOutBusy()) return;
    account->send({{"action", "logout"}});
  });
  lines.push_back(signOut);
  if (busy) lines.push_back(makeText(u"Çıkış için paylaşımı ve aktif oturumları kapatın.", 12, false, true));
}

void addSignInBlock(AccountPanel* account, std::vector<ui::UIElement>& lines) {
  lines.push_back(makeText(u"Halvio kullanmak için Google hesabınızla giriş yapın.", 14, false, false));
  if (account->loginPending) {
    lines.push_back(makeText(u"Google girişi bekleniyor…", 14, false, false));
    if (!loginProblem().empty()) lines.push_back(infoBar(ui::InfoBarSeverity::Warning, u"", loginProblem()));
    // The page's address, so the sign-in can be finished in any browser.
    if (!loginAddress().empty()) {
      auto address = ui::TextBox();
      address.Header(ui::box_value(u"Giriş sayfasının adresi"));
      address.Text(loginAddress());
      address.IsReadOnly(true);
      address.TextWrapping(ui::TextWrapping::Wrap);
      auto copy = makeButton(u"Adresi kopyala", false);
      copy.Click([](auto&&, auto&&) { copyText(loginAddress()); });
      lines.push_back(address);
      lines.push_back(copy);
    }
  }
  auto button = makeButton(u"Google ile giriş", true);
  button.IsEnabled(!account->loginPending && !account->accountBusy);
  button.Click([account](auto&&, auto&&) { account->login(); });
  lines.push_back(button);
}

}  // namespace

void AccountPanel::show(bool support) {
  auto const& root = window_.root;
  if (window_.closing.load()) return;
  supportMode = support;
  supportSubjectBox = nullptr;
  supportMessageBox = nullptr;
  accountActionButton = nullptr;

  std::vector<ui::UIElement> lines;
  lines.push_back(makeText(support ? u"Destek" : u"Hesabım", 22, true, false));
  // The line tells the outcome of what is done while this flyout is open:
  // an earlier action's outcome was told then (and a failure by a dialog as
  // well), and no longer says anything of the flyout being opened now.
  accountStatus.clear();
  accountStatusText = makeText(accountStatus, 12, false, true);
  ui::AutomationProperties::SetLiveSetting(accountStatusText, ui::AutomationLiveSetting::Polite);
  lines.push_back(accountStatusText);
  if (!accountError.empty()) lines.push_back(infoBar(ui::InfoBarSeverity::Warning, u"Profil güncel değil", accountError));
  auto const* profile = profileOf(accountState);
  if (!profile) {
    // A stored sign-in that the service cannot check now needs no new one:
    // the warning above says why nothing more is shown.
    if (!unreached) addSignInBlock(this, lines);
  } else if (support) {
    addSupportForm(this, lines);
  } else {
    addProfileBlock(this, *profile, lines);
  }

  auto panel = makeStack(lines, false);
  panel.Spacing(16);
  panel.RequestedTheme(ui::ElementTheme::Dark);
  panel.Width(std::clamp(root.ActualWidth() - 68, 180.0, kPanelMost));
  ui::ScrollViewer scroller;
  scroller.RequestedTheme(ui::ElementTheme::Dark);
  scroller.Background(makeBrush(argb(0xFF111A28), u"SystemColorWindowColor"));
  scroller.Padding(ui::Thickness{18, 18, 18, 18});
  scroller.HorizontalScrollBarVisibility(ui::ScrollBarVisibility::Disabled);
  scroller.MaxHeight(std::max(root.ActualHeight() - 96, 160.0));
  scroller.Content(panel);
  ui::Flyout flyout;
  flyout.Content(scroller);
  accountFlyout = flyout;
  auto gear = findControl<ui::Button>(root, u"AccountGear");
  bool const atGear = profile && gear.Visibility() == ui::Visibility::Visible;
  flyout.ShowAt(atGear ? ui::FrameworkElement(gear) : ui::FrameworkElement(Account ? Account : gear));
}

bool AccountPanel::send(nlohmann::json request) {
  if (window_.closing.load()) return false;
  // One account request at a time: another one is refused, not kept for
  // later, so that nothing the person no longer expects happens afterwards.
  if (accountBusy) {
    if (accountStatusText) accountStatusText.Text(kBusyText);
    return false;
  }
  if (window_.testMode) {
    if (accountStatusText) accountStatusText.Text(u"TEST VERİSİ · Sunucuya gönderilmedi.");
    return false;
  }
  accountBusy = true;
  request["Kind"] = "account";
  std::string const action = request.value("action", "");
  struct Remembered {
    ui::TextBlock status{nullptr};
    ui::Button button{nullptr};
    ui::TextBox subject{nullptr};
    ui::TextBox message{nullptr};
  } remembered;
  if (action == "support") {
    remembered = {accountStatusText, accountActionButton, supportSubjectBox, supportMessageBox};
    if (remembered.button) remembered.button.IsEnabled(false);
    if (remembered.subject) remembered.subject.IsEnabled(false);
    if (remembered.message) remembered.message.IsEnabled(false);
    if (remembered.status) remembered.status.Text(u"Gönderiliyor…");
  } else if (accountFlyout) {
    accountFlyout.Hide();
  }
  runAccountRequest(window_, request, [this, action, remembered](AccountOutcome outcome) {
    auto const& root = window_.root;
    accountBusy = false;
    if (window_.closing.load()) return;
    for (auto const& box : {remembered.subject, remembered.message, supportSubjectBox, supportMessageBox})
      if (box) box.IsEnabled(true);
    if (accountActionButton && accountActionButton != remembered.button) accountActionButton.IsEnabled(true);
    if (outcome.failed) {
      accountStatus = fromUtf8(outcome.message);
      if (remembered.button) remembered.button.IsEnabled(true);
      if (remembered.status) remembered.status.Text(accountStatus);
      showMessage(root, u"İşlem tamamlanamadı", accountStatus);
      return;
    }
    // Marking or deleting a notification happens in passing: the account
    // flyout's line and the log speak only of what the user ran there.
    bool const inPassing = action == "readNotification" || action == "deleteNotification";
    if (!inPassing) accountStatus = u"İşlem tamamlandı.";
    if (action == "support") {
      supportDraft = {};
      for (auto const& box : {remembered.subject, remembered.message, supportSubjectBox, supportMessageBox})
        if (box) box.Text(u"");
    }
    if (remembered.status) remembered.status.Text(accountStatus);
    if (remembered.button) remembered.button.IsEnabled(true);
    // Every page shows the sign-out now; the refresh that follows only
    // confirms it.
    if (action == "logout") showSignedOut();
    refresh();
    if (!inPassing) window_.log(u"İşlem tamamlandı.");
  });
  return true;
}

}  // namespace nativeui
