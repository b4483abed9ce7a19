// Times the file centre's rows on an Xvfb of its own with the viewer tests'
// fake core, against the floor of a QTableView filled with the same texts
// in the same run (medians):
//  1. a listing of 3000 entries drawn (render, layout, paint);
//  2. one filter keystroke over those entries (the rows rebuilt);
//  3. the rows cleared (an empty listing drawn).
//
//   files_bench [--rounds N]
#include <dlfcn.h>
#include <stdlib.h>

#include <QApplication>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QTableView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/figures.h"
#include "common.h"
#include "files/file_names.h"
#include "files/files.h"
#include "main_window/main_window.h"
#include "shell/core_library.h"
#include "shell/jobs.h"
#include "support/child_process.h"
#include "support/program_arguments.h"
#include "support/temp_folder.h"
#include "support/xvfb_server.h"
#include "ui/detail/element.h"
#include "viewer/viewer.h"

namespace {

using hv::bench::median;
using hv::bench::ms;

using Clock = std::chrono::steady_clock;

// Runs five passes of the event loop without blocking, so layout and paint events queued by the
// previous step are handled before the clock is read; five is a fixed count, not a check that the
// queue is empty.
void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Pumps events, blocking at most 5 ms per pass, until done() holds or the limit runs out; on
// timeout it returns quietly and the caller goes on regardless.
template <class F>
void waitFor(F const& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto const end = Clock::now() + limit;
  while (!done() && Clock::now() < end) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

// Builds n fake entries in which the first n/10 are folders without an extension and the rest are
// ".txt" files; for n = 3000 that gives folders klasör-0 to klasör-299 and files rapor-300 to
// rapor-2999, with entry 300 sized 300 * 1537 = 461100 bytes.
nlohmann::json listing(int n) {
  nlohmann::json out = nlohmann::json::array();
  for (int i = 0; i < n; ++i) {
    bool const folder = i < n / 10;
    std::string const name = (folder ? "klasör-" : "rapor-") + std::to_string(i) + (folder ? "" : ".txt");
    out.push_back({{"Name", name}, {"Path", "D:\\Veri\\" + name}, {"Directory", folder}, {"Size", uint64_t(i) * 1537}});
  }
  return out;
}

// The floor: the same three texts a row in a table, as little as Qt's own
// item views do to show them.
struct Floor {
  QStandardItemModel model;
  QTableView view;
  Floor() {
    view.setModel(&model);
    view.verticalHeader()->hide();
    view.horizontalHeader()->hide();
    view.resize(1000, 560);
    view.show();
  }
  // Rebuilds the model from nothing on every call, since clear() drops the columns as well; row
  // counts only the entries that nameMatches keeps, so rows stay contiguous.
  void fill(nlohmann::json const& entries, std::u16string const& filter) {
    model.clear();
    model.setColumnCount(3);
    int row = 0;
    for (auto const& entry : entries) {
      // A missing Name reads as an empty string, and a missing Directory reads as false.
      std::u16string const name = nativeui::fromUtf8(entry.value("Name", ""));
      if (!nativeui::nameMatches(name, filter)) continue;
      bool const folder = entry.value("Directory", false);
      std::u16string const title = (folder ? u"▰  " : u"▱  ") + name;
      model.insertRow(row);
      model.setItem(row, 0, new QStandardItem(QString::fromStdU16String(title)));
      model.setItem(row, 1, new QStandardItem(folder ? QStringLiteral("Klasör") : QStringLiteral("Dosya")));
      model.setItem(row, 2, new QStandardItem(QString::fromStdU16String(
                                nativeui::fileSizeText(nativeui::entrySize(entry), folder))));
      ++row;
    }
    // repaint() paints synchronously, so the floor's timing includes painting just as
    // top->repaint() does for the page.
    view.viewport()->repaint();
  }
};

}  // namespace

int main(int argc, char** argv) {
  char const* const usage = "usage: files_bench [--rounds N]";
  // Accepts at most two extra arguments, and only in the form "--rounds N"; any other count is a
  // usage error.
  hv::test::checkArguments(argc, argv, usage, 0, 2);
  int rounds = 15;
  if (argc == 3 && std::string(argv[1]) == "--rounds") rounds = hv::test::integerArgument(argv[2], usage);
  else if (argc != 1) hv::test::usageError(usage);
  hv::test::flushEveryLine();

  // DISPLAY and QT_QPA_PLATFORM are set before the Application is created so that Qt connects
  // through xcb to this private 1920x1080 server.
  hv::test::XvfbServer display(1920, 1080, 24);
  setenv("DISPLAY", display.display().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  // HOME and the other folders point into the temporary folder, which is removed once the
  // application scope has ended.
  auto const home = hv::test::makeTempFolder("halvio-files-bench");
  setenv("HOME", home.c_str(), 1);
  setenv("LOCALAPPDATA", (home / "local").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
  // The fake core is loaded before any window exists; the session's connection later hands it
  // Viewer::callback with the session pointer as context.
  coreLibrary = std::make_unique<CoreLibrary>(hv::test::binaryPath("halvio-viewer-fake-core.so"));
  {
    ui::Application app(argc, argv);
    auto main = std::make_unique<nativeui::Main>(true);
    waitFor([&] { return main->window.Visible(); });
    auto session = std::shared_ptr<nativeui::Viewer>(new nativeui::Viewer(main.get()));
    // The list of viewers also holds the session, so it is released only after shutdown has run.
    main->parts().connection.viewers.push_back(session);
    session->connection = CoreConnection(coreLibrary->hv_connect(u"CODE", &nativeui::Viewer::callback, session.get()));
    session->open();
    session->fileCentre.reset(nativeui::makeFiles(session.get()).release());
    nativeui::Files* files = session->fileCentre.get();
    files->open();
    // Timing begins only once the window is visible and no longer busy with its own first listing.
    waitFor([&] { return files->window.Visible() && !files->busy; });
    settle();
    // What is painted is the list, as the floor paints its table's viewport.
    QWidget* top = ui::detail::impl_of<ui::detail::UIElementImpl>(files->fileList)->widget();
    Floor floor;
    settle();

    nlohmann::json const entries = listing(3000);
    std::vector<double> showPage, showFloor, keyPage, keyFloor, clearPage, clearFloor;
    for (int round = 0; round < rounds; ++round) {
      // 1. 3000 entries drawn.
      files->filterBox.Text(u"");
      settle();
      files->listing = entries;
      auto t0 = Clock::now();
      files->render();
      auto const built = Clock::now();
      settle();
      auto const laidOut = Clock::now();
      top->repaint();
      showPage.push_back(ms(Clock::now() - t0));
      if (std::getenv("FILES_BENCH_SPLIT"))
        std::printf("    rows %.1f  layout %.1f  paint %.1f\n", ms(built - t0), ms(laidOut - built), ms(Clock::now() - laidOut));
      t0 = Clock::now();
      floor.fill(entries, u"");
      showFloor.push_back(ms(Clock::now() - t0));

      // 2. One keystroke in the filter: "rapor-1" keeps 1111 of them.
      t0 = Clock::now();
      // Setting the text drives the page's own rebuild; settle() afterwards takes in both the
      // filter and the layout.
      files->filterBox.Text(u"rapor-1");
      auto const typed = Clock::now();
      settle();
      auto const filtered = Clock::now();
      top->repaint();
      keyPage.push_back(ms(Clock::now() - t0));
      if (std::getenv("FILES_BENCH_SPLIT"))
        std::printf("    key: text %.1f  filter+layout %.1f  paint %.1f\n", ms(typed - t0), ms(filtered - typed),
                    ms(Clock::now() - filtered));
      t0 = Clock::now();
      floor.fill(entries, u"rapor-1");
      keyFloor.push_back(ms(Clock::now() - t0));

      // 3. Cleared.
      files->filterBox.Text(u"");
      files->render();
      settle();
      files->listing = nlohmann::json::array();
      t0 = Clock::now();
      files->render();
      settle();
      top->repaint();
      clearPage.push_back(ms(Clock::now() - t0));
      floor.fill(entries, u"");
      t0 = Clock::now();
      floor.fill(nlohmann::json::array(), u"");
      clearFloor.push_back(ms(Clock::now() - t0));
      settle();
    }
    std::printf("file centre rows, median of %d rounds (ms; ratio to a QTableView of the same texts)\n", rounds);
    // Dividing by max(f, 0.001) avoids a division by zero: a page of 12 ms against a floor of 0
    // prints a ratio of 12000.
    auto line = [](char const* what, std::vector<double> const& page, std::vector<double> const& floor) {
      double const p = median(page), f = median(floor);
      std::printf("  %-28s page %8.2f  floor %8.2f  ratio %5.2f\n", what, p, f, p / std::max(f, 0.001));
    };
    line("3000 entries shown", showPage, showFloor);
    line("one filter keystroke", keyPage, keyFloor);
    line("3000 rows cleared", clearPage, clearFloor);
    std::printf("  rows realised after showing 3000: %d widgets under the list\n",
                int(ui::detail::impl_of<ui::detail::UIElementImpl>(files->fileList)->widget()->findChildren<QWidget*>().size()));
    // Settling and joining alternate so that events from finished jobs are handled before the next
    // join; the session is destroyed before main.
    main->window.Close();
    settle();
    joinJobs();
    settle();
    joinJobs();
    session.reset();
    main.reset();
    settle();
    joinJobs();
  }
  // Runs after the application scope has closed, so nothing is still using the folder.
  std::filesystem::remove_all(home);
  return 0;
}
