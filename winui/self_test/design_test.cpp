// The design test: the connection page at four window sizes (breakpoints,
// automation names, focus, scrolling), the support form's blank-ticket
// refusal, the account page and the support centre, all from fixtures put
// into the main window and taken out again.
#include <stdexcept>
#include <string>

#include "account/account.h"
#include "common.h"
#include "main_window/main_window.h"
#include "self_test/self_test.h"

namespace nativeui {

using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Target size in device-independent pixels (DIP); resizeDip converts it to physical pixels with
// the display scale before resizing.
struct DipSize {
  int width;
  int height;
};

// Widths run from wide to narrow. Only 1584 is at or above the 1100 DIP compact-shell break, so
// both sidebar widths get checked. The 900 entry is also the one that runs the scroll check.
constexpr DipSize kLayoutSizes[] = {{1584, 992}, {1024, 768}, {900, 700}, {800, 600}};
// The account and support flyouts are captured at one wide size and one compact size only.
constexpr DipSize kAccountSizes[] = {{1584, 992}, {900, 700}};
// The scroll check runs only on the pass whose width equals this value, so it must match one of
// the kLayoutSizes widths or the check never runs.
constexpr int kScrollCheckWidth = 900;

// Two recent computers, one online and one offline, replace the real history during the layout
// captures. The saved history is put back near the end.
json historyFixture() {
  return json::array({{{"Id", "123456789"}, {"Name", "TEST · Çalışma bilgisayarı"}, {"Online", true}},
                      {{"Id", "987654321"}, {"Name", "TEST · Ev bilgisayarı"}, {"Online", false}}});
}

// A profile and three support tickets, one each in the open, answered and closed states. The
// support-centre check later asks for at least four children in its list.
json accountFixture() {
  return {{"profile", {{"name", "Sentetik test hesabı"}, {"email", "sentetik.test@example.com"}, {"blocked", false}}},
          {"support",
           json::array({{{"id", "HV-48291"},
                         {"subject", "Bağlantı kesintisi yaşıyorum"},
                         {"message", "Uzak bağlantı birkaç dakika sonra kesiliyor."},
                         {"state", "open"}},
                        {{"id", "HV-48107"},
                         {"subject", "Dosya aktarımı hakkında"},
                         {"message", "Büyük dosyaları aktarırken yardım istiyorum."},
                         {"state", "answered"},
                         {"reply", "Aktarım ayarlarını kontrol ettik ve yanıtladık."}},
                        {{"id", "HV-47984"},
                         {"subject", "Kamera görüntüsü gelmiyor"},
                         {"message", "Kamera seçili olmasına rağmen görüntü yok."},
                         {"state", "closed"},
                         {"reply", "Aygıt izni düzeltilerek kapatıldı."}}})}};
}

// physicalSize multiplies by the scale and truncates; for example, 900 DIP at scale 1.25 gives
// 1125 pixels. The checks below use measured ActualWidth rather than the target, so small rounding
// differences don't matter.
void resizeDip(Main* main, DipSize size, double scale) {
  main->window.AppWindow().Resize(physicalSize(size.width, size.height, scale));
}

// The name as the button's automation peer reports it, which is the text assistive technology
// reads.
std::u16string automationName(ui::Button const& button) { return ui::ButtonAutomationPeer(button).GetName(); }

// Throws rather than calling fail, so a missing flyout stops the test before a null Content is
// cast or captured.
ui::FrameworkElement flyoutContent(Main* main) {
  if (!main->parts().account.accountFlyout) throw std::runtime_error("Native control missing: accountFlyout");
  return main->parts().account.accountFlyout.Content().as<ui::FrameworkElement>();
}

// A wait of the design test, added to what the caller counts, if it counts.
ui::resume_after countedWait(Main* main, std::chrono::milliseconds delay, std::chrono::milliseconds* waited) {
  // Adds the requested delay, not the real elapsed time, and only when the caller passed a
  // counter.
  if (waited) *waited += delay;
  return wait(main, delay);
}

}  // namespace

// Swaps in fixtures, checks and captures the connection page, account flyouts and support centre,
// then restores the real account state and history. It leaves the window at the first layout size.
// waited may be null.
ui::IAsyncAction runDesignSmokeTest(Main* main, std::chrono::milliseconds* waited) {
  ui::FrameworkElement const root = main->root;
  ui::Window const window = main->window;
  // Copies taken before any fixture is installed, so the real values can be restored afterwards.
  json const savedAccount = main->parts().account.accountState;
  json const savedHistory = main->parts().recent.historyItems;
  main->parts().recent.historyItems = historyFixture();
  // renderHistory has to run after historyItems changes, or the page keeps showing the old list.
  main->renderHistory();
  // Read once, so every resize in this test uses the same scale.
  double const scale = root.XamlRoot().RasterizationScale();

  for (DipSize const size : kLayoutSizes) {
    resizeDip(main, size, scale);
    // 300 ms lets layout settle before widths and grid rows are measured.
    co_await countedWait(main, 300ms, waited);
    if (automationName(main->parts().connection.Connect) != u"Bağlan") fail("Connect button automation name is missing");

    // Uses the measured root width rather than size.width. When compact, the account button must
    // keep its automation name, be a tab stop and accept keyboard focus.
    if (compactShell(root.ActualWidth())) {
      auto const account = findControl<ui::Button>(root, u"Account");
      if (automationName(account) != u"Google hesabı" || !account.IsTabStop() ||
          !account.Focus(ui::FocusState::Keyboard))
        fail("Compact account automation name or keyboard focus is unavailable");
    }

    auto const cards = findControl<ui::Grid>(root, u"Cards");
    auto const remoteCard = findControl<ui::Border>(root, u"RemoteCard");
    // RemoteCard must be in row 1 exactly when Cards is narrower than 760 DIP; for example, 700
    // wide needs row 1, and 800 wide needs any other row.
    if (!cardsMatch(cards.ActualWidth(), ui::Grid::GetRow(remoteCard)))
      fail("Responsive card breakpoint mismatched measured DIP width");

    ui::GridLength const sidebar = root.as<ui::Grid>().ColumnDefinitions().GetAt(0).Width();
    // The first column must be exactly 76 when the root is under 1100 DIP, and 284 otherwise.
    if (!sidebarMatches(sidebar.Value, root.ActualWidth())) fail("Sidebar breakpoint mismatched measured DIP width");

    // For example, 900×700 gives cpp-connection-900x700.png, and the geometry is logged under the
    // same name.
    std::string const name =
        "cpp-connection-" + std::to_string(size.width) + "x" + std::to_string(size.height) + ".png";
    co_await saveElementPng(root, fromUtf8(name));
    appendGeometry(window, root, name.c_str());

    // All passes except the 900-wide one end here.
    if (size.width != kScrollCheckWidth) continue;
    auto const content = findControl<ui::ScrollViewer>(root, u"ConnectionContent");
    // A ScrollableHeight above zero means the content is taller than the viewport.
    if (!scrollHasLowerContent(content.ScrollableHeight())) fail("Connection scroll has no reachable lower content");
    // Jumps to the bottom without animation (last argument true), so the offset can be read after
    // a short wait.
    content.ChangeView(std::nullopt, content.ScrollableHeight(), std::nullopt, true);
    co_await countedWait(main, 250ms, waited);
    // An offset within 2 DIP of ScrollableHeight counts as the end.
    if (!scrollReachedEnd(content.VerticalOffset(), content.ScrollableHeight()))
      fail("Connection scroll failed to reach history and activity");
    co_await saveElementPng(root, u"cpp-connection-900x700-scrolled.png");
    // Back to the top, so later passes and captures start at offset 0.
    content.ChangeView(std::nullopt, 0.0, std::nullopt, true);
    co_await countedWait(main, 150ms, waited);
  }

  // Returns to the widest size before the account fixture is installed.
  resizeDip(main, kLayoutSizes[0], scale);
  co_await countedWait(main, 200ms, waited);
  // Must be set before the flyouts open, so they render the fixture profile and tickets.
  main->parts().account.accountState = accountFixture();

  for (DipSize const size : kAccountSizes) {
    resizeDip(main, size, scale);
    co_await countedWait(main, 300ms, waited);
    // The flyout opened with true is the one validated for the blank-ticket message and captured
    // as cpp-support.
    main->showAccount(true);
    co_await countedWait(main, 250ms, waited);
    // The blank form as the flyout shows it: nothing was typed.
    if (!main->parts().account.accountActionButton) throw std::runtime_error("Native control missing: supportSubmitButton");
    // Invokes the action button through its automation Invoke pattern, as assistive technology
    // would, while nothing has been typed.
    ui::ButtonAutomationPeer(main->parts().account.accountActionButton)
        .GetPattern(ui::PatternInterface::Invoke)
        .as<ui::IInvokeProvider>()
        .Invoke();
    // A missing status text fails just as a wrong one does.
    if (!main->parts().account.accountStatusText || main->parts().account.accountStatusText.Text() != kFieldsRequired)
      fail("Support blank validation not visible");
    co_await saveElementPng(flyoutContent(main), fromUtf8("cpp-support-" + std::to_string(size.width) + ".png"));
    // Each flyout is hidden and given 150 ms before the next one opens.
    main->parts().account.accountFlyout.Hide();
    co_await countedWait(main, 150ms, waited);

    main->showAccount(false);
    co_await countedWait(main, 250ms, waited);
    co_await saveElementPng(flyoutContent(main), fromUtf8("cpp-account-" + std::to_string(size.width) + ".png"));
    main->parts().account.accountFlyout.Hide();
    co_await countedWait(main, 150ms, waited);
  }

  // The support centre is checked only at the widest size.
  resizeDip(main, kLayoutSizes[0], scale);
  co_await countedWait(main, 250ms, waited);
  main->showSupport();
  co_await countedWait(main, 300ms, waited);
  // The page must be visible and its list must hold at least four children, against three fixture
  // tickets.
  if (!main->parts().support.supportPage || main->parts().support.supportPage.Visibility() != ui::Visibility::Visible || !main->parts().support.supportList ||
      main->parts().support.supportList.Children().Size() < 4)
    fail("Support center did not render");
  co_await saveElementPng(root, u"cpp-support-center-preview.png");
  // The page state is restored by hand: the support page is collapsed and the connection scroll
  // viewer is shown again.
  main->parts().support.supportPage.Visibility(ui::Visibility::Collapsed);
  findControl<ui::ScrollViewer>(root, u"ConnectionContent").Visibility(ui::Visibility::Visible);

  // The real account and history go back before the physical-size capture, and renderHistory
  // redraws the restored list.
  main->parts().account.accountState = savedAccount;
  main->parts().recent.historyItems = savedHistory;
  main->renderHistory();

  // Whatever the scale: the size a user with a physical 900 × 700 window sees.
  window.AppWindow().Resize({900, 700});
  // Resize here took raw pixels, so at scale 1.5 the root is about 600×467 DIP when measured and
  // captured.
  co_await countedWait(main, 300ms, waited);
  appendGeometry(window, root, "connection-900x700-physical");
  co_await saveElementPng(root, u"cpp-connection-900x700-physical.png");
  // Leaves the window at the first layout size for the caller.
  resizeDip(main, kLayoutSizes[0], scale);

  // A report that could not be written fails the run instead of passing it
  // silently.
  writeReport("cpp-design-smoke.txt", {"PASS: Native connection layout at 1584/1024/900/800 DIP target widths",
                                       "PASS: Measured sidebar and card responsive breakpoints",
                                       "PASS: Connect and compact account automation names; native keyboard focus API",
                                       "PASS: Connection scroll reaches history and real activity at 900 DIP target",
                                       "PASS: Native support validation invoked through automation provider"});
}

}  // namespace nativeui
