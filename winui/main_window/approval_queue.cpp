// Approval of incoming viewers: the core's permission callback and the
// dialog that answers it. A request that finds another dialog of the window
// open waits for it (the layer shows one dialog at a time) instead of being
// refused unseen; its 30 s count from the moment the core asked, so the
// answer still reaches the core before the core's own 35 s.
#include <algorithm>
#include <optional>

#include "common.h"
#include "main_window/approval_queue.h"
#include "main_window/main_window.h"
#include "ui/message_box.h"
#include "ui/window_attention.h"

namespace nativeui {

namespace {

constexpr std::chrono::seconds kDialogLimit{30};
constexpr std::chrono::seconds kCoreLimit{35};

// A second answer to one request is ignored.
void fulfil(std::shared_ptr<std::promise<int>> const& answer, int value) {
  try {
    answer->set_value(value);
  } catch (std::future_error const&) {
  }
}

// The core's firewall question arrives through the permission callback as
// {"Kind":"firewall-question","Text","Title"}; nothing else.
struct FirewallQuestion {
  std::u16string title;
  std::u16string text;
};

std::optional<FirewallQuestion> firewallQuestion(char16_t const* label) {
  if (label == nullptr || *label != u'{') return std::nullopt;
  auto const question = nlohmann::json::parse(toUtf8(label), nullptr, false);
  if (!question.is_object() || question.value("Kind", nlohmann::json()) != "firewall-question") return std::nullopt;
  auto const title = question.find("Title");
  auto const text = question.find("Text");
  if (title == question.end() || !title->is_string() || text == question.end() || !text->is_string())
    return std::nullopt;
  return FirewallQuestion{fromUtf8(title->get<std::string>()), fromUtf8(text->get<std::string>())};
}

int checked(ui::CheckBox const& box) { return box.IsChecked().value_or(false) ? 1 : 0; }

}  // namespace

int32_t Main::consent(void* context, char16_t const* label) {
  auto* main = static_cast<Main*>(context);
  if (main == nullptr) return 0;
  if (auto question = firewallQuestion(label))
    return main->approvals.askFirewall(std::move(question->title), std::move(question->text));
  if (main->closing.load() || !main->dispatcher) return 0;

  auto const arrival = std::chrono::steady_clock::now();
  auto answer = std::make_shared<std::promise<int>>();
  std::future<int> result = answer->get_future();
  std::u16string text = label ? label : u"";
  bool const posted = main->dispatcher.TryEnqueue([main, text = std::move(text), answer, arrival]() mutable {
    if (main->closing.load()) return fulfil(answer, 0);
    try {
      main->approve(std::move(text), answer, arrival);
    } catch (...) {
      fulfil(answer, 0);
    }
  });
  if (!posted) return 0;
  // Only the UI side keeps the promise: a request the queue drops at
  // shutdown breaks it, and that is a refusal at once.
  answer.reset();
  if (result.wait_until(arrival + kCoreLimit) != std::future_status::ready) return 0;
  try {
    return result.get();
  } catch (std::future_error const&) {
    return 0;
  }
}

ui::fire_and_forget Main::approve(std::u16string label, std::shared_ptr<std::promise<int>> answer,
                                  std::chrono::steady_clock::time_point arrival) {
  return approvals.approve(std::move(label), std::move(answer), arrival);
}

ApprovalQueue::~ApprovalQueue() {
  if (dialogWatch_) ui::ContentDialog::AnyOpenChanged(dialogWatch_);
}

ui::fire_and_forget ApprovalQueue::approve(std::u16string label, std::shared_ptr<std::promise<int>> answer,
                                           std::chrono::steady_clock::time_point arrival) {
  auto& closing = window_.closing;
  auto const& window = window_.window;
  auto const& dispatcher = window_.dispatcher;
  if (closing.load()) {
    fulfil(answer, 0);
    co_return;
  }
  try {
    // Forward and marked at once, also when the dialog has to wait.
    ui::RestoreAndActivate(window);
    ui::RequestAttention(window, true);
  } catch (...) {
  }
  Approval request{std::move(label), answer, arrival, ui::DispatcherQueueTimer{nullptr}};
  try {
    request.expiry = dispatcher.CreateTimer();
    request.expiry.IsRepeating(false);
    auto const left = arrival + kDialogLimit - std::chrono::steady_clock::now();
    request.expiry.Interval(std::max<ui::TimeSpan>(std::chrono::duration_cast<ui::TimeSpan>(left), ui::TimeSpan{0}));
    // The tick itself ends the wait: a timer may fire a little early.
    request.expiry.Tick([this, answer](auto&&, auto&&) {
      auto const waiting = std::find_if(pendingApprovals.begin(), pendingApprovals.end(),
                                        [&](Approval const& a) { return a.answer == answer; });
      if (waiting != pendingApprovals.end()) waiting->arrival = std::chrono::steady_clock::now() - kDialogLimit;
      showNext();
    });
    request.expiry.Start();
    if (!dialogWatch_)
      dialogWatch_ = ui::ContentDialog::AnyOpenChanged([this](bool open) {
        if (!open) showNext();
      });
    pendingApprovals.push_back(std::move(request));
    showNext();
  } catch (...) {
    fulfil(answer, 0);
  }
  co_return;
}

void ApprovalQueue::showNext() {
  auto const& window = window_.window;
  auto const& dispatcher = window_.dispatcher;
  if (window_.closing.load()) return refuseAll();
  // Requests whose time ran out while they waited.
  auto const now = std::chrono::steady_clock::now();
  for (auto it = pendingApprovals.begin(); it != pendingApprovals.end();) {
    if (now < it->arrival + kDialogLimit) {
      ++it;
      continue;
    }
    if (it->expiry) it->expiry.Stop();
    fulfil(it->answer, 0);
    window_.log(u"Bağlantı isteği onay beklerken zaman aşımına uğradı ve reddedildi: " + it->label);
    it = pendingApprovals.erase(it);
  }
  if (approvalDialog || pendingApprovals.empty() || ui::ContentDialog::IsAnyOpen()) {
    if (!approvalDialog && pendingApprovals.empty()) ui::RequestAttention(window, false);
    return;
  }

  Approval request = std::move(pendingApprovals.front());
  pendingApprovals.erase(pendingApprovals.begin());
  if (request.expiry) request.expiry.Stop();
  auto answer = request.answer;
  try {
    ui::CheckBox control, folder, full;
    control.Content(ui::box_value(u"Fare ve klavye kontrolü"));
    control.IsChecked(true);
    folder.Content(ui::box_value(u"Paylaşım klasöründe dosya erişimi"));
    folder.IsChecked(true);
    full.Content(ui::box_value(u"Tam dosya erişimi: tüm diskler ve dosya panosu"));
    full.IsChecked(false);
    // Full access always comes with the shared folder's files.
    full.Checked([folder](auto&&, auto&&) { folder.IsChecked(true); });
    folder.Unchecked([full](auto&&, auto&&) { full.IsChecked(false); });

    ui::ContentDialog dialog;
    dialog.XamlRoot(window_.root.XamlRoot());
    dialog.RequestedTheme(ui::ElementTheme::Dark);
    dialog.Title(ui::box_value(u"Gelen bağlantıya izin verilsin mi?"));
    dialog.Content(makeStack({makeText(request.label, 13, false, true),
                              makeText(u"Ekranınız oturum boyunca karşı tarafta görünür. İzinleri aşağıdan seçin.",
                                       14, false, false),
                              control, folder, full},
                             false));
    dialog.PrimaryButtonText(u"İzin ver");
    dialog.CloseButtonText(u"Reddet");
    dialog.DefaultButton(ui::ContentDialogButton::Close);

    auto timer = dispatcher.CreateTimer();
    timer.IsRepeating(false);
    auto const left = request.arrival + kDialogLimit - std::chrono::steady_clock::now();
    timer.Interval(std::max<ui::TimeSpan>(std::chrono::duration_cast<ui::TimeSpan>(left), ui::TimeSpan{0}));
    timer.Tick([dialog](auto&&, auto&&) { dialog.Hide(); });

    auto shown = dialog.ShowAsync();
    approvalDialog = dialog;
    timer.Start();
    shown.Completed([this, answer, timer, control, folder, full](auto const& operation, ui::AsyncStatus status) {
      timer.Stop();
      int result = 0;
      try {
        if (status == ui::AsyncStatus::Completed && operation.GetResults() == ui::ContentDialogResult::Primary)
          result = 1 + 2 * checked(control) + 4 * checked(folder) + 8 * checked(full);
      } catch (...) {
        result = 0;
      }
      fulfil(answer, result);
      approvalDialog = nullptr;
      if (pendingApprovals.empty()) ui::RequestAttention(window_.window, false);
      // The next request once this dialog has fully gone.
      window_.dispatcher.TryEnqueue([this] { showNext(); });
    });
  } catch (...) {
    approvalDialog = nullptr;
    fulfil(answer, 0);
    if (pendingApprovals.empty()) ui::RequestAttention(window, false);
  }
}

void ApprovalQueue::refuseAll() {
  auto const& window = window_.window;
  for (auto& request : pendingApprovals) {
    if (request.expiry) request.expiry.Stop();
    fulfil(request.answer, 0);
  }
  pendingApprovals.clear();
  if (approvalDialog) approvalDialog.Hide();
  if (window) ui::RequestAttention(window, false);
}

int32_t ApprovalQueue::askFirewall(std::u16string title, std::u16string text) {
  auto& closing = window_.closing;
  auto const& dispatcher = window_.dispatcher;
  // The core waits on a background job for the answer; the UI thread asking
  // itself could never show the box.
  if (closing.load() || dispatcher.HasThreadAccess()) return 0;
  auto answer = std::make_shared<std::promise<int32_t>>();
  std::future<int32_t> result = answer->get_future();
  bool const posted = dispatcher.TryEnqueue([&closing, answer, title = std::move(title), text = std::move(text)] {
    if (closing.load()) return answer->set_value(0);
    bool const shown = ui::AskYesNoMessageBox(title, text, [answer](bool yes) { answer->set_value(yes ? 1 : 0); });
    // No X display (offscreen): nobody can answer.
    if (!shown) answer->set_value(-1);
  });
  if (!posted) return 0;
  answer.reset();
  try {
    // A queue shut down before the handler ran drops it: the broken promise is a No.
    return result.get();
  } catch (std::future_error const&) {
    return 0;
  }
}

}  // namespace nativeui
