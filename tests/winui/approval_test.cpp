// Approval of incoming viewers: the main window of this process shares
// through the real core on loopback and a viewer in a second process comes
// with the connection code; the dialog's answer is what the viewer is let
// in with.
#include <signal.h>

#include <chrono>
#include <future>
#include <optional>

#include <nlohmann/json.hpp>

#include "common.h"
#include "main_window_support.h"
#include "shell/core_library.h"
#include "support/child_process.h"
#include "support/host_program.h"
#include "support/loopback.h"
#include "ui/ui_test_support.h"
#include "ui/window_attention.h"

namespace {

using namespace std::chrono_literals;
using nativeui::toUtf8;

class Approval : public mwtest::MainWindowTest {
 protected:
  void SetUp() override {
    open();
    main->parts().sharingCard.Address.Text(u"127.0.0.1");
    main->parts().sharingCard.Port.Text(ui::widen(std::to_string(hv::test::freeLoopbackPort())));
    uitest::drain();
    main->toggle(false);
    ASSERT_TRUE(uitest::pumpUntil([&] { return !main->parts().sharingCard.toggleBusy; }, 60s));
    ASSERT_TRUE(main->parts().sharingCard.sharing);
  }

  // The code of this moment: the host renews its PIN after every question.
  std::string code() {
    auto const status =
        callCore(*coreLibrary, main->hostHandle, {{"Kind", "info"}, {"Address", "127.0.0.1"}}, true, false);
    return hv::test::loopbackCode(status);
  }

  // Runs the event loop while the viewer's lines come in, until one starts
  // with WELCOME or REFUSED; the welcome event, if any, is kept.
  std::optional<bool> outcome(hv::test::ChildProcess& viewer, std::chrono::seconds limit = 60s) {
    std::optional<bool> admitted;
    uitest::pumpUntil(
        [&] {
          while (auto line = viewer.readLine(10ms)) {
            seen += *line + "\n";
            if (line->starts_with("EVENT ")) {
              auto event = nlohmann::json::parse(line->substr(6), nullptr, false);
              if (event.is_object() && event.value("Kind", "") == "welcome") welcome = event;
            }
            if (*line == "WELCOME") admitted = true;
            if (*line == "REFUSED") admitted = false;
          }
          return admitted.has_value();
        },
        limit);
    return admitted;
  }

  ui::ContentDialog waitForDialog() {
    EXPECT_TRUE(uitest::pumpUntil([&] { return bool(main->parts().approvals.approvalDialog); }, 60s));
    uitest::drain();
    return main->parts().approvals.approvalDialog;
  }

  // The host's session has ended before the next viewer comes.
  void waitForSessionEnd() {
    EXPECT_TRUE(uitest::pumpUntil(
        [&] {
          auto const status = callCore(*coreLibrary, main->hostHandle, {{"Kind", "info"}}, true, false);
          return !status.value("SessionActive", false);
        },
        30s));
  }

  nlohmann::json welcome;
  std::string seen;
};

struct AnswerCase {
  char const* name;
  // Boxes clicked in this order (0 control, 1 folder, 2 full), then the button.
  std::vector<int> clicks;
  char16_t const* button;
  bool admitted;
  bool control;
  unsigned files;
};

TEST_F(Approval, TheDialogsAnswerIsTheViewersRights) {
  for (auto const& c : {AnswerCase{"defaults", {}, u"İzin ver", true, true, 1},
                        AnswerCase{"full", {2}, u"İzin ver", true, true, 2},
                        AnswerCase{"none", {2, 1, 0}, u"İzin ver", true, false, 0},
                        AnswerCase{"refused", {}, u"Reddet", false, false, 0},
                        AnswerCase{"escape", {}, nullptr, false, false, 0}}) {
    SCOPED_TRACE(c.name);
    welcome = nullptr;
    hv::test::ChildProcess viewer("halvio-approval-viewer", {code()});
    auto dialog = waitForDialog();
    ASSERT_TRUE(dialog);
    auto const texts = mwtest::textsOf(dialog);
    EXPECT_NE(texts.find(u"TCP bağlantısı"), std::u16string::npos) << toUtf8(texts);
    EXPECT_EQ(ui::unbox_value<ui::hstring>(dialog.Title()), u"Gelen bağlantıya izin verilsin mi?");
    EXPECT_TRUE(ui::IsAttentionRequested(main->window));
    auto boxes = mwtest::checkBoxesOf(dialog);
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].IsChecked(), std::optional<bool>(true));
    EXPECT_EQ(boxes[1].IsChecked(), std::optional<bool>(true));
    EXPECT_EQ(boxes[2].IsChecked(), std::optional<bool>(false));
    for (int box : c.clicks) {
      uitest::click(main->window, boxes[box]);
      uitest::drain();
    }
    if (c.name == std::string("full")) { EXPECT_EQ(boxes[1].IsChecked(), std::optional<bool>(true)); }
    if (c.name == std::string("none")) { EXPECT_EQ(boxes[2].IsChecked(), std::optional<bool>(false)); }
    if (c.button) {
      auto button = mwtest::buttonLabelled(dialog, c.button);
      ASSERT_TRUE(button);
      uitest::click(main->window, button);
    } else {
      uitest::pressKey(uitest::widgetOf(boxes[0]), Qt::Key_Escape);
    }
    auto const admitted = outcome(viewer);
    ASSERT_TRUE(admitted.has_value()) << seen;
    EXPECT_EQ(*admitted, c.admitted);
    EXPECT_FALSE(main->parts().approvals.approvalDialog);
    EXPECT_FALSE(ui::IsAttentionRequested(main->window));
    if (c.admitted) {
      ASSERT_TRUE(welcome.is_object());
      EXPECT_EQ(welcome.value("Flag", !c.control), c.control);
      EXPECT_EQ(welcome.value("Number", 99u), c.files);
    }
    // An admitted viewer waits for a line; a refused one has ended.
    if (*admitted) viewer.writeLine("");
    viewer.wait();
    waitForSessionEnd();
  }
}

TEST_F(Approval, AViewerComingWhileAMessageIsOpenIsAskedAfterIt) {
  auto message = nativeui::showMessage(main->root, u"Bilgi", u"Açık bir ileti.");
  ASSERT_TRUE(uitest::pumpUntil([] { return ui::ContentDialog::IsAnyOpen(); }));
  hv::test::ChildProcess viewer("halvio-approval-viewer", {code()});
  // Marked at once, asked once the message has gone.
  ASSERT_TRUE(uitest::pumpUntil([&] { return !main->parts().approvals.pendingApprovals.empty(); }, 60s));
  EXPECT_TRUE(ui::IsAttentionRequested(main->window));
  EXPECT_FALSE(main->parts().approvals.approvalDialog);
  auto const messages = mwtest::openDialogs(main->window);
  ASSERT_EQ(messages.size(), 1u);
  uitest::click(main->window, mwtest::buttonLabelled(messages.front(), u"Tamam"));
  auto dialog = waitForDialog();
  ASSERT_TRUE(dialog);
  uitest::click(main->window, mwtest::buttonLabelled(dialog, u"İzin ver"));
  auto const admitted = outcome(viewer);
  ASSERT_TRUE(admitted.has_value()) << seen;
  EXPECT_TRUE(*admitted);
  // The running session enables Stop, which ends it.
  auto stop = named<ui::Button>(u"Stop");
  ASSERT_TRUE(uitest::pumpUntil([&] { return stop.IsEnabled(); }, 30s));
  uitest::click(main->window, stop);
  waitForSessionEnd();
  viewer.writeLine("");
  viewer.wait();
}

TEST_F(Approval, ClosingTheWindowRefusesAPendingRequestAtOnce) {
  hv::test::ChildProcess viewer("halvio-approval-viewer", {code()});
  ASSERT_TRUE(waitForDialog());
  auto const closedAt = std::chrono::steady_clock::now();
  main->window.Close();
  auto const admitted = outcome(viewer);
  ASSERT_TRUE(admitted.has_value()) << seen;
  EXPECT_FALSE(*admitted);
  // Far below the core's 35 s wait, also on a busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - closedAt, 20s);
  auto const destroying = std::chrono::steady_clock::now();
  close();
  EXPECT_LT(std::chrono::steady_clock::now() - destroying, 20s);
  viewer.wait();
}

// The 30 s count from the moment the core asked: a request that arrived 29.6 s
// ago is shown and closes itself shortly; one that waits behind a message
// past its time is refused and logged without ever being shown.
TEST_F(Approval, TheThirtySecondsCountFromTheRequestsArrival) {
  auto shown = std::make_shared<std::promise<int>>();
  auto shownResult = shown->get_future();
  main->approve(u"TCP bağlantısı", shown, std::chrono::steady_clock::now() - 29600ms);
  EXPECT_TRUE(main->parts().approvals.approvalDialog);
  ASSERT_TRUE(uitest::pumpUntil([&] { return shownResult.wait_for(0s) == std::future_status::ready; }, 20s));
  EXPECT_EQ(shownResult.get(), 0);
  uitest::drain();

  auto message = nativeui::showMessage(main->root, u"Bilgi", u"Açık bir ileti.");
  ASSERT_TRUE(uitest::pumpUntil([] { return ui::ContentDialog::IsAnyOpen(); }));
  auto queued = std::make_shared<std::promise<int>>();
  auto queuedResult = queued->get_future();
  main->approve(u"Geç kalan", queued, std::chrono::steady_clock::now() - 29800ms);
  EXPECT_EQ(main->parts().approvals.pendingApprovals.size(), 1u);
  ASSERT_TRUE(uitest::pumpUntil([&] { return queuedResult.wait_for(0s) == std::future_status::ready; }, 20s));
  EXPECT_EQ(queuedResult.get(), 0);
  EXPECT_TRUE(main->parts().approvals.pendingApprovals.empty());
  EXPECT_FALSE(main->parts().approvals.approvalDialog);
  auto const newest = main->parts().connection.Logs.Children().GetAt(0).as<ui::TextBlock>().Text();
  EXPECT_NE(newest.find(u"zaman aşımına uğradı"), std::u16string::npos) << toUtf8(newest);
  EXPECT_NE(newest.find(u"Geç kalan"), std::u16string::npos);
  EXPECT_FALSE(ui::IsAttentionRequested(main->window));
  mwtest::openDialogs(main->window).front().Hide();
}

}  // namespace
