// The session object: its events, the command queue and sender thread, the
// transfer gate, and what an ended session lets go of.
#include "files/files.h"
#include "main_window/audio_panel.h"
#include "viewer_fixture.h"

namespace viewertest {
namespace {

using nativeui::Viewer;

// One row of the event table: the JSON event sent to a fresh session and what must follow it. A
// null pointer or -1 skips that check, except for log, where null means the newest log line must
// still be the one from before the event.
struct EventCase {
  char const* name;
  char const* event;
  char16_t const* status;    // statusText afterwards, nullptr = not checked
  char16_t const* log;       // newest log line, nullptr = unchanged
  char16_t const* progress;  // file centre status, nullptr = not checked
  double bar;                // file centre bar, -1 = not checked
  double localMeter;         // -1 = not checked
  double remoteMeter;
};

// Worked rows: 1536 of 10240 bytes shows as 1 / 10 KB, in whole KB rounded down, and sets the bar
// to 15, since 1536 / 10240 is 0.15. A zero or negative total gives a full bar. 1e30 is capped at
// 18014398509481983, which is (2^64 − 1) / 1024 rounded down. Levels are clamped to 0..1 and
// scaled by 100, so 1.7 gives 100 and -0.2 gives 0, while the other meter keeps its 50.
TEST_F(ViewerTest, EventsChangeWhatTheirTableSays) {
  EventCase const cases[] = {
      {"closed without text", R"({"Kind":"closed","Text":""})", u"Oturum kapandı.", nullptr, nullptr, -1, -1, -1},
      {"closed with text", R"({"Kind":"closed","Text":"Sunucu kapandı"})", u"Bağlantı kesildi · Sunucu kapandı",
       u"Bağlantı kesildi · Sunucu kapandı", nullptr, -1, -1, -1},
      {"progress of 1536 of 10240", R"({"Kind":"progress","Done":1536,"Total":10240})", nullptr, nullptr,
       u"1 / 10 KB", 15, -1, -1},
      {"progress without total", R"({"Kind":"progress","Done":0,"Total":0})", nullptr, nullptr, u"0 / 0 KB", 100,
       -1, -1},
      {"negative progress", R"({"Kind":"progress","Done":-4096,"Total":-1})", nullptr, nullptr, u"0 / 0 KB", 100, -1,
       -1},
      {"progress past 2^64", R"({"Kind":"progress","Done":1e30,"Total":1e30})", nullptr, nullptr,
       u"18014398509481983 / 18014398509481983 KB", 100, -1, -1},
      {"local level above 1", R"({"Kind":"audio-level","Level":1.7,"Local":true})", nullptr, nullptr, nullptr, -1, 100,
       50},
      {"remote level below 0", R"({"Kind":"audio-level","Level":-0.2})", nullptr, nullptr, nullptr, -1, 50, 0},
      {"status", R"({"Kind":"status","Text":"Bağlanıyor…"})", nullptr, u"Bağlanıyor…", nullptr, -1, -1, -1},
  };
  // Each row gets its own session, so a closed row cannot leave a closing session behind for the
  // rows after it.
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Viewer* session = connect();
    // The file centre gets a bare window, status text and bar, so progress and closed events have
    // controls to write into.
    session->fileCentre.reset(new nativeui::Files(session));
    auto& files = *session->fileCentre;
    files.window = ui::Window();
    files.statusText = ui::TextBlock();
    files.progressBar = ui::ProgressBar();
    session->localLevelMeter = ui::ProgressBar();
    session->remoteLevelMeter = ui::ProgressBar();
    // Both meters start at 50, so a level row can tell the meter it moved from the one it must
    // leave alone.
    session->localLevelMeter.Value(50);
    session->remoteLevelMeter.Value(50);
    std::u16string const logBefore = lastLog();
    fake->send(session->connection.get(), c.event, true);
    uitest::drain();
    // A closed event can release the page and its status text. The placeholder keeps the
    // comparison readable instead of reading a null control.
    if (c.status) { EXPECT_EQ(session->statusText ? session->statusText.Text() : u"(page gone)", c.status); }
    EXPECT_EQ(lastLog(), c.log ? std::u16string(c.log) : logBefore);
    if (c.progress) { EXPECT_EQ(files.statusText.Text(), c.progress); }
    if (c.bar >= 0) { EXPECT_DOUBLE_EQ(files.progressBar.Value(), c.bar); }
    if (c.localMeter >= 0) { EXPECT_DOUBLE_EQ(session->localLevelMeter.Value(), c.localMeter); }
    if (c.remoteMeter >= 0) { EXPECT_DOUBLE_EQ(session->remoteLevelMeter.Value(), c.remoteMeter); }
    files.window.Close();
  }
}

// All eight file centre buttons exist here, so the check below covers each one being disabled by
// the closed event.
TEST_F(ViewerTest, AClosedEventDisablesAnOpenFileCentreAndEndsTheSession) {
  Viewer* session = connect();
  session->fileCentre.reset(new nativeui::Files(session));
  auto& files = *session->fileCentre;
  files.window = ui::Window();
  files.statusText = ui::TextBlock();
  for (auto name : {u"Upload", u"Download", u"Copy", u"Paste", u"Refresh", u"Up", u"Delete", u"Cancel"})
    files.buttons[name] = ui::Button();
  fake->send(session->connection.get(), R"({"Kind":"closed","Text":""})", true);
  uitest::drain();
  EXPECT_TRUE(session->closing);
  EXPECT_EQ(files.statusText.Text(), u"Bağlantı kesildi · Dosya işlemleri kapalı");
  for (auto const& [name, button] : files.buttons) EXPECT_FALSE(button.IsEnabled());
  files.window.Close();
}

// Every text here must be dropped without effect: plain words, an array, a cut-off object, a bare
// string, an object holding a lone high surrogate that is not valid UTF-16, an empty text and a
// null pointer. The session must not be closing afterwards, and no dialog may be open.
TEST_F(ViewerTest, TextsThatAreNoJsonObjectAreDroppedOnTheCoreThread) {
  Viewer* session = connect();
  std::u16string const lone = std::u16string(u"{\"Kind\":\"status\",\"Text\":\"") + char16_t(0xD800) + u"\"}";
  for (std::u16string const& text : {std::u16string(u"not json"), std::u16string(u"[1,2]"), std::u16string(u"{"),
                                     std::u16string(u"\"status\""), lone, std::u16string()})
    fake->sendRaw(session->connection.get(), text.c_str());
  fake->sendRaw(session->connection.get(), nullptr);
  // A "Kind" of another type reads as no kind: ignored.
  fake->send(session->connection.get(), R"({"Kind":7,"Text":"x"})", true);
  uitest::drain();
  EXPECT_FALSE(session->closing);
  EXPECT_FALSE(ui::ContentDialog::IsAnyOpen());
}

// Once main->closing is set, the closed and frame events sent after it must change nothing: the
// session is not marked closing and no frame monitor is recorded.
TEST_F(ViewerTest, EventsAfterTheMainWindowStartedClosingAreDropped) {
  Viewer* session = connect();
  fake->send(session->connection.get(), R"({"Kind":"status","Text":"önce"})", true);
  main->closing = true;
  fake->send(session->connection.get(), R"({"Kind":"closed","Text":"sonra"})", true);
  fake->send(session->connection.get(), R"({"Kind":"frame","Monitor":"X"})", true);
  uitest::drain();
  EXPECT_FALSE(session->closing);
  std::lock_guard<std::mutex> hold(session->stateLock);
  EXPECT_EQ(session->frameMonitor, "");
}

// With the fake refusing the connection, connect() leaves the connection null and never opens the
// page. The error reaches the UI as a dialog with a title and a message, and the message is also
// the newest log line.
TEST_F(ViewerTest, AnErrorEventShowsItsDialogAndLogsIt) {
  fake->setConnectFails(true);
  Viewer* session = connect();
  EXPECT_FALSE(session->connection);
  uitest::drain();
  auto const texts = dialogTexts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), u"Bağlantı kurulamadı"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), u"Bağlantı reddedildi."), texts.end());
  EXPECT_EQ(lastLog(), u"Bağlantı reddedildi.");
  closeDialog();
}

// The first move is held inside the fake core, which keeps the sender busy, so later commands stay
// queued where merging can be seen. Moves 2, 3 and 4 collapse into one entry with X 4. The button
// then sits at the tail, so move 6 cannot merge past it and the queue holds 3. Once unblocked, the
// requests carry X 4, 5 and 6.
TEST_F(ViewerTest, MovesMergeOnlyAtTheTailOfTheQueue) {
  Viewer* session = connect();
  uitest::drain();
  fake->blockRequests(true);
  auto move = [](int x) { return nlohmann::json{{"Kind", "input"}, {"Text", "move"}, {"X", x}, {"Y", 0}}; };
  // The first command occupies the sender inside the core.
  session->queueCommand(move(1));
  ASSERT_TRUE(uitest::pumpUntil([&] { return fake->blockedRequests() == 1; }));
  int const from = fake->logSize();
  for (int x : {2, 3, 4}) session->queueCommand(move(x));
  {
    std::lock_guard<std::mutex> hold(session->queueMutex);
    ASSERT_EQ(session->commands.size(), 1u);
    EXPECT_EQ(session->commands.back()["X"], 4);
  }
  session->queueCommand({{"Kind", "input"}, {"Text", "button"}, {"X", 5}, {"Y", 0}, {"Number", 1}, {"Flag", true}});
  session->queueCommand(move(6));
  {
    std::lock_guard<std::mutex> hold(session->queueMutex);
    EXPECT_EQ(session->commands.size(), 3u);
  }
  fake->blockRequests(false);
  ASSERT_TRUE(waitForLog([&](auto const&) { return inputs(from).size() == 3; }));
  auto const after = sent("request", from);
  std::vector<int> xs;
  for (auto const& s : after) xs.push_back(s.request.value("X", -1));
  EXPECT_EQ(xs, (std::vector<int>{4, 5, 6}));
}

// The welcome lists monitors A and B, with A current. Requests queued before the monitor switch
// must carry A, and the one queued after it must carry B, even though all of them leave only after
// the held release returns.
TEST_F(ViewerTest, InputCarriesTheMonitorChosenWhenItWasQueued) {
  Viewer* session = connect(
      R"({"Kind":"welcome","Flag":true,"Number":2,"Monitor":"A","Monitors":[{"Id":"A","Number":1},{"Id":"B","Number":2}]})");
  uitest::drain();
  // The page's first commands may still be on their way; the one blocked
  // below must be the release.
  ASSERT_TRUE(uitest::pumpUntil([&] {
    // Both conditions are read under queueMutex, because an empty queue alone could still mean the
    // sender is carrying the last command.
    std::lock_guard<std::mutex> hold(session->queueMutex);
    return session->commands.empty() && !session->senderBusy;
  }));
  fake->blockRequests(true);
  session->releaseInput();
  ASSERT_TRUE(uitest::pumpUntil([&] { return fake->blockedRequests() == 1; }));
  int const from = fake->logSize();
  session->sendKey(65, true);
  session->monitorBox.SelectedIndex(2);
  session->sendKey(65, false);
  fake->blockRequests(false);
  ASSERT_TRUE(waitForLog([&](auto const&) { return sent("request", from).size() >= 4; }));
  auto const after = sent("request", from);
  ASSERT_EQ(after.size(), 4u) << [&] { std::string all; for (auto const& s : after) all += s.request.dump() + "\n"; return all; }();
  EXPECT_EQ(after[0].request["Monitor"], "A");
  EXPECT_EQ(after[1].request["Text"], "release");
  EXPECT_EQ(after[1].request["Monitor"], "A");
  EXPECT_EQ(after[2].request, (nlohmann::json{{"Kind", "monitor"}, {"Monitor", "B"}}));
  EXPECT_EQ(after[3].request["Monitor"], "B");
}

// Every input request gets an Error reply. Both key requests still reach the core, so a failed
// command does not stop the sender, and the error text lands in the status line.
TEST_F(ViewerTest, AFailedCommandShowsItsTextOnceAndTheSenderGoesOn) {
  Viewer* session = connect();
  showPicture(session, 640, 480);
  fake->setRequestReply("input", R"({"Error":"Oturum kapalı."})");
  int const from = fake->logSize();
  session->sendKey(65, true);
  session->sendKey(65, false);
  ASSERT_TRUE(waitForLog([&](auto const&) { return inputs(from).size() == 2; }));
  ASSERT_TRUE(uitest::pumpUntil([&] { return session->statusText.Text() == u"Oturum kapalı."; }));
  // The next picture writes the size line over it.
  showPicture(session, 640, 481);
  EXPECT_EQ(session->statusText.Text(), u"Kontrol açık · 640 × 481");
}

// Ending through the page's button must drop the page, bitmap, frame timer and connection, stop
// the sender thread and close the core handle exactly once.
TEST_F(ViewerTest, AnEndedSessionLetsGoOfItsThreadConnectionAndPage) {
  Viewer* session = connect();
  showPicture(session, 320, 200);
  ASSERT_TRUE(session->senderThread.joinable());
  int const closesBefore = fake->closes();
  // The page's place in the root grid and the child count are recorded first, so the check later
  // can confirm that exactly one child was removed.
  auto rootGrid = main->root.as<ui::Grid>();
  uint32_t index = 0;
  ASSERT_TRUE(rootGrid.Children().IndexOf(session->pageRoot, index));
  uint32_t const rootChildren = rootGrid.Children().Size();
  // The end-of-session button: a disconnect job, then the session goes.
  int const requestsBefore = fake->logSize();
  uitest::click(main->window, findButton(session->pageRoot, u"Oturumu kapat"));
  ASSERT_TRUE(uitest::pumpUntil([&] { return session->retired; }));
  EXPECT_FALSE(session->pageRoot);
  EXPECT_FALSE(session->bitmap);
  EXPECT_FALSE(session->frameTimer);
  EXPECT_FALSE(session->connection);
  joinJobs();
  EXPECT_FALSE(session->senderThread.joinable());
  EXPECT_EQ(fake->closes(), closesBefore + 1);
  auto const sentAtEnd = sent("request", requestsBefore);
  // The held input is let go before the disconnect, never dropped with the
  // sender's queue.
  ASSERT_EQ(sentAtEnd.size(), 2u);
  EXPECT_EQ(sentAtEnd[0].request["Text"], "release") << sentAtEnd[0].request.dump();
  EXPECT_EQ(sentAtEnd[1].request, (nlohmann::json{{"Kind", "disconnect"}}));
  EXPECT_EQ(rootGrid.Children().Size(), rootChildren - 1);
  // Still in the list; nothing more is queued or pulled.
  EXPECT_EQ(main->parts().connection.viewers.back().get(), session);
  int const from = fake->logSize();
  session->sendKey(65, true);
  uitest::drain();
  EXPECT_TRUE(inputs(from).empty());
}

// A clipboard transfer is held in the core when the closed event arrives. The session marks itself
// closing but keeps its page, and it is retired only after the held job returns with its Error
// reply.
TEST_F(ViewerTest, TheSessionWaitsForItsJobsBeforeLettingGo) {
  Viewer* session = connect();
  fake->blockTransfers(true);
  fake->setTransferReply("clipboard-copy", R"({"Error":"Aktarım iptal edildi."})");
  session->paste(false);
  ASSERT_TRUE(uitest::pumpUntil([&] { return fake->blockedTransfers() == 1; }));
  fake->send(session->connection.get(), R"({"Kind":"closed","Text":""})", true);
  uitest::drain();
  EXPECT_TRUE(session->closing);
  EXPECT_FALSE(session->retired);
  EXPECT_TRUE(session->pageRoot);
  fake->blockTransfers(false);
  ASSERT_TRUE(uitest::pumpUntil([&] { return session->retired; }));
  // The job's step found the session closing: no dialog.
  EXPECT_FALSE(ui::ContentDialog::IsAnyOpen());
}

// A request that a job started before the session ended: it is held in
// the core while the "closed" event retires the session. The handle stays
// open under it, and closes once that job is done.
class SessionEndRace : public ViewerTest {
 protected:
  // Expects exactly one call held by holdKind("audio-options") when it starts. With none, or more
  // than one, the first wait fails.
  void raceClosed(Viewer* session) {
    ASSERT_TRUE(uitest::pumpUntil([&] { return fake->heldCalls() == 1; }));
    int const closes = fake->closes();
    fake->send(session->connection.get(), R"({"Kind":"closed","Text":""})", true);
    ASSERT_TRUE(uitest::pumpUntil([&] { return session->retired; }));
    EXPECT_FALSE(session->connection);
    // Time for a close to happen, were the held job's handle not shared.
    uitest::pumpUntil([&] { return fake->closes() != closes; }, std::chrono::milliseconds(500));
    EXPECT_EQ(fake->closes(), closes);
    fake->holdKind("audio-options", false);
    EXPECT_TRUE(uitest::pumpUntil([&] { return fake->closes() == closes + 1; }));
    EXPECT_EQ(fake->closedUses(), 0);
  }
};

// Depth-first, parent before children, so switches come out in visual-tree order and index 0 is
// the panel's first switch.
void collectSwitches(ui::DependencyObject const& d, std::vector<ui::ToggleSwitch>& out) {
  if (auto toggle = d.try_as<ui::ToggleSwitch>()) out.push_back(toggle);
  for (int i = 0; i < ui::VisualTreeHelper::GetChildrenCount(d); ++i)
    collectSwitches(ui::VisualTreeHelper::GetChild(d, i), out);
}

// Flipping the first of the panel's three switches applies the audio options, and the fake holds
// that call for the race.
TEST_F(SessionEndRace, TheAudioPanelsApply) {
  Viewer* session = connect();
  ui::UIElement const panel = main->parts().audio.panel(session);
  std::vector<ui::ToggleSwitch> switches;
  collectSwitches(panel, switches);
  ASSERT_EQ(switches.size(), 3u);
  fake->holdKind("audio-options", true);
  switches[0].IsOn(!switches[0].IsOn());
  raceClosed(session);
}

// Here the held audio-options call comes from the main window's own connect action with target
// kod. The wait also needs the page to exist, so the session is fully open when the closed event
// arrives.
TEST_F(SessionEndRace, TheSoundChoiceSentAfterConnecting) {
  fake->holdKind("audio-options", true);
  main->parts().connection.Target.Text(u"kod");
  main->connectingNow();
  ASSERT_TRUE(uitest::pumpUntil([&] {
    auto const& viewers = main->parts().connection.viewers;
    return !viewers.empty() && viewers.back()->pageRoot && fake->heldCalls() == 1;
  }));
  raceClosed(main->parts().connection.viewers.back().get());
}

// A session whose connect failed never started its sender thread. Clearing the window's list lets
// go of it, and no request may be sent.
TEST_F(ViewerTest, AFailedConnectionSendsAndJoinsNothingWhenDestroyed) {
  fake->setConnectFails(true);
  Viewer* session = connect();
  closeDialog();
  int const from = fake->logSize();
  EXPECT_FALSE(session->senderThread.joinable());
  main->parts().connection.viewers.clear();
  EXPECT_TRUE(sent("request", from).empty());
}

// Jobs from opening are joined first, so the disconnect sent when the list is cleared is the last
// request logged and nothing overtakes it. The handle must also close exactly once.
TEST_F(ViewerTest, DestroyingAnOpenSessionDisconnectsAndCloses) {
  Viewer* session = connect();
  (void)session;
  int const from = fake->logSize();
  int const closes = fake->closes();
  joinJobs();
  main->parts().connection.viewers.clear();
  auto const after = sent("request", from);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.back().request, (nlohmann::json{{"Kind", "disconnect"}}));
  EXPECT_EQ(fake->closes(), closes + 1);
}

// transfersBegun() counts the transfers the session has started. A cancel names the count at which
// its transfer began, and an owner, and it is refused when either does not match the running
// paste.
TEST_F(ViewerTest, ACancelReachesTheRunningTransferButNoneBegunAfterIt) {
  Viewer* session = connect();
  fake->blockTransfers(true);
  uint64_t const beforePaste = session->transfersBegun();
  session->paste(true);
  ASSERT_TRUE(uitest::pumpUntil([&] { return fake->blockedTransfers() == 1; }));
  uint64_t const duringPaste = session->transfersBegun();
  EXPECT_EQ(duringPaste, beforePaste + 1);
  // Asked for before the paste began, or for another owner: nothing is sent.
  EXPECT_FALSE(session->cancelTransfer(beforePaste));
  EXPECT_FALSE(session->cancelTransfer(duringPaste, nativeui::TransferOwner::FileCentre));
  EXPECT_EQ(sent("transfer").size(), 1u);
  // The core takes the cancel and fails the paste; the cancel job sees it end.
  std::thread release([&] {
    // Polls every 5 ms, at most 2000 times (about 10 s), until a second transfer, the cancel, is
    // logged. Only then is the paste made to fail and released, so the core sees the cancel while
    // the paste still runs.
    for (int i = 0; i < 2000 && sent("transfer").size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    fake->setTransferReply("clipboard-paste", R"({"Error":"Aktarım iptal edildi."})");
    fake->blockTransfers(false);
  });
  // Called on this thread while the release thread frees the paste. It must accept the running
  // paste's own count with the default owner.
  EXPECT_TRUE(session->cancelTransfer(duringPaste));
  release.join();
  auto const cancels = sent("transfer");
  EXPECT_GE(std::count_if(cancels.begin(), cancels.end(), [](Sent const& s) { return s.request["Kind"] == "cancel"; }), 1);
  ASSERT_TRUE(uitest::pumpUntil([&] { return session->activeJobs.load() == 0 && ui::ContentDialog::IsAnyOpen(); }));
  auto const texts = dialogTexts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), u"Aktarım iptal edildi."), texts.end());
  closeDialog();
  fake->setTransferReply("clipboard-paste", "{}");
  fake->blockTransfers(true);
  session->paste(true);
  ASSERT_TRUE(uitest::pumpUntil([&] { return fake->blockedTransfers() == 1; }));
  // A second transfer waits at the session's gate, not inside the core.
  std::atomic<bool> secondDone{false};
  std::thread second([&] {
    session->transfer(nativeui::TransferOwner::FileCentre, {{"Kind", "upload"}});
    secondDone = true;
  });
  // In these 50 ms, a second transfer that got into the core would show up as a second blocked
  // transfer.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(fake->blockedTransfers(), 1);
  fake->blockTransfers(false);
  second.join();
  EXPECT_TRUE(secondDone);
}

}  // namespace
}  // namespace viewertest
