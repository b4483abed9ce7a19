// The chat with 5,000 mixed messages (texts of many lengths, stickers,
// small files, deleted ones, both sides): drawing the list and scrolling to
// its end on the meetings page's chat, against a QListView showing the same
// texts in the same window size; and the poll that brings an unchanged list,
// against parsing that poll's reply text. Each figure is the median of
// several rounds, both sides measured in the same run.
#include <QApplication>
#include <QListView>
#include <QScrollBar>
#include <QStringListModel>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/support/figures.h"
#include "common.h"
#include "meeting_page_fixture.h"
#include "meetings/meeting.h"
#include "support/program_arguments.h"
#include "support/temp_folder.h"
#include "ui/ui_test_support.h"

namespace {

using hv::bench::median;
using hv::bench::ms;

using Clock = std::chrono::steady_clock;
using nlohmann::json;

json messages(int count, int variant) {
  json list = json::array();
  for (int i = 0; i < count; ++i) {
    json m = {{"id", std::to_string(i)}, {"senderName", i % 2 ? "Siz" : "Ayşe Yılmaz"}, {"mine", i % 2 == 1}};
    switch (i % 5) {
      case 0: m["kind"] = "text"; m["value"] = std::string(10 + (i * 37) % 400, 'a' + i % 26); break;
      case 1: m["kind"] = "sticker"; m["value"] = "party"; break;
      case 2: m["kind"] = "file"; m["name"] = "rapor-" + std::to_string(i) + ".pdf"; m["value"] = std::string(96, 'Q'); break;
      case 3: m["kind"] = "text"; m["value"] = "Merhaba, toplantı saat " + std::to_string(i % 24) + ":00'da."; break;
      default: m["kind"] = "text"; m["deleted"] = true; m["value"] = ""; break;
    }
    list.push_back(std::move(m));
  }
  list.back()["value"] = "son mesaj " + std::to_string(variant);
  list.back()["kind"] = "text";
  list.back().erase("deleted");
  return list;
}

// What the plain list shows for a message: the same words a bubble shows.
QStringList texts(json const& list) {
  QStringList out;
  for (auto const& m : list) {
    std::string kind = m.value("kind", "");
    std::string shown = m.value("deleted", false) ? "Bu mesaj silindi."
                        : kind == "sticker"      ? "\xF0\x9F\x8E\x89"
                        : kind == "file"         ? m.value("name", "Dosya") + " · Kaydet"
                                                 : m.value("value", "");
    out.push_back(QString::fromStdString(m.value("senderName", "") + "\n" + shown));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  hv::test::checkArguments(argc, argv,
                           "usage: chat_bench\n"
                           "Draws 5,000 mixed chat messages with the end scroll next to a QListView of the\n"
                           "same texts, and an unchanged poll next to parsing its reply; prints ratios.",
                           0, 0);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  auto const folder = hv::test::makeTempFolder("chat-bench");
  setenv("LOCALAPPDATA", folder.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", folder.c_str(), 0);
  ui::Application app(argc, argv);
  int const kCount = 5000, kRounds = 7;
  std::vector<json> lists = {messages(kCount, 0), messages(kCount, 1)};

  std::vector<double> ours, plain, uniform, unchanged, parse;
  {
    hv::test::UiOwner owner(folder / "Halvio");
    owner.noBrowser = true;
    owner.test = false;
    auto meeting = hv::test::openPage(owner);
    if (meeting->chat.chatTimer) meeting->chat.chatTimer.Stop();
    meeting->showPage("messenger");
    meeting->chat.chatConversation = "c";
    QWidget* top = uitest::topWidget(owner.window);
    meeting->chat.renderChat(lists[1]);
    uitest::drain();
    for (int round = 0; round < kRounds; ++round) {
      json list = lists[round % 2];
      auto start = Clock::now();
      meeting->chat.renderChat(std::move(list));
      meeting->chat.chatPanel.UpdateLayout();
      top->repaint();
      ours.push_back(ms(Clock::now() - start));
      auto last = meeting->chat.chatPanel.ContainerFromIndex(kCount - 1);
      if (!last) {
        std::fprintf(stderr, "the last message is not in view\n");
        return 1;
      }
      uitest::drain();
    }
    // The unchanged poll: the completion's whole work on an equal list.
    std::string const reply = json{{"messages", lists[(kRounds - 1) % 2]}}.dump();
    for (int round = 0; round < kRounds; ++round) {
      auto start = Clock::now();
      json parsed = json::parse(reply);
      parse.push_back(ms(Clock::now() - start));
      start = Clock::now();
      meeting->chat.renderChat(std::move(parsed["messages"]));
      unchanged.push_back(ms(Clock::now() - start));
    }
    // The chat's size for the peer.
    auto size = uitest::boundsInWindow(meeting->chat.chatPanel);
    meeting->onWindowClosed();
    meeting.reset();
    uitest::drain();

    QListView view;
    QStringListModel model;
    view.setModel(&model);
    view.setWordWrap(true);
    view.setUniformItemSizes(false);
    view.resize(static_cast<int>(size.Width), static_cast<int>(size.Height));
    view.show();
    QApplication::processEvents();
    std::vector<QStringList> shown = {texts(lists[0]), texts(lists[1])};
    for (int round = 0; round < kRounds; ++round) {
      auto start = Clock::now();
      model.setStringList(shown[round % 2]);
      view.scrollToBottom();
      view.repaint();
      plain.push_back(ms(Clock::now() - start));
      QApplication::processEvents();
    }
    // The floor: the same list with one-line rows of one height, which it
    // need not measure one by one.
    view.setWordWrap(false);
    view.setUniformItemSizes(true);
    for (int round = 0; round < kRounds; ++round) {
      auto start = Clock::now();
      model.setStringList(shown[(round + 1) % 2]);
      view.scrollToBottom();
      view.repaint();
      uniform.push_back(ms(Clock::now() - start));
      QApplication::processEvents();
    }
  }
  double const o = median(ours), p = median(plain), f = median(uniform), u = median(unchanged), q = median(parse);
  std::printf("draw %d mixed messages with the end scroll: %.1f ms   QListView of the same texts (wrapped): %.1f ms   ratio %.2f\n",
              kCount, o, p, o / p);
  std::printf("                                              QListView, one-line rows of one height: %.1f ms   ratio %.2f\n", f,
              o / f);
  std::printf("unchanged poll: %.2f ms   parsing its reply: %.2f ms   ratio %.2f\n", u, q, u / q);
  std::filesystem::remove_all(folder);
  return 0;
}
