/*
 * Supports the viewer tests with a fake core library that is loaded once per process and bound by
 * export name into Fake. ViewerTest gives each test a fresh main window and connects sessions
 * straight through the fake. It tears down by unblocking the fake and joining jobs. Helpers read
 * the fake's "function json" log back and walk the visual tree for dialog texts, buttons and the
 * newest log line.
 */
#include "viewer_fixture.h"

#include <QTest>
#include "ui/detail/element.h"
#include <functional>

#include "support/temp_folder.h"

namespace viewertest {

namespace {

// The main window makes its shared folder under the profile folder.
std::filesystem::path const home = [] {
  // Runs at static initialisation, before any test builds a main window, so the profile and
  // local-data folders point into a temporary folder.
  auto folder = hv::test::makeTempFolder("halvio-viewer-home");
  setenv("HOME", folder.c_str(), 1);
  setenv("LOCALAPPDATA", (folder / "local").c_str(), 1);
  return folder;
}();

// Fills a function pointer from the library export of that name. A missing export throws at suite
// setup rather than failing later inside a test.
template <class F>
void bind(void* module, char const* name, F& function) {
  function = reinterpret_cast<F>(::dlsym(module, name));
  if (!function) throw std::runtime_error(std::string("fake core lacks ") + name);
}

void collectTexts(ui::DependencyObject const& d, std::vector<std::u16string>& texts, ui::Button* button) {
  if (auto t = d.try_as<ui::TextBlock>()) texts.push_back(t.Text());
  // When button is given, it ends up as the last visible Button in depth-first order, because each
  // later match overwrites it.
  if (auto b = d.try_as<ui::Button>(); b && button && b.Visibility() == ui::Visibility::Visible) *button = b;
  for (int i = 0; i < ui::VisualTreeHelper::GetChildrenCount(d); ++i)
    collectTexts(ui::VisualTreeHelper::GetChild(d, i), texts, button);
}

}  // namespace

Fake::Fake(void* module) {
  bind(module, "fake_reset", reset);
  bind(module, "fake_set_welcome", setWelcome);
  bind(module, "fake_set_connect_fails", setConnectFails);
  bind(module, "fake_set_picture", setPicture);
  bind(module, "fake_pixel", pixel);
  bind(module, "fake_picture_bytes", pictureBytes);
  bind(module, "fake_reshape_after_query", reshapeAfterQuery);
  bind(module, "fake_emit", send);
  bind(module, "fake_emit_raw", sendRaw);
  bind(module, "fake_block_requests", blockRequests);
  bind(module, "fake_blocked_requests", blockedRequests);
  bind(module, "fake_block_transfers", blockTransfers);
  bind(module, "fake_blocked_transfers", blockedTransfers);
  bind(module, "fake_hold_kind", holdKind);
  bind(module, "fake_held_calls", heldCalls);
  bind(module, "fake_closed_uses", closedUses);
  bind(module, "fake_set_transfer_reply", setTransferReply);
  bind(module, "fake_set_request_reply", setRequestReply);
  bind(module, "fake_log_size", logSize);
  bind(module, "fake_log_entry", logEntry);
  bind(module, "fake_connections", connections);
  bind(module, "fake_closes", closes);
  bind(module, "fake_frame_calls", frameCalls);
}

// The fake core is loaded once and shared by every test. Each test resets the fake's state instead
// of reloading the library.
void ViewerTest::SetUpTestSuite() {
  if (coreLibrary) return;
  coreLibrary = std::make_unique<CoreLibrary>(hv::test::binaryPath("halvio-viewer-fake-core.so"));
  fake = std::make_unique<Fake>(coreLibrary->module);
}

void ViewerTest::SetUp() {
  fake->reset();
  main = std::make_unique<nativeui::Main>(true);
  uitest::pumpUntil([&] { return main->window.Visible(); });
  uitest::drain();
}

// Requests and transfers are unblocked first, so jobs held inside the fake can return and joinJobs
// does not wait forever. Draining and joining run twice because a job's last step on the UI thread
// can start more work.
void ViewerTest::TearDown() {
  if (main) {
    fake->reset();
    fake->blockRequests(false);
    fake->blockTransfers(false);
    main->window.Close();
    uitest::drain();
    joinJobs();
    uitest::drain();
    joinJobs();
    main.reset();
  }
  uitest::drain();
}

// Unlike connectThroughCore, hv_connect is called directly on this thread. The page opens only
// with a connection, and then up to 2 s is given for the image host's widget to appear.
nativeui::Viewer* ViewerTest::connect(char const* welcome) {
  if (welcome) fake->setWelcome(welcome);
  auto session = std::shared_ptr<nativeui::Viewer>(new nativeui::Viewer(main.get()));
  main->parts().connection.viewers.push_back(session);
  session->connection = CoreConnection(coreLibrary->hv_connect(u"CODE", &nativeui::Viewer::callback, session.get()));
  uitest::drain();
  if (session->connection) {
    session->open();
    uitest::pumpUntil([&] { return session->imageHost && widget(session->imageHost); }, std::chrono::seconds(2));
    uitest::drain();
  }
  return session.get();
}

// Log entries read "function json", and entries for other functions are skipped. Text that fails
// to parse is kept as a discarded JSON value rather than throwing.
std::vector<Sent> ViewerTest::sent(std::string const& function, int from) {
  std::vector<Sent> out;
  int const size = fake->logSize();
  for (int i = from; i < size; ++i) {
    int64_t ns = 0;
    std::string const line = fake->logEntry(i, &ns);
    auto const space = line.find(' ');
    if (line.substr(0, space) != function) continue;
    out.push_back({function, nlohmann::json::parse(line.substr(space + 1), nullptr, false), ns});
  }
  return out;
}

std::vector<std::string> ViewerTest::inputs(int from) {
  std::vector<std::string> out;
  for (auto const& s : sent("request", from)) {
    if (s.request.value("Kind", "") != "input") continue;
    std::string text = s.request.value("Text", "");
    // Key inputs become key:number:flag, so pressing key 65 reads key:65:1.
    if (text == "key")
      text += ":" + std::to_string(s.request.value("Number", 0)) + ":" + (s.request.value("Flag", false) ? "1" : "0");
    out.push_back(text);
  }
  return out;
}

void ViewerTest::showPicture(nativeui::Viewer* session, int32_t width, int32_t height, char const* monitor) {
  fake->setPicture(width, height, 1);
  std::string const event = nlohmann::json{{"Kind", "frame"}, {"Monitor", monitor}}.dump();
  fake->send(session->connection.get(), event.c_str(), true);
  // Returns once the session reports the new size. A size that never arrives just waits until
  // pumpUntil gives up.
  uitest::pumpUntil([&] { return session->frameWidth == width && session->frameHeight == height; });
  uitest::drain();
}

bool ViewerTest::waitForLog(std::function<bool(std::vector<Sent> const&)> const& done, std::string const& function) {
  return uitest::pumpUntil([&] { return done(sent(function)); });
}

namespace {

// Walks every open ContentDialog of the window.
void eachDialog(ui::Window const& window, std::function<void(ui::DependencyObject const&)> const& f) {
  // Dialogs are found through Qt: each ElementWidget under the window whose owner element is a
  // ContentDialog.
  QWidget* top = uitest::topWidget(window);
  for (QWidget* child : top->findChildren<QWidget*>()) {
    auto* element = dynamic_cast<ui::detail::ElementWidget*>(child);
    if (element && element->owner && element->owner->typeName() == "ContentDialog")
      f(ui::DependencyObject(ui::detail::take, element->owner->shared_from_this()));
  }
}

}  // namespace

std::vector<std::u16string> ViewerTest::dialogTexts() {
  std::vector<std::u16string> texts;
  if (!ui::ContentDialog::IsAnyOpen()) return texts;
  eachDialog(main->window, [&](ui::DependencyObject const& d) { collectTexts(d, texts, nullptr); });
  return texts;
}

// Clicks the last visible button found in the open dialogs, then waits until none is open. With no
// button it does nothing.
void ViewerTest::closeDialog() {
  ui::Button button{nullptr};
  eachDialog(main->window, [&](ui::DependencyObject const& d) {
    std::vector<std::u16string> texts;
    collectTexts(d, texts, &button);
  });
  if (!button) return;
  uitest::click(main->window, button);
  uitest::pumpUntil([] { return !ui::ContentDialog::IsAnyOpen(); });
}

// Searches depth-first and returns the first Button whose content unboxes to exactly this text, or
// a null Button if none does.
ui::Button ViewerTest::findButton(ui::DependencyObject const& root, std::u16string const& text) {
  if (auto b = root.try_as<ui::Button>()) {
    if (auto content = b.Content(); content && ui::unbox_value_or<ui::hstring>(content, u"") == text) return b;
  }
  for (int i = 0; i < ui::VisualTreeHelper::GetChildrenCount(root); ++i)
    if (auto found = findButton(ui::VisualTreeHelper::GetChild(root, i), text)) return found;
  return ui::Button{nullptr};
}

std::u16string ViewerTest::lastLog() {
  // Child 0 is read as the newest line. Lines longer than 11 characters lose their first 11, so
  // tests compare only the text after them.
  if (!main->parts().connection.Logs || main->parts().connection.Logs.Children().Size() == 0) return {};
  std::u16string line = main->parts().connection.Logs.Children().GetAt(0).as<ui::TextBlock>().Text();
  return line.size() > 11 ? line.substr(11) : line;
}

void ViewerTest::key(nativeui::Viewer* session, int qtKey, uint32_t x11Code, QString const& text, bool down,
                     Qt::KeyboardModifiers mods) {
  // Sent straight to the image host's widget, not through focus, with x11Code as the native scan
  // code.
  QKeyEvent event(down ? QEvent::KeyPress : QEvent::KeyRelease, qtKey, mods, x11Code, 0, 0, text);
  QApplication::sendEvent(widget(session->imageHost), &event);
}

}  // namespace viewertest
