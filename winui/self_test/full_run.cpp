// The full run's first half: the main window itself (the connection centre,
// the sign-in gate, the navigation, the update entry, the design test and
// the narrow card layout), then the loopback session and the file centre.
#include <stdexcept>

#include "account/account.h"
#include "common.h"
#include "main_window/main_window.h"
#include "self_test/full_run_steps.h"
#include "self_test/self_test.h"

namespace nativeui {

using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

json updateFixture() { return {{"Available", true}, {"Version", "20261005000000000"}}; }

json historyFixture() {
  return json::array({{{"Id", "123456789"}, {"Name", "Çalışma bilgisayarı"}, {"Owner", "test-owner"}, {"Online", true}},
                      {{"Id", "987654321"}, {"Name", "Ev bilgisayarı"}, {"Online", false}}});
}

bool allEnabled(Main* main, bool enabled) {
  return main->parts().connection.Target.IsEnabled() == enabled && main->parts().sharingCard.Share.IsEnabled() == enabled &&
         main->parts().connection.Connect.IsEnabled() == enabled;
}

// The install button of the flyout's update entry, or null where the path
// ends early; an element of another type throws the platform's error. The
// flyout is a card (border) over layers whose first is the list's scroll
// viewer; the list panel holds the title, then the update entry: a border
// around a panel whose fourth element is the install button.
ui::Button installButton(Main* main) {
  if (!main->parts().notifications.notificationsFlyout || !main->parts().notifications.notificationsFlyout.Content()) return nullptr;
  auto const card = main->parts().notifications.notificationsFlyout.Content().as<ui::Border>();
  if (!card.Child()) return nullptr;
  auto const layers = card.Child().as<ui::Panel>();
  if (layers.Children().Size() < 1) return nullptr;
  auto const list = layers.Children().GetAt(0).as<ui::ScrollViewer>();
  if (!list.Content()) return nullptr;
  auto const panel = list.Content().as<ui::Panel>();
  if (panel.Children().Size() < 2) return nullptr;
  auto const entry = panel.Children().GetAt(1).as<ui::Border>();
  if (!entry.Child()) return nullptr;
  auto const inner = entry.Child().as<ui::Panel>();
  if (inner.Children().Size() < 4) return nullptr;
  return inner.Children().GetAt(3).as<ui::Button>();
}

}  // namespace

ui::resume_after pause(RunState& state, std::chrono::milliseconds delay) {
  state.fixedWaits += delay;
  return wait(state.main, delay);
}

ui::IAsyncAction capture(RunState& state, ui::FrameworkElement element, std::u16string name) {
  auto const start = std::chrono::steady_clock::now();
  co_await saveElementPng(std::move(element), std::move(name));
  state.captures += std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
}

ui::IAsyncAction runFullRun(RunState& state) {
  Main* const main = state.main;
  ui::FrameworkElement const root = main->root;

  // Step 1: the window at its default size.
  if (!connectionCentreBuilt(root.ActualWidth(), root.ActualHeight()) || !main->parts().sharingCard.Share.IsEnabled() ||
      !main->parts().connection.Target.XamlRoot())
    fail("WinUI bağlantı merkezi yüklenemedi.");
  main->testMode = false;
  main->parts().account.signedIn = false;
  main->applySignInState();
  if (!allEnabled(main, false) || !signInOverlay || signInOverlay.Visibility() != ui::Visibility::Visible)
    fail("Google giriş kilidi uygulanmadı.");
  main->parts().account.signedIn = true;
  main->applySignInState();
  if (!allEnabled(main, true) || signInOverlay.Visibility() != ui::Visibility::Collapsed)
    fail("Google giriş kilidi açılmadı.");
  main->testMode = true;
  main->parts().account.signedIn = false;
  main->applySignInState();
  if (!root.FindName(u"Meetings")) fail("Toplantılar düğmesi bulunamadı.");
  if (root.FindName(u"Help") || root.FindName(u"Network")) fail("Kaldırılan yardım/ağ düğmeleri hâlâ mevcut.");
  main->parts().notifications.updateState = updateFixture();
  main->showNotifications(ui::FrameworkElement{nullptr});
  co_await pause(state, 300ms);

  // Step 2: the update entry offers its install action.
  auto const install = installButton(main);
  if (!install || !install.IsEnabled()) fail("Güncelleme bildirim listesi yüklenemedi.");
  co_await capture(state, main->parts().notifications.notificationsFlyout.Content().as<ui::FrameworkElement>(), u"cpp-updates-preview.png");
  main->parts().notifications.notificationsFlyout.Hide();
  main->parts().notifications.updateState = json::object();
  co_await pause(state, 200ms);

  // Step 3: the main window as a whole, then the design test.
  co_await capture(state, root, u"cpp-winui-preview.png");
  state.scale = root.XamlRoot().RasterizationScale();

  // Step 3b: a common laptop screen: the sign-in gate, the sidebar's account
  // footer and the cards all in view.
  main->parts().account.signedIn = false;
  main->testMode = false;
  main->applySignInState();
  main->testMode = true;
  main->window.AppWindow().Resize(physicalSize(1366, 768, state.scale));
  co_await pause(state, 300ms);
  for (auto const* name : {u"Account", u"AccountFooterGrid", u"Cards", u"Share", u"Connect"}) {
    auto const element = findControl<ui::FrameworkElement>(root, name);
    auto const bounds = element.TransformToVisual(root).TransformBounds(
        {0, 0, element.ActualWidth(), element.ActualHeight()});
    if (!insideWindow(bounds, root.ActualWidth(), root.ActualHeight()))
      fail(("1366×768 pencerede " + toUtf8(name) + " görünür alanın dışında.").c_str());
  }
  co_await capture(state, root, u"cpp-winui-1366x768.png");
  main->parts().account.signedIn = true;
  main->applySignInState();
  main->parts().account.signedIn = false;
  co_await runDesignSmokeTest(main, &state.fixedWaits);
  main->window.AppWindow().Resize(physicalSize(900, 940, state.scale));
  co_await pause(state, 300ms);

  // Step 4: narrow cards and the recent computers with their pulse.
  auto const cards = findControl<ui::Grid>(root, u"Cards");
  auto const remoteCard = findControl<ui::Border>(root, u"RemoteCard");
  if (!cardsMatch(cards.ActualWidth(), ui::Grid::GetRow(remoteCard))) fail("Dar pencere yerleşimi başarısız.");
  main->parts().recent.historyItems = historyFixture();
  main->renderHistory();
  if (main->parts().recent.History.Items().Size() != 2 || main->parts().recent.onlinePulses.size() != 1)
    fail("Bilgisayar kartları veya çevrimiçi animasyonu oluşturulamadı.");
  main->window.AppWindow().Resize(physicalSize(1260, 940, state.scale));

  co_await runLoopbackSession(state);
}

}  // namespace nativeui
