// Dragging people into groups through a real X server of the test's own: a
// row moved by the pointer (XTEST) onto a group of the same window, text
// dragged in by another program with the XDND protocol, and a file that a
// group refuses.
#include <atomic>
#include <thread>

#include "messenger_fixture.h"
#include "support/child_process.h"
#include "x11_session.h"

namespace {

using namespace msgtest;

QPoint centreOf(ui::UIElement const& element) {
  QWidget* widget = uitest::widgetOf(element);
  return widget ? widget->mapToGlobal(widget->rect().center()) : QPoint(-1, -1);
}

class MessengerX11 : public MessengerTest {
 protected:
  void SetUp() override {
    MessengerTest::SetUp();
    // The whole page on the server's screen.
    QWidget* top = uitest::topWidget(owner->window);
    top->move(0, 0);
    top->resize(780, 560);
    json directory = sample();
    directory["groups"] = {group("g1", "Ekip", json::array()), group("g2", "Aile", {"1"})};
    load(directory);
    meeting->showPage("contacts");
    uitest::drain();
  }

  // Presses at from, moves in steps to to and stays there until the target
  // has seen the drag (bounded), then lets go; the window's loop runs
  // meanwhile, as a drag's own loop would.
  bool drag(QPoint from, QPoint to, std::atomic<int> const& entered, std::function<bool()> const& done) {
    std::atomic<bool> released{false};
    std::thread hand([&] {
      uitest::X11Client x;
      if (!x.ok()) return void(released = true);
      x.drag(from.x(), from.y(), to.x(), to.y(), entered);
      released = true;
    });
    bool const ok = uitest::pumpUntil([&] { return released.load() && done(); }, 60s);
    hand.join();
    return ok;
  }
};

TEST_F(MessengerX11, ARowDraggedByThePointerOntoAGroupMovesThePerson) {
  auto ekip = groupView(*meeting, 0);
  std::atomic<int> entered{0};
  for (ui::UIElement target : std::initializer_list<ui::UIElement>{ekip.title, ekip.members})
    target.DragEnter([&](auto&&, auto&&) { ++entered; });
  ASSERT_TRUE(drag(centreOf(peopleRow(2)), centreOf(ekip.title), entered, [&] { return sent().size() == 1; }));
  EXPECT_EQ(sent(), (std::vector<json>{{{"action", "moveContact"}, {"group", "g1"}, {"person", "3"}}}));
  entered = 0;
  ASSERT_TRUE(drag(centreOf(peopleRow(1)), centreOf(ekip.members), entered, [&] { return sent().size() == 2; }));
  EXPECT_EQ(sent().back(), json({{"action", "moveContact"}, {"group", "g1"}, {"person", "2"}}));
  settle(2, 3);
  EXPECT_EQ(sent().size(), 2u);
}

TEST_F(MessengerX11, TextFromAnotherProgramIsSentAsThePersonAndAFileIsRefused) {
  auto title = groupView(*meeting, 0).title;
  std::atomic<int> entered{0};
  title.DragEnter([&](auto&&, auto&&) { ++entered; });
  QPoint const to = centreOf(title);
  struct Case {
    char const* text;
    std::size_t sent;
    char16_t const* status;
  } const cases[] = {{"2", 1, u""}, {"yabancı metin", 2, u""}};
  for (auto const& c : cases) {
    meeting->setStatus(u"");
    entered = 0;
    hv::test::ChildProcess source("halvio-text-drag-source", {"660", "480", c.text});
    std::optional<std::string> line;
    ASSERT_TRUE(uitest::pumpUntil([&] { return (line = source.readLine(5ms)).has_value(); }, 30s));
    ASSERT_EQ(*line, "ready");
    std::string answer;
    ASSERT_TRUE(drag({710, 510}, to, entered, [&] {
      if (auto next = source.readLine(5ms)) answer = *next;
      return !answer.empty();
    }));
    EXPECT_EQ(answer, "drop moved") << c.text;
    EXPECT_EQ(source.wait(), 0);
    uitest::pumpUntil([&] { return sent().size() >= c.sent && meeting->layout.statusText == c.status; }, 10s);
    EXPECT_EQ(sent().size(), c.sent) << c.text;
    EXPECT_EQ(meeting->layout.statusText, c.status) << c.text;
  }
  EXPECT_EQ(sent().front(), json({{"action", "moveContact"}, {"group", "g1"}, {"person", "2"}}));
  EXPECT_EQ(sent().back(), json({{"action", "moveContact"}, {"group", "g1"}, {"person", "yabancı metin"}}));

  // A file: the group does not take it.
  auto const file = userFolder() / "rapor.txt";
  std::ofstream(file) << "x";
  hv::test::ChildProcess dropper("halvio-ui-drop-source",
                                 {uitest::xvfbDisplay(), std::to_string(to.x()), std::to_string(to.y()), file.string()});
  std::string answer;
  EXPECT_TRUE(uitest::pumpUntil(
      [&] {
        if (auto line = dropper.readLine(5ms)) answer = *line;
        return !answer.empty();
      },
      30s));
  EXPECT_EQ(answer, "drop refused");
  dropper.wait();
  uitest::pumpUntil([] { return false; }, 200ms);
  EXPECT_EQ(sent().size(), 2u);
  std::filesystem::remove(file);
}

}  // namespace
