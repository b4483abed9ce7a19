// The audio panel over the scripted core: what a change sends with and
// without a session, a change while one is applied, the status line's
// forms, a device failure during the apply, the saved file and the width.
#include <fstream>

#include "common.h"
#include "main_window_fixture.h"
#include "ui/ui_test_support.h"
#include "viewer/viewer.h"

namespace {

using mwtest::MainWindowTest;
using mwtest::Stub;
using nlohmann::json;

constexpr char16_t kApplied[] = u"Tercihler uygulandı. Ses onaylı oturumda paylaşılır.";
constexpr char16_t kWaiting[] = u"Önce devam eden işlemin tamamlanması bekleniyor.";

// The panel's switches and status line as the flyout shows them.
struct Panel {
  // The element inside the flyout's ScrollViewer. The width test reads its Width.
  ui::FrameworkElement root{nullptr};
  // Filled in tree order; showPanel expects exactly three.
  std::vector<ui::ToggleSwitch> switches;
  // Stays null if the tree holds no TextBlock.
  ui::TextBlock status{nullptr};
};

// Walks the visual tree depth-first, visiting each parent before its children. Every ToggleSwitch
// is appended in the order met, so index 0, 1 and 2 follow the panel's layout. The requests the
// tests check show these as microphone, desktop and playback.
void collect(ui::DependencyObject const& d, Panel& panel) {
  if (auto const toggle = d.try_as<ui::ToggleSwitch>()) panel.switches.push_back(toggle);
  if (auto const text = d.try_as<ui::TextBlock>()) panel.status = text;  // the last text is the status line
  // Recursion is the only traversal, so a control nested at any depth under the flyout content is
  // still found.
  for (int i = 0; i < ui::VisualTreeHelper::GetChildrenCount(d); ++i) collect(ui::VisualTreeHelper::GetChild(d, i), panel);
}

// Adds panel, session and log helpers to the main-window fixture. The tests drive the scripted
// core through Stub.
class AudioPanelTest : public MainWindowTest {
 protected:
  // Opens the flyout through showAudio and drains the UI queue so the flyout exists and is open
  // before its tree is read. If no flyout was built, the failure is recorded and an empty Panel
  // comes back.
  Panel showPanel() {
    main->showAudio();
    // Without this drain the flyout's content tree may not be built yet, and collect would find
    // nothing.
    uitest::drain();
    Panel panel;
    EXPECT_TRUE(main->parts().audio.localAudioFlyout && main->parts().audio.localAudioFlyout.IsOpen());
    // Returning here keeps the following line from reading the content of a null flyout.
    if (!main->parts().audio.localAudioFlyout) return panel;
    // Both casts throw if the content is not a ScrollViewer wrapping a FrameworkElement.
    panel.root = main->parts().audio.localAudioFlyout.Content().as<ui::ScrollViewer>().Content().as<ui::FrameworkElement>();
    collect(panel.root, panel);
    EXPECT_EQ(panel.switches.size(), 3u);
    return panel;
  }
  // A session over the scripted core, opened from the connection centre.
  nativeui::Viewer* connectSession() {
    // Scripts the core so the next connect is welcomed. The remote side is given the text used in
    // the status forms.
    Stub::connectWelcomes({{"Kind", "welcome"}, {"Text", "Uzak"}});
    main->parts().connection.Target.Text(u"kod");
    main->connectingNow();
    // Connect being enabled again and exactly one audio-options request mark the session as set
    // up. That first options request is why the session test expects audio-options before audio.
    EXPECT_TRUE(pumpUntil([&] { return main->parts().connection.Connect.IsEnabled() && Stub::requests("audio-options").size() == 1; }));
    // The newest viewer is the one this connect just opened.
    return main->parts().connection.viewers.back().get();
  }
  void waitStatus(Panel const& panel, std::u16string const& text) {
    // On timeout only the length of the current text is logged. The following EXPECT_EQ then
    // compares the full texts.
    EXPECT_TRUE(pumpUntil([&] { return panel.status.Text() == text; })) << "status: " << panel.status.Text().size();
    EXPECT_EQ(panel.status.Text(), text);
  }
  // Keeps only audio and audio-options requests from the stub's log, in order. Entries whose
  // Request is not an object count as "" and drop out. For example, a log of options, chat, audio,
  // options yields {"audio-options", "audio", "audio-options"}.
  static std::vector<std::string> kinds() {
    std::vector<std::string> found;
    for (auto const& call : Stub::log()) {
      auto const kind = call.value("Request", json()).is_object() ? call["Request"].value("Kind", "") : "";
      if (kind == "audio" || kind == "audio-options") found.push_back(kind);
    }
    return found;
  }
};

TEST_F(AudioPanelTest, WithoutASessionAChangeGoesToTheLocalSharingAndTheFile) {
  std::filesystem::create_directories(mediaFile().parent_path());
  std::ofstream(mediaFile(), std::ios::binary) << R"({"CameraDevice":"Kamera 2","Future":1})";
  open();
  Panel const first = showPanel();
  // Shown at the button that opened it.
  EXPECT_EQ(main->parts().audio.localAudioFlyout.Target(), nativeui::findControl<ui::FrameworkElement>(main->root, u"Audio"));
  // Before any level data arrives, the status line shows this waiting text rather than an outcome.
  EXPECT_EQ(first.status.Text(), u"Seviye bilgisi bekleniyor");
  EXPECT_TRUE(main->parts().audio.localLevelMeter);
  // With no session, flipping the first switch sends one local audio request marked Host, carrying
  // Microphone true and the other two false.
  first.switches[0].IsOn(true);
  waitStatus(first, kApplied);
  EXPECT_EQ(kinds(), std::vector<std::string>{"audio"});
  EXPECT_EQ(Stub::requests("audio")[0]["Request"],
            (json{{"Kind", "audio"}, {"Microphone", true}, {"Desktop", false}, {"Playback", false}}));
  EXPECT_TRUE(Stub::requests("audio")[0]["Host"]);
  EXPECT_TRUE(main->parts().audio.audioOptions.microphone);
  json const saved = readFile(mediaFile());
  EXPECT_EQ(saved["Microphone"], true);
  EXPECT_EQ(saved["CameraDevice"], "Kamera 2");
  EXPECT_EQ(saved["Future"], 1);
  // Once the apply ends, every switch is enabled again.
  for (auto const& toggle : first.switches) EXPECT_TRUE(toggle.IsEnabled());

  // A second panel shows the same; a change there reaches the first too.
  Panel const second = showPanel();
  EXPECT_TRUE(second.switches[0].IsOn());
  second.switches[2].IsOn(true);
  waitStatus(second, kApplied);
  EXPECT_TRUE(main->parts().audio.audioOptions.playback);
}

// With a session the order is the connect's options, then the local audio request, then options
// for the session marked not Host.
TEST_F(AudioPanelTest, WithASessionBothSidesGetTheChoiceInOrder) {
  open();
  nativeui::Viewer* const session = connectSession();
  ASSERT_NE(session, nullptr);
  Panel const panel = showPanel();
  panel.switches[1].IsOn(true);
  waitStatus(panel, kApplied);
  EXPECT_EQ(kinds(), (std::vector<std::string>{"audio-options", "audio", "audio-options"}));
  auto const options = Stub::requests("audio-options").back();
  EXPECT_EQ(options["Request"], (json{{"Kind", "audio-options"}, {"Microphone", false}, {"Desktop", true}, {"Playback", false}}));
  EXPECT_FALSE(options["Host"]);
  // Both the session's and the window's options hold the new choice, and the untouched ones agree.
  EXPECT_TRUE(session->audioOptions.desktop);
  EXPECT_TRUE(main->parts().audio.audioOptions.desktop);
  EXPECT_EQ(session->audioOptions.microphone, main->parts().audio.audioOptions.microphone);
  EXPECT_EQ(session->audioOptions.playback, main->parts().audio.audioOptions.playback);
  // The panel's bars are the session's now.
  EXPECT_TRUE(session->localLevelMeter);
}

// Holding the audio request keeps the apply in progress. waitHeld confirms the request reached the
// stub before the panel is inspected.
TEST_F(AudioPanelTest, AChangeDuringAnApplySnapsBack) {
  open();
  Panel const panel = showPanel();
  Stub::hold("audio", true);
  panel.switches[0].IsOn(true);
  ASSERT_TRUE(Stub::waitHeld("audio"));
  EXPECT_EQ(panel.status.Text(), u"Ses tercihleri uygulanıyor…");
  // While applying, all switches are disabled.
  for (auto const& toggle : panel.switches) EXPECT_FALSE(toggle.IsEnabled());
  // A change that still arrives is undone.
  panel.switches[1].IsOn(true);
  // The flip is undone at once, before any pumping, and never reaches audioOptions.
  EXPECT_FALSE(panel.switches[1].IsOn());
  EXPECT_EQ(panel.status.Text(), kWaiting);
  EXPECT_FALSE(main->parts().audio.audioOptions.desktop);
  Stub::hold("audio", false);
  waitStatus(panel, kApplied);
  // Only the first change was sent; the undone one produced no request.
  EXPECT_EQ(Stub::requests("audio").size(), 1u);
  for (auto const& toggle : panel.switches) EXPECT_TRUE(toggle.IsEnabled());
}

// One status-line form. onceReplies is a list of one-shot replies per request kind, applied in
// order. In LocalAndRestoreFail, the second "audio" reply answers the audio request that follows
// the failed one, and its error appears in the expected text.
struct StatusCase {
  char const* name;
  bool session;
  std::vector<std::pair<char const*, char const*>> onceReplies;
  std::u16string status;
};

class AudioStatusTest : public AudioPanelTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(AudioStatusTest, TheStatusLineNamesWhatFailed) {
  open();
  if (GetParam().session) { ASSERT_NE(connectSession(), nullptr); }
  // The replies are queued before the panel opens, so they answer this change's requests and not
  // earlier ones.
  for (auto const& [kind, reply] : GetParam().onceReplies) Stub::replyOnce(kind, reply);
  Panel const panel = showPanel();
  panel.switches[2].IsOn(true);
  waitStatus(panel, GetParam().status);
  // The preference stays the requested one.
  EXPECT_TRUE(main->parts().audio.audioOptions.playback);
}

// Each instance is named by its case's name field through the last lambda.
INSTANTIATE_TEST_SUITE_P(
    Forms, AudioStatusTest,
    ::testing::Values(
        StatusCase{"SessionFails", true, {{"audio-options", R"({"Error":"Ses oturumu hazır değil."})"}},
                   u"Ses tercihleri kısmen uygulandı · Uzak oturum: Ses oturumu hazır değil."},
        StatusCase{"LocalFailsRestoreWorks", false, {{"audio", R"({"Error":"Mikrofon açılamadı."})"}},
                   u"Ses tercihi tamamlanamadı · Yerel paylaşım: Mikrofon açılamadı."},
        StatusCase{"LocalAndRestoreFail",
                   false,
                   {{"audio", R"({"Error":"Mikrofon açılamadı."})"}, {"audio", R"({"Error":"Motor yanıt vermiyor."})"}},
                   u"Ses tercihi tamamlanamadı · Yerel paylaşım: Mikrofon açılamadı. (son doğrulanmış tercih "
                   u"gösteriliyor; motor durumu bilinmiyor; önceki tercihe dönüş doğrulanamadı: Motor yanıt vermiyor.)"},
        StatusCase{"BothFail",
                   true,
                   {{"audio", R"({"Error":"A"})"}, {"audio-options", R"({"Error":"B"})"}},
                   u"Ses tercihi tamamlanamadı · Yerel paylaşım: A · Uzak oturum: B"}),
    [](auto const& info) { return std::string(info.param.name); });

// A host audio-error event arrives while the local audio request is held. The wait on
// audioRevision rising by exactly one shows the event was handled before the request is released.
TEST_F(AudioPanelTest, ALocalDeviceFailureDuringTheApplyIsReported) {
  open();
  Panel const panel = showPanel();
  Stub::hold("audio", true);
  panel.switches[0].IsOn(true);
  ASSERT_TRUE(Stub::waitHeld("audio"));
  int64_t const revision = main->parts().audio.audioRevision;
  Stub::hostEvent({{"Kind", "audio-error"}, {"Local", true}, {"Text", "Mikrofon kayboldu."}});
  ASSERT_TRUE(pumpUntil([&] { return main->parts().audio.audioRevision == revision + 1; }));
  Stub::hold("audio", false);
  waitStatus(panel, u"Ses tercihi tamamlanamadı · Yerel paylaşım: ses aygıtı o anda açılamadı; kaydedilmiş "
                    u"tercihiniz korundu.");
}

// withoutNewThreads keeps the apply job from starting. The panel must not stay applying: no
// request goes out, the switches come back and the status line shows the failure form. A later
// change then applies normally.
TEST_F(AudioPanelTest, WithoutAJobTheSwitchesComeBack) {
  open();
  Panel const panel = showPanel();
  mwtest::withoutNewThreads([&] { panel.switches[0].IsOn(true); });
  EXPECT_FALSE(main->parts().audio.audioApplying);
  EXPECT_TRUE(panel.status.Text().starts_with(u"Ses tercihi tamamlanamadı · ")) << panel.status.Text().size();
  for (auto const& toggle : panel.switches) EXPECT_TRUE(toggle.IsEnabled());
  EXPECT_TRUE(Stub::requests("audio").empty());
  panel.switches[1].IsOn(true);
  waitStatus(panel, kApplied);
}

TEST_F(AudioPanelTest, AFailedSaveIsNoSuccess) {
  open();
  // A directory sits at the media file's path plus ".tmp". With it there, the test expects the
  // save to fail while the audio apply still succeeds.
  std::filesystem::create_directories(mediaFile().string() + ".tmp");
  Panel const panel = showPanel();
  panel.switches[0].IsOn(true);
  waitStatus(panel, u"Ses tercihleri kısmen uygulandı · Kamera ve mikrofon ayarları kaydedilemedi.");
  EXPECT_TRUE(main->parts().audio.audioOptions.microphone);
  EXPECT_EQ(Stub::requests("audio").size(), 1u);
}

// With open(true, false), the apply still sends one audio request, yet no media file is written.
TEST_F(AudioPanelTest, TestModeAppliesWithoutWritingTheFile) {
  open(true, false);
  Panel const panel = showPanel();
  panel.switches[0].IsOn(true);
  waitStatus(panel, kApplied);
  EXPECT_EQ(Stub::requests("audio").size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(mediaFile()));
}

// With open(false, false), showAudio builds no audio flyout and opens the account flyout instead.
TEST_F(AudioPanelTest, SignedOutOpensTheAccountFlyout) {
  open(false, false);
  main->showAudio();
  EXPECT_FALSE(main->parts().audio.localAudioFlyout);
  ASSERT_TRUE(main->parts().account.accountFlyout);
  EXPECT_TRUE(main->parts().account.accountFlyout.IsOpen());
}

TEST_F(AudioPanelTest, ThePanelIsAsWideAsTheWindowAllows) {
  open();
  // Pairs of window width and expected panel width: 1000 gives 390, 250 gives 180 and 400 gives
  // 300.
  for (auto const& [rootWidth, panelWidth] : {std::pair{1000.0, 390.0}, {250.0, 180.0}, {400.0, 300.0}}) {
    main->root.Width(rootWidth);
    main->root.UpdateLayout();
    ASSERT_EQ(main->root.ActualWidth(), rootWidth);
    Panel const panel = showPanel();
    EXPECT_EQ(panel.root.Width(), panelWidth) << rootWidth;
    // Hiding and draining lets the next showPanel open a fresh flyout measured at the new width.
    main->parts().audio.localAudioFlyout.Hide();
    uitest::drain();
  }
}

}  // namespace
