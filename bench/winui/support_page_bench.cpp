// Times the support centre with many tickets on Qt's offscreen platform, with
// the recording stand-in as the core and the window in test mode:
//  - the page built from N tickets and shown (the layout pass and one paint
//    of the window), the account flyout's support form with the same
//    tickets opened and painted, and the page emptied again;
//  - against two floors of the same run: the page at 100 tickets scaled to N
//    (what a cost linear in the rows gives), and plain Qt widgets showing the
//    same texts (a scroll area of N row widgets of labels and a button).
//
//   support_page_bench [N ...]     (default 1000 10000)
#include <stdlib.h>

#include <QApplication>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/support/figures.h"
#include "main_window/main_window.h"
#include "shell/core_library.h"
#include "shell/jobs.h"
#include "support/child_process.h"
#include "support/cloud_server.h"
#include "support/program_arguments.h"
#include "support/temp_folder.h"
#include "ui/ui.h"

namespace {

using hv::bench::median;
using hv::bench::ms;

using Clock = std::chrono::steady_clock;
using nlohmann::json;

void settle() {
  for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
}

QWidget* visibleTop() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->width() > 600) return w;
  return nullptr;
}

// What the event loop has queued (the layout pass) and one paint of the window.
void paintNow() {
  QCoreApplication::processEvents();
  if (QWidget* top = visibleTop()) top->repaint();
}

// Tickets as the back end sends them, each a little different.
json tickets(int n) {
  json out = json::array();
  char const* states[] = {"open", "waiting", "answered", "closed"};
  for (int i = 0; i < n; ++i) {
    std::string const k = std::to_string(i);
    out.push_back({{"id", "T" + std::string(19 - std::min<size_t>(19, k.size()), '0') + k},
                   {"subject", "Bağlantı kopuyor " + k},
                   {"message", "Uzak masaüstü oturumu birkaç dakika sonra kendiliğinden kapanıyor; talep " + k},
                   {"reply", i % 3 ? "" : "Sürümü güncelleyip yeniden deneyin."},
                   {"state", states[i % 4]},
                   {"updatedAt", {{"_seconds", 1'765'000'000 + i}}}});
  }
  return out;
}

struct PageTimes {
  double page = 0;
  double flyout = 0;
  double clear = 0;
};

// The page shown with `n` tickets from the home page, then the flyout.
PageTimes timePage(nativeui::Main& main, int n) {
  main.parts().account.accountState["profile"] = {{"name", "Ayşe Yılmaz"}, {"email", "ayse@example.com"}, {"blocked", false}};
  main.parts().account.accountState["support"] = tickets(n);
  if (main.parts().support.supportPage) main.parts().support.supportPage.Visibility(ui::Visibility::Collapsed);
  settle();
  PageTimes t;
  auto start = Clock::now();
  main.showSupport();
  paintNow();
  t.page = ms(Clock::now() - start);
  start = Clock::now();
  main.showAccount(true);
  paintNow();
  paintNow();
  t.flyout = ms(Clock::now() - start);
  main.parts().account.accountFlyout.Hide();
  settle();
  main.parts().account.accountState["support"] = json::array();
  start = Clock::now();
  main.renderSupport();
  paintNow();
  t.clear = ms(Clock::now() - start);
  settle();
  return t;
}

// The same texts in plain Qt widgets: a label per cell, a button per row.
double timeBare(int n) {
  json const all = tickets(n);
  auto start = Clock::now();
  QScrollArea area;
  area.resize(1584, 992);
  area.setWidgetResizable(true);
  auto* list = new QWidget;
  auto* rows = new QVBoxLayout(list);
  for (auto const& t : all) {
    auto* row = new QWidget;
    auto* cells = new QHBoxLayout(row);
    cells->addWidget(new QLabel(QString::fromStdString(t["state"].get<std::string>())));
    auto* texts = new QVBoxLayout;
    texts->addWidget(new QLabel(QString::fromStdString(t["subject"].get<std::string>())));
    texts->addWidget(new QLabel(QString::fromStdString(t["message"].get<std::string>().substr(0, 72))));
    cells->addLayout(texts, 1);
    cells->addWidget(new QLabel(QString::fromStdString("#" + t["id"].get<std::string>().substr(0, 12))));
    cells->addWidget(new QLabel(QStringLiteral("13.12.2026 02:10")));
    auto* last = new QVBoxLayout;
    last->addWidget(new QLabel(QString::fromStdString(t["reply"].get<std::string>())));
    last->addWidget(new QPushButton(QStringLiteral("Talebi görüntüle  ›")));
    cells->addLayout(last);
    rows->addWidget(row);
  }
  area.setWidget(list);
  area.show();
  QCoreApplication::processEvents();
  area.repaint();
  double const took = ms(Clock::now() - start);
  area.hide();
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  char const* usage = "usage: support_page_bench [N ...]\nTimes the support centre's page and flyout with N tickets "
                      "(default 1000 and 10000) against the page at 100 tickets scaled and plain Qt widgets.";
  hv::test::checkArguments(argc, argv, usage, 0, 8);
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) {
    int const n = hv::test::integerArgument(argv[i], usage);
    if (n < 1 || n > 100'000) hv::test::usageError(usage);
    sizes.push_back(n);
  }
  if (sizes.empty()) sizes = {1000, 10000};
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  auto const scratch = hv::test::makeTempFolder("halvio-support-bench");
  ::setenv("XDG_RUNTIME_DIR", scratch.c_str(), 1);
  ::setenv("HOME", scratch.c_str(), 1);
  ::setenv("HALVIO_HIGH_CONTRAST", "0", 1);
  hv::test::isolateUserFolders();
  coreLibrary = std::make_unique<CoreLibrary>(std::filesystem::path(hv::test::binaryPath("halvio-stub-core.so")));
  ui::Application application(argc, argv);
  hv::test::flushEveryLine();

  auto main = std::make_unique<nativeui::Main>(true);
  {
    bool loaded = false;
    auto token = main->root.Loaded([&](auto&&, auto&&) { loaded = true; });
    while (!loaded) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    main->root.Loaded(token);
    settle();
  }
  // Warms fonts and caches; the page exists from here on.
  timePage(*main, 100);

  std::vector<double> small, smallFlyout;
  for (int round = 0; round < 5; ++round) {
    auto const t = timePage(*main, 100);
    small.push_back(t.page);
    smallFlyout.push_back(t.flyout);
  }
  double const perRow = median(small) / 100, perFlyoutRow = median(smallFlyout) / 100;
  std::printf("support centre, offscreen, 1584 x 992 (100 tickets: page %.1f ms, flyout %.1f ms, median of %zu)\n",
              median(small), median(smallFlyout), small.size());
  for (int n : sizes) {
    int const rounds = n > 5000 ? 3 : 5;
    std::vector<double> page, flyout, bare, clear;
    for (int round = 0; round < rounds; ++round) {
      auto const t = timePage(*main, n);
      page.push_back(t.page);
      flyout.push_back(t.flyout);
      clear.push_back(t.clear);
      bare.push_back(timeBare(n));
      settle();
    }
    double const p = median(page), f = median(flyout), b = median(bare);
    std::printf("  %6d tickets  page %9.1f ms  (x%.2f of 100 scaled, x%.2f of plain Qt widgets %.1f ms)\n", n, p,
                p / (perRow * n), p / b, b);
    std::printf("  %6d tickets  flyout %7.1f ms  (x%.2f of 100 scaled)\n", n, f, f / (perFlyoutRow * n));
    std::printf("  %6d tickets  cleared %6.1f ms\n", n, median(clear));
  }
  main->window.Close();
  settle();
  joinJobs();
  main.reset();
  settle();
  std::filesystem::remove_all(scratch);
  return 0;
}
