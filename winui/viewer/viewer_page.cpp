// The session page inside the main window: header, monitor list, toolbar,
// picture area, and the page's own buttons (Home, end of session, full
// screen, file centre).
#include <string>

#include "common.h"
#include "files/files.h"
#include "shell/core_library.h"
#include "shell/settings_files.h"
#include "viewer/session_events.h"
#include "viewer/viewer.h"

namespace nativeui {

namespace {

constexpr ui::Color kPageBackground = argb(0xFF0B101A);
constexpr ui::Color kEndButton = argb(0xFF8D3045);

// Page buttons share the monitor list's 44 px height, with their content centred vertically.
void stretchButton(ui::Button const& button) {
  button.Height(44);
  button.VerticalAlignment(ui::VerticalAlignment::Center);
  button.VerticalContentAlignment(ui::VerticalAlignment::Center);
}

}  // namespace

// Works on a copy of the welcome taken under stateLock, since the core's threads write it, then
// fills the list; with only the all-screens entry the box is disabled. It runs before
// SelectionChanged is wired, so the first selection sends no monitor command.
void Viewer::showMonitorList() {
  nlohmann::json welcome;
  {
    std::lock_guard<std::mutex> hold(stateLock);
    welcome = welcomeEvent;
  }
  MonitorChoices choices = monitorChoices(welcome);
  selectedMonitor = std::move(choices.selectedMonitor);
  monitorIds = std::move(choices.ids);
  for (auto const& text : choices.texts) monitorBox.Items().Append(ui::box_value(text));
  monitorBox.SelectedIndex(choices.selected);
  monitorBox.IsEnabled(monitorIds.size() > 1);
}

// Below 900 px the three buttons wrap into two columns: button i goes to column i&1 and row i>>1,
// so the third lands at column 0, row 1; from 900 px up they share row 0 in columns 0 to 2.
void Viewer::arrangeToolbar(double width) {
  for (size_t i = 0; i < toolbarButtons.size(); ++i) {
    int32_t const column = width < 900 ? int32_t(i & 1) : int32_t(i);
    int32_t const row = width < 900 ? int32_t(i >> 1) : 0;
    ui::Grid::SetColumn(toolbarButtons[i], column);
    ui::Grid::SetRow(toolbarButtons[i], row);
  }
}

void Viewer::open() {
  // The thread owns its own copy of the connection handle, so the core handle stays open for the
  // sender even after the session lets go of its copy.
  senderThread = std::thread([this, handle = connection]() mutable { senderLoop(std::move(handle)); });
  nlohmann::json welcome;
  {
    std::lock_guard<std::mutex> hold(stateLock);
    welcome = welcomeEvent;
  }
  // The rights are read before anything is built, since the status line, the files button and the
  // file-access note all depend on them.
  WelcomeRights const rights = welcomeRights(welcome);
  controlAllowed = rights.control;
  filesAllowed = rights.files;
  fullFileAccess = rights.fullFileAccess;
  mainWindow = owner->window;
  owner->navigate(u"DesktopSession");
  findControl<ui::Button>(owner->root, u"DesktopSession").Visibility(ui::Visibility::Visible);

  ui::Grid const root = owner->root.as<ui::Grid>();
  pageRoot = ui::Grid();
  ui::Grid::SetColumn(pageRoot, 1);
  findControl<ui::FrameworkElement>(owner->root, u"ConnectionContent").Visibility(ui::Visibility::Collapsed);
  // Every other element in the root's column 1 is hidden, so the new page, placed in that column,
  // is the only one shown there.
  for (auto const& child : root.Children())
    if (auto element = child.try_as<ui::FrameworkElement>(); element && ui::Grid::GetColumn(element) == 1)
      element.Visibility(ui::Visibility::Collapsed);
  root.Children().Append(pageRoot);

  homeButton = findControl<ui::Button>(owner->root, u"Home");
  // Home only hides the page and leaves the session running. Held input is released first, since
  // the picture loses the focus, and a session that has already retired lets go of its page here.
  homeToken = homeButton.Click([this](auto&&, auto&&) {
    releaseInput();
    if (pageRoot) pageRoot.Visibility(ui::Visibility::Collapsed);
    try {
      findControl<ui::FrameworkElement>(owner->root, u"ConnectionContent").Visibility(ui::Visibility::Visible);
    } catch (...) {
    }
    if (retired) dropPage();
  });

  pageRoot.RequestedTheme(ui::ElementTheme::Dark);
  pageRoot.Background(makeBrush(kPageBackground, u"SystemColorWindowColor"));
  ui::RowDefinition top;
  top.Height(ui::GridLengthHelper::Auto());
  ui::RowDefinition rest;
  rest.Height({1, ui::GridUnitType::Star});
  pageRoot.RowDefinitions().Append(top);
  pageRoot.RowDefinitions().Append(rest);

  nlohmann::json const settings = loadDisplaySettings(owner->testMode ? std::filesystem::path() : displaySettingsPath());
  // IntervalMs falls back to 33 ms when the settings lack it.
  intervalMs = settings.value("IntervalMs", 33);

  monitorBox = ui::ComboBox();
  monitorBox.Width(230);
  monitorBox.Height(44);
  monitorBox.VerticalContentAlignment(ui::VerticalAlignment::Center);
  showMonitorList();
  // Index 0 is all screens, with the id ""; a negative index (no selection) or one past the ids is
  // ignored. Held input is released before the switch so no key stays down on the remote computer,
  // then the host is asked for the new monitor.
  monitorBox.SelectionChanged([this](auto&&, auto&&) {
    int32_t const i = monitorBox.SelectedIndex();
    if (i < 0 || size_t(i) >= monitorIds.size()) return;
    releaseInput();
    selectedMonitor = monitorIds[size_t(i)];
    queueCommand({{"Kind", "monitor"}, {"Monitor", selectedMonitor}});
  });

  ui::Button const settingsButton = makeButton(u"Ayarlar", false);
  ui::Button const filesButton = makeButton(u"⇄  Dosyalar", false);
  ui::Button const endButton = makeButton(u"Oturumu kapat", true);
  ui::Button const fullScreenButton = makeButton(u"Tam ekran", false);
  endButton.Background(makeBrush(kEndButton, u"SystemColorButtonFaceColor"));

  buildSettingsControls(settings);
  settingsButton.Click([this](auto&&, auto&&) { showDisplaySettings(); });

  ui::TextBlock const title = makeText(u"Uzak masaüstü", 20, true, false);
  // The status line shows whether the host granted control.
  statusText = makeText(controlAllowed ? u"Kontrol açık · Uzak ekran bekleniyor…" : u"Yalnızca izleme · Uzak ekran bekleniyor…",
                        12, false, true);
  statusText.VerticalAlignment(ui::VerticalAlignment::Center);
  ui::Grid header;
  ui::ColumnDefinition grow;
  grow.Width({1, ui::GridUnitType::Star});
  ui::ColumnDefinition fitted;
  fitted.Width(ui::GridLengthHelper::Auto());
  header.ColumnDefinitions().Append(grow);
  header.ColumnDefinitions().Append(fitted);
  ui::StackPanel const titles = makeStack({title, statusText}, false);
  header.Children().Append(titles);
  stretchButton(endButton);
  endButton.Padding(ui::ThicknessHelper::FromLengths(18, 0, 18, 0));
  ui::StackPanel const actions = makeStack({endButton, owner->bellButton(false)}, true);
  actions.Spacing(5);
  ui::Grid::SetColumn(actions, 1);
  header.Children().Append(actions);

  toolbar = ui::Grid();
  toolbar.ColumnSpacing(8);
  toolbar.RowSpacing(8);
  for (int i = 0; i < 3; ++i) {
    ui::ColumnDefinition column;
    column.Width({1, ui::GridUnitType::Star});
    toolbar.ColumnDefinitions().Append(column);
  }
  for (int i = 0; i < 2; ++i) {
    ui::RowDefinition row;
    row.Height(ui::GridLengthHelper::Auto());
    toolbar.RowDefinitions().Append(row);
  }
  toolbarButtons = {filesButton, settingsButton, fullScreenButton};
  for (auto const& button : toolbarButtons) {
    stretchButton(button);
    button.HorizontalAlignment(ui::HorizontalAlignment::Stretch);
    button.Padding(ui::ThicknessHelper::FromUniformLength(8));
    toolbar.Children().Append(button);
  }
  // A huge width starts the buttons in the one-row layout until the first SizeChanged passes the
  // page's real width.
  arrangeToolbar(1e9);

  std::vector<ui::UIElement> stackItems{header, makeText(u"Uzak ekran", 12, false, true), monitorBox, toolbar};
  if (!filesAllowed) stackItems.push_back(makeText(u"Cihaz sahibi dosya erişimine izin vermedi.", 12, false, true));
  ui::StackPanel const stack = makeStack(stackItems, false);
  stack.Spacing(14);
  stack.Padding(ui::ThicknessHelper::FromLengths(12, 0, 0, 0));
  // NaN clears the fixed 230 px width set above, so the box stretches to the width of the stack
  // inside the card.
  monitorBox.Width(std::numeric_limits<double>::quiet_NaN());
  monitorBox.HorizontalAlignment(ui::HorizontalAlignment::Stretch);
  ui::Border const card = makeCard(stack, 0);
  card.CornerRadius({0, 0, 0, 0});
  pageRoot.Children().Append(card);
  sizeToken = pageRoot.SizeChanged([this](auto&&, ui::SizeChangedEventArgs const& e) {
    // No relayout while the window is closing.
    if (owner->closing) return;
    arrangeToolbar(e.NewSize().Width);
  });

  scroller = ui::ScrollViewer();
  scroller.HorizontalContentAlignment(ui::HorizontalAlignment::Center);
  scroller.VerticalContentAlignment(ui::VerticalAlignment::Center);
  imageHost = ui::UserControl();
  imageHost.IsTabStop(true);
  imageHost.HorizontalAlignment(ui::HorizontalAlignment::Center);
  imageHost.VerticalAlignment(ui::VerticalAlignment::Center);
  image = ui::Image();
  image.Stretch(ui::Stretch::Uniform);
  imageHost.Content(image);
  scroller.Content(imageHost);
  initializeDesktopDrop(this);
  // With fit, the scroll bars are disabled, which holds the Uniform-stretched picture to the
  // viewport; otherwise the picture can outgrow the viewport and scroll.
  ui::ScrollBarVisibility const bars = fit ? ui::ScrollBarVisibility::Disabled : ui::ScrollBarVisibility::Auto;
  scroller.HorizontalScrollBarVisibility(bars);
  scroller.VerticalScrollBarVisibility(bars);
  ui::Grid::SetRow(scroller, 1);
  pageRoot.Children().Append(scroller);

  filesButton.IsEnabled(filesAllowed);
  filesButton.Click([this](auto&&, auto&&) {
    try {
      // The file centre is made on the first click and reused after that; if making or opening it
      // fails, the error is logged and shown on the status line instead of leaving the handler.
      if (!fileCentre) fileCentre.reset(makeFiles(this).release());
      fileCentre->open();
    } catch (std::exception const& error) {
      owner->log(fromUtf8(error.what()));
      if (statusText) statusText.Text(u"Dosya merkezi açılamadı · " + fromUtf8(error.what()));
    }
  });
  endButton.Click([this](auto&&, auto&&) {
    // Closing is set and the page gives way to the connection centre at once. The disconnect runs
    // on a job so the UI thread never waits on the core, after waitForSender lets queued commands
    // reach it; the job's copy of the handle keeps the core handle open until then.
    endSession();
    if (pageRoot) pageRoot.Visibility(ui::Visibility::Collapsed);
    try {
      owner->showConnectionCentre();
      owner->showConnectionState();
    } catch (...) {
    }
    CoreConnection const handle = connection;
    startJob(
        [this, handle] {
          waitForSender();
          if (handle) callCore(*coreLibrary, handle.get(), {{"Kind", "disconnect"}}, false, false);
        },
        nullptr);
  });
  fullScreenButton.Click([this](auto&&, auto&&) {
    // Toggles between full screen and the default presenter.
    ui::AppWindow const app = mainWindow.AppWindow();
    app.SetPresenter(app.PresenterKind() == ui::AppWindowPresenterKind::FullScreen ? ui::AppWindowPresenterKind::Default
                                                                                    : ui::AppWindowPresenterKind::FullScreen);
  });
  wirePointerAndKeys();
  closedToken = mainWindow.Closed([this](auto&&, auto&&) { onMainWindowClosed(); });

  // Every 16 ms, about 60 times a second, the timer asks for a frame; a failed pull is swallowed
  // so the tick handler never throws.
  frameTimer = mainWindow.DispatcherQueue().CreateTimer();
  frameTimer.Interval(std::chrono::milliseconds(16));
  frameTimer.Tick([this](auto&&, auto&&) {
    if (closing) return;
    try {
      pullFrame();
    } catch (...) {
    }
  });
  frameTimer.Start();

  // settingsLoading is cleared only once every control exists, and applyQuality then runs a first
  // time with the loaded settings.
  settingsLoading = false;
  applyQuality();
  mainWindow.Activate();
  imageHost.Focus(ui::FocusState::Programmatic);
  // The picture's host has no widget to focus until the page is first laid
  // out; it takes the focus then.
  imageHost.Loaded([this](auto&&, auto&&) {
    // Skipped when the session is closing or the page has been hidden, for instance by Home.
    if (!closing && imageHost && pageRoot && pageRoot.Visibility() == ui::Visibility::Visible)
      imageHost.Focus(ui::FocusState::Programmatic);
  });
}

}  // namespace nativeui
