#pragma once
// The file centre window of one remote session: one remote folder at a
// time, its rows with a name filter and selection, moving between folders,
// the buttons of the file operations, and the runner that puts the window
// in its busy state while one operation works in the background.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ui/ui.h"

namespace nativeui {

class Viewer;

// The two text colours of the rows, made once per drawing and shared by
// every row: asking for high contrast per text cost more than the text.
struct RowBrushes {
  ui::SolidColorBrush primary{nullptr};
  ui::SolidColorBrush secondary{nullptr};
};

// What one running operation shares between its job and the window.
struct FileOperation {
  // Set by Cancel or by closing the window; the job stops before its next
  // transfer, and a transfer it holds is cancelled in the core.
  std::atomic<bool> cancelled{false};
  // The window the operation was started in.
  uint64_t generation = 0;
  // Set by the job: runs on the UI thread before the status line, in the
  // window the operation started in only; may throw (shown as the error).
  std::function<void()> finish;
};

class Files {
 public:
  explicit Files(Viewer* viewer);
  ~Files();
  Files(Files const&) = delete;
  Files& operator=(Files const&) = delete;

  // Shows the window, building it when there is none open; fails with
  // "Files.xaml pakette bulunamadı." while the markup is missing beside the
  // program. UI thread.
  void open();
  // Lists the folder of the path box again, as an operation.
  void refresh();
  // Rebuilds the rows from the listing and the filter.
  void render();
  // Runs one operation: busy window, `work` on a job of the session, then
  // the status line (and a dialog on failure). Does nothing while busy,
  // closed or after the session ended.
  void task(std::function<void(FileOperation&)> work);

  // Sends these local files into the folder of the path box.
  void upload(std::vector<std::filesystem::path> files);
  // Fetches the selected files into a folder the user picks, or with true
  // into a new private folder whose files then go onto the clipboard.
  ui::fire_and_forget download(bool toClipboard);
  // Cancel: this window's operation and the session page's own transfer
  // (clipboard files, a desktop drop) running now; never a transfer that
  // begins later.
  void cancel();
  // A listing a job fetched becomes the rows, unless the window closed.
  void takeListing(nlohmann::json entries);

  std::map<std::u16string, ui::Button> buttons;
  Viewer* viewer = nullptr;
  ui::Window window{nullptr};
  ui::Grid root{nullptr};
  ui::TextBox pathBox{nullptr};
  ui::TextBox filterBox{nullptr};
  ui::ListView fileList{nullptr};
  ui::ProgressBar progressBar{nullptr};
  ui::TextBlock statusText{nullptr};
  nlohmann::json listing = nlohmann::json::array();
  nlohmann::json shownEntries = nlohmann::json::array();
  bool busy = false;
  bool windowClosed = false;

  // ---- the window's own bookkeeping
  // Counts the windows built: a job's steps touch only the window it began in.
  uint64_t generation = 0;
  std::shared_ptr<FileOperation> operation;
  ui::TextBlock emptyText{nullptr};
  ui::Grid pathFields{nullptr};
  ui::TextBlock fileTitle{nullptr};
  ui::StackPanel fileHeading{nullptr};
  ui::ScrollViewer toolbarScroll{nullptr};
  RowBrushes rowBrushes;

 private:
  ui::fire_and_forget pickAndUpload();
  void wire();
  void layout(double width, double height);
  void applySelectionRule();
  void showBusy();
  void showIdle();
  void openSelectedFolder();
  void taskDone(std::shared_ptr<FileOperation> const& op, std::u16string const& error);
  // The window's Closed: this window's operation only.
  void cancelOwn();

  ui::event_token closedToken_{};
};

std::unique_ptr<Files> makeFiles(Viewer* viewer);

// The entries of the selected rows, in the order they were selected.
nlohmann::json selectedEntries(Files* files);
// Drops on the list, the Delete button and the Delete key.
void initializeFileFeatures(Files* files);
ui::fire_and_forget deleteSelectedFiles(Files* files);
ui::fire_and_forget uploadDroppedFiles(Files* files, ui::DragEventArgs e);
bool hasStorageItems(ui::DragEventArgs const& e);

// The entries of a remote folder (objects only), from the core's "list".
// Job thread; throws the core's error.
nlohmann::json listFolder(Viewer* session, std::string const& folder);

// One transfer of an operation through the session's gate; throws
// "Aktarım iptal edildi." once the operation is cancelled. Job thread.
nlohmann::json fileTransfer(Viewer* viewer, FileOperation& op, nlohmann::json const& request);

// A new private folder for a copy to the clipboard ("Halvio-Pano-" and a
// random suffix in the temporary folder, mode 0700); throws
// "Yerel klasöre yazılamadı." when none can be made.
std::filesystem::path makeClipboardFolder();

// What the session's event step does to its file centre.
void fileCentreSessionClosed(Files& files);
void fileCentreProgress(Files& files, double percent, std::u16string const& line);
void closeFileCentreWindow(Files& files);
// The session page's transfers began or ended: Cancel works while one runs.
void fileCentrePageTransfers(Files& files);

}  // namespace nativeui
