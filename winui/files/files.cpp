// The file centre window: its markup and handlers, the listing and its
// rows, moving between folders, the responsive layout, the buttons' rules
// and the runner of background operations.
#include "files/files.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "common.h"
#include "files/file_names.h"
#include "shell/core_library.h"
#include "viewer/viewer.h"

namespace nativeui {

namespace {

// open looks up each of these names in the markup and stores the button under the same key in
// buttons; Cancel is the one left out of kWorkButtons.
constexpr char16_t const* kButtonNames[] = {u"Upload", u"Download", u"Copy", u"Paste",
                                            u"Refresh", u"Up", u"Delete", u"Cancel"};
// The seven that only work while no operation runs.
constexpr char16_t const* kWorkButtons[] = {u"Upload", u"Download", u"Copy", u"Paste", u"Refresh", u"Up", u"Delete"};

// Only a string value counts; a missing key or another type gives an empty string, so such a row
// shows an empty name.
std::string textOf(nlohmann::json const& entry, char const* key) {
  auto const found = entry.find(key);
  return found != entry.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The same rule as the transfers' isDirectoryEntry: only a boolean true marks a folder.
bool isDirectory(nlohmann::json const& entry) {
  auto const found = entry.find("Directory");
  return found != entry.end() && found->is_boolean() && found->get<bool>();
}

// What makeText makes, on one line with an ellipsis.
ui::TextBlock cellText(std::u16string_view text, double size, ui::SolidColorBrush const& colour) {
  ui::TextBlock t;
  t.Text(text);
  t.FontSize(size);
  t.Foreground(colour);
  t.TextWrapping(ui::TextWrapping::NoWrap);
  t.TextTrimming(ui::TextTrimming::CharacterEllipsis);
  t.VerticalAlignment(ui::VerticalAlignment::Center);
  return t;
}

ui::Grid makeRow(nlohmann::json const& entry, std::u16string const& name, RowBrushes const& brushes) {
  bool const folder = isDirectory(entry);
  // Three columns: the name takes the remaining width, and the kind and the size take 100 pixels
  // each.
  ui::Grid grid;
  grid.ColumnSpacing(16);
  grid.Padding({10, 10, 10, 10});
  auto columns = grid.ColumnDefinitions();
  for (ui::GridLength width : {ui::GridLength{1, ui::GridUnitType::Star}, ui::GridLengthHelper::FromPixels(100),
                               ui::GridLengthHelper::FromPixels(100)}) {
    ui::ColumnDefinition column;
    column.Width(width);
    columns.Append(column);
  }
  ui::TextBlock title = cellText((folder ? u"▰  " : u"▱  ") + name, 14, brushes.primary);
  // The tooltip holds the full name, because cellText trims a long name with an ellipsis.
  ui::ToolTipService::SetToolTip(title, ui::box_value(name));
  ui::TextBlock kind = cellText(folder ? u"Klasör" : u"Dosya", 12, brushes.secondary);
  // For example, 1536 bytes reads as 1536 / 1024 = "1.5 KB", and a folder shows "—" whatever its
  // size.
  ui::TextBlock size = cellText(fileSizeText(entrySize(entry), folder), 12, brushes.secondary);
  ui::Grid::SetColumn(kind, 1);
  ui::Grid::SetColumn(size, 2);
  grid.Children().Append(title);
  grid.Children().Append(kind);
  grid.Children().Append(size);
  return grid;
}

// Used by taskDone after the status line has been set, so a dialog that cannot open loses nothing.
void showFailure(ui::UIElement const& over, std::u16string const& text) {
  try {
    showMessage(over, u"Dosya aktarımı", text);
  } catch (...) {
    // Another dialog is open: the status line carries the text.
  }
}

}  // namespace

Files::Files(Viewer* viewer) : viewer(viewer) {}

Files::~Files() {
  // The Closed handler captures this, so it is detached before the window closes; otherwise it
  // would run on an object being destroyed.
  if (window) {
    window.Closed(closedToken_);
    // A window the user already closed is not closed a second time.
    if (!windowClosed) window.Close();
  }
}

std::unique_ptr<Files> makeFiles(Viewer* viewer) { return std::make_unique<Files>(viewer); }

void FilesDeleter::operator()(Files* files) const noexcept { delete files; }

void Files::open() {
  // An open window is only brought to the front; its folder, filter and rows stay as they are.
  if (window && !windowClosed) {
    window.Activate();
    return;
  }
  // The markup is read and parsed before any state changes, so a missing or broken file throws
  // with the previous window's state untouched.
  std::ifstream file(exeFolder() / "Files.xaml", std::ios::binary);
  if (!file) throw std::runtime_error("Files.xaml pakette bulunamadı.");
  std::string const markup((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ui::Grid const page = loadXaml(fromUtf8(markup)).as<ui::Grid>();
  // Steps still queued for an earlier window find another generation.
  ++generation;
  windowClosed = false;
  // The old window's Closed handler is detached before the field is replaced, so that window can
  // no longer mark the new one closed.
  if (window) window.Closed(closedToken_);
  window = ui::Window();
  setupWindow(window, 1040, 760, u"Halvio · Dosya merkezi");
  root = page;
  window.Content(root);
  findControl<ui::TextBlock>(root, u"Scope")
      .Text(viewer->fullFileAccess ? u"Tam erişim · Diskler ve klasörler" : u"Sınırlı erişim · Paylaşım klasörü");
  buttons.clear();
  for (char16_t const* name : kButtonNames) buttons[name] = findControl<ui::Button>(root, name);
  pathBox = findControl<ui::TextBox>(root, u"Path");
  filterBox = findControl<ui::TextBox>(root, u"Filter");
  fileList = findControl<ui::ListView>(root, u"List");
  progressBar = findControl<ui::ProgressBar>(root, u"Progress");
  statusText = findControl<ui::TextBlock>(root, u"Status");
  pathFields = findControl<ui::Grid>(root, u"PathFields");
  emptyText = findControl<ui::TextBlock>(root, u"Empty");
  fileTitle = findControl<ui::TextBlock>(root, u"FileTitle");
  fileHeading = findControl<ui::StackPanel>(root, u"FileHeading");
  toolbarScroll = findControl<ui::ScrollViewer>(root, u"FileToolbarScroll");
  // Extended selection lets several rows be chosen for download, copy and delete.
  fileList.SelectionMode(ui::ListViewSelectionMode::Extended);
  wire();
  initializeFileFeatures(this);
  window.Activate();
  // The order matters: an ended session only gets the closed state, a running operation keeps the
  // window busy, and only an idle window with a connection lists its folder.
  if (viewer->closing) {
    fileCentreSessionClosed(*this);
  } else if (busy) {
    // An earlier window's operation still runs; this window lists once it ends.
    showBusy();
  } else if (viewer->connection) {
    refresh();
  }
  // While busy, showBusy has already enabled Cancel; otherwise Cancel follows the page's own
  // transfers.
  if (!busy) fileCentrePageTransfers(*this);
}

void Files::wire() {
  buttons[u"Refresh"].Click([this](auto&&, auto&&) { refresh(); });
  pathBox.KeyDown([this](auto&&, ui::KeyRoutedEventArgs const& e) {
    if (e.Key() != ui::VirtualKey::Enter) return;
    e.Handled(true);
    refresh();
  });
  buttons[u"Up"].Click([this](auto&&, auto&&) {
    if (busy || windowClosed) return;
    // For example, "D:\Work\a" goes up to "D:\Work", and "D:\" or "/" goes up to the empty path,
    // the top level.
    pathBox.Text(parentFolder(pathBox.Text()));
    refresh();
  });
  // The filter re-renders from the stored listing, with no new request to the core.
  filterBox.TextChanged([this](auto&&, auto&&) { render(); });
  root.SizeChanged([this](auto&&, ui::SizeChangedEventArgs const& e) {
    if (!windowClosed) layout(e.NewSize().Width, e.NewSize().Height);
  });
  fileList.SelectionChanged([this](auto&&, auto&&) {
    // While busy, showBusy has disabled the buttons, and applying the selection rule would enable
    // them again.
    if (!windowClosed && !busy) applySelectionRule();
  });
  buttons[u"Upload"].Click([this](auto&&, auto&&) { pickAndUpload(); });
  buttons[u"Download"].Click([this](auto&&, auto&&) { download(false); });
  buttons[u"Copy"].Click([this](auto&&, auto&&) { download(true); });
  buttons[u"Paste"].Click([this](auto&&, auto&&) {
    std::vector<std::filesystem::path> paths;
    try {
      // Any failure to read the clipboard leaves an empty list, and upload then returns silently.
      for (auto const& p : ui::Clipboard::GetFiles(SIZE_MAX)) paths.emplace_back(toUtf8(p));
    } catch (...) {
      paths.clear();
    }
    upload(std::move(paths));
  });
  buttons[u"Cancel"].Click([this](auto&&, auto&&) { cancel(); });
  fileList.KeyDown([this](auto&&, ui::KeyRoutedEventArgs const& e) {
    if (e.Key() == ui::VirtualKey::Enter) {
      e.Handled(true);
      openSelectedFolder();
      return;
    }
    bool const ctrl = ui::InputKeyboardSource::GetKeyStateForCurrentThread(ui::VirtualKey::Control) &
                      ui::CoreVirtualKeyStates::Down;
    if (!ctrl) return;
    // Ctrl with this key copies the selection onto the clipboard, the same as the Copy button.
    if (static_cast<int32_t>(e.Key()) == 67) {
      e.Handled(true);
      download(true);
    } else if (static_cast<int32_t>(e.Key()) == 86) {
      e.Handled(true);
      upload(clipboardFiles(windowHandle(window)));
    }
  });
  fileList.DoubleTapped([this](auto&&, auto&&) { openSelectedFolder(); });
  fileList.ContainerContentChanging([this](auto&&, ui::ContainerContentChangingEventArgs const& e) {
    // A negative index is clamped to 0 before it is converted, and an index past shownEntries is
    // ignored.
    auto const index = static_cast<size_t>(std::max(e.ItemIndex(), 0));
    if (index >= shownEntries.size()) return;
    nlohmann::json const& entry = shownEntries[index];
    ui::SelectorItem row = e.ItemContainer();
    row.HorizontalContentAlignment(ui::HorizontalAlignment::Stretch);
    // Each row is built only when its container comes into view, from shownEntries at the item's
    // position.
    row.Content(makeRow(entry, fromUtf8(textOf(entry, "Name")), rowBrushes));
    e.Handled(true);
  });
  // The token is kept so that open and the destructor can detach this handler from the window.
  closedToken_ = window.Closed([this](auto&&, auto&&) {
    windowClosed = true;
    cancelOwn();
  });
}

ui::fire_and_forget Files::pickAndUpload() {
  if (busy || windowClosed) co_return;
  uint64_t const opened = generation;
  std::vector<std::filesystem::path> chosen = co_await pickFiles(window);
  // A window rebuilt while the picker was open drops the chosen files rather than uploading from a
  // stale window.
  if (opened != generation) co_return;
  upload(std::move(chosen));
}

void Files::refresh() {
  if (!pathBox) return;
  // The path box is read on the UI thread; only the listing itself runs on the job thread.
  std::string const folder = toUtf8(pathBox.Text());
  Viewer* const session = viewer;
  task([this, session, folder](FileOperation& op) {
    nlohmann::json entries = listFolder(session, folder);
    op.finish = [this, entries = std::move(entries)]() mutable { takeListing(std::move(entries)); };
  });
}

nlohmann::json listFolder(Viewer* session, std::string const& folder) {
  CoreConnection const handle = session->connection;
  // The core's error propagates out of the job and becomes the operation's failure.
  nlohmann::json const reply = callCore(*coreLibrary, handle.get(), {{"Kind", "list"}, {"Text", folder}}, false, false);
  nlohmann::json entries = nlohmann::json::array();
  auto const found = reply.find("Entries");
  // A reply without an "Entries" array gives an empty listing, and non-object items are skipped,
  // so the rows only ever see objects.
  if (found != reply.end() && found->is_array())
    for (auto const& entry : *found)
      if (entry.is_object()) entries.push_back(entry);
  return entries;
}

void Files::takeListing(nlohmann::json entries) {
  // A listing that arrives after the window or the session's owner closed is dropped.
  if (windowClosed || viewer->owner->closing) return;
  listing = std::move(entries);
  render();
}

void Files::render() {
  if (windowClosed || !fileList) return;
  auto items = fileList.Items();
  items.Clear();
  // shownEntries is rebuilt together with the items, so item i always holds the index i into it.
  shownEntries = nlohmann::json::array();
  std::u16string const filter = filterBox ? filterBox.Text() : std::u16string();
  rowBrushes = RowBrushes{makeBrush(argb(0xFFEEF2FC), u"SystemColorWindowTextColor"),
                          makeBrush(argb(0xFFA6B2CA), u"SystemColorWindowTextColor")};
  // Item i stands for shownEntries[i]; its row is built when it comes into
  // view (ContainerContentChanging), so thousands of entries cost little.
  NameFilter const shows(filter);
  int32_t index = 0;
  for (auto const& entry : listing) {
    // For example, the filter "rep" keeps "Report.pdf" and drops "a.txt"; an empty filter keeps
    // every entry.
    if (!filter.empty() && !shows.matches(fromUtf8(textOf(entry, "Name")))) continue;
    shownEntries.push_back(entry);
    items.Append(ui::box_value(index++));
  }
  if (emptyText) {
    emptyText.Text(filter.empty() ? u"Bu klasör boş." : u"Aramayla eşleşen dosya yok.");
    emptyText.Visibility(shownEntries.empty() ? ui::Visibility::Visible : ui::Visibility::Collapsed);
  }
  // Clear removed the selection, so the buttons that need one go off; while busy, showBusy already
  // has them off.
  if (!busy)
    for (char16_t const* name : {u"Download", u"Copy", u"Delete"})
      if (auto b = buttons.find(name); b != buttons.end()) b->second.IsEnabled(false);
}

nlohmann::json selectedEntries(Files* files) {
  nlohmann::json out = nlohmann::json::array();
  if (!files->fileList) return out;
  auto const items = files->fileList.Items();
  for (auto const& item : files->fileList.SelectedItems()) {
    uint32_t index = 0;
    // Each selected item is mapped back to its position in Items, and positions outside
    // shownEntries are skipped.
    if (items.IndexOf(item, index) && index < files->shownEntries.size()) out.push_back(files->shownEntries[index]);
  }
  return out;
}

void Files::applySelectionRule() {
  // The buttons work only with at least one selected row and while the session is not ending.
  bool const on = fileList && fileList.SelectedItems().Size() > 0 && !viewer->closing;
  for (char16_t const* name : {u"Download", u"Copy", u"Delete"})
    if (auto b = buttons.find(name); b != buttons.end()) b->second.IsEnabled(on);
}

void Files::openSelectedFolder() {
  if (busy || windowClosed || !fileList) return;
  // Only SelectedIndex is used, so one row is opened even when several are selected.
  int32_t const index = fileList.SelectedIndex();
  if (index < 0 || static_cast<size_t>(index) >= shownEntries.size()) return;
  nlohmann::json const& entry = shownEntries[static_cast<size_t>(index)];
  if (!isDirectory(entry)) return;
  // The entry's "Path" replaces the path box, and refresh lists it; a missing Path gives the empty
  // path, the top level.
  pathBox.Text(fromUtf8(textOf(entry, "Path")));
  refresh();
}

void Files::layout(double width, double height) {
  // For example, 500 by 600 is narrow but not low: the second column collapses to 0 pixels, the
  // filter moves under the path, and the padding stays 18.
  bool const narrow = width < 560;
  bool const low = height < 540;
  if (pathFields && filterBox) {
    auto columns = pathFields.ColumnDefinitions();
    if (columns.Size() > 1) columns.GetAt(1).Width(ui::GridLengthHelper::FromPixels(narrow ? 0 : 200));
    ui::Grid::SetColumn(filterBox, narrow ? 0 : 1);
    ui::Grid::SetRow(filterBox, narrow ? 1 : 0);
  }
  double const padding = low ? 12 : 18;
  root.Padding({padding, padding, padding, padding});
  root.RowSpacing(low ? 8 : 12);
  if (fileTitle) fileTitle.FontSize(low ? 22 : 28);
  if (fileHeading) fileHeading.Spacing(low ? 4 : 8);
  if (toolbarScroll) toolbarScroll.MaxHeight(low ? 104 : 240);
}

void Files::showBusy() {
  if (statusText) statusText.Text(u"İşlem sürüyor…");
  if (progressBar) {
    progressBar.Visibility(ui::Visibility::Visible);
    progressBar.IsIndeterminate(true);
  }
  buttons[u"Cancel"].IsEnabled(true);
  // Cancel is enabled first; every work button is then disabled, along with the list and both text
  // boxes.
  for (char16_t const* name : kWorkButtons) buttons[name].IsEnabled(false);
  fileList.IsEnabled(false);
  pathBox.IsEnabled(false);
  filterBox.IsEnabled(false);
}

void Files::showIdle() {
  if (progressBar) progressBar.Visibility(ui::Visibility::Collapsed);
  // Once idle, Cancel stays available only while the session page has transfers of its own
  // running.
  buttons[u"Cancel"].IsEnabled(viewer->pageTransfers > 0 && !viewer->closing);
  for (char16_t const* name : kWorkButtons) buttons[name].IsEnabled(true);
  fileList.IsEnabled(true);
  pathBox.IsEnabled(true);
  filterBox.IsEnabled(true);
  applySelectionRule();
  // Everything is enabled first and then switched off again when the session is ending, so
  // applySelectionRule cannot leave a button on.
  if (viewer->closing) {
    fileList.IsEnabled(false);
    for (char16_t const* name : kWorkButtons) buttons[name].IsEnabled(false);
  }
}

void Files::task(std::function<void(FileOperation&)> work) {
  // A second operation is refused outright, not queued.
  if (busy || windowClosed || viewer->closing || !window) return;
  busy = true;
  // The operation is shared by the job, the window's operation field and cancel, so it lives until
  // the last of them lets it go.
  auto op = std::make_shared<FileOperation>();
  op->generation = generation;
  operation = op;
  showBusy();
  // The job writes the error and taskDone reads it afterwards; sharing it keeps it alive between
  // the two callbacks.
  auto error = std::make_shared<std::u16string>();
  try {
    viewer->startJob(
        [op, error, work = std::move(work)] {
          // Whatever the work throws, the window leaves its busy state.
          try {
            work(*op);
          } catch (std::exception const& failure) {
            *error = fromUtf8(failure.what());
            // An exception with an empty what() still produces a visible message.
            if (error->empty()) *error = u"İşlem başarısız oldu.";
          } catch (...) {
            *error = u"İşlem başarısız oldu.";
          }
        },
        [this, op, error] { taskDone(op, *error); });
  } catch (...) {
    // If startJob throws, no job exists, so taskDone runs directly to leave the busy state and
    // report the failure.
    taskDone(op, u"İşlem başarısız oldu.");
  }
}

void Files::taskDone(std::shared_ptr<FileOperation> const& op, std::u16string const& failure) {
  // busy is cleared first and unconditionally, even when the window or the session has closed.
  busy = false;
  // The field is cleared only when it still holds this operation.
  if (operation == op) operation.reset();
  if (windowClosed || viewer->owner->closing) return;
  if (op->generation != generation) {
    // The window this operation began in was closed; the one open now
    // has shown nothing of its folder yet.
    showIdle();
    if (statusText) statusText.Text(u"");
    if (viewer->connection && !viewer->closing) refresh();
    return;
  }
  std::u16string error = failure;
  // finish runs only after the work succeeded, and its own throw becomes the error.
  if (error.empty() && op->finish) {
    try {
      op->finish();
    } catch (std::exception const& e) {
      error = fromUtf8(e.what());
    } catch (...) {
      error = u"İşlem başarısız oldu.";
    }
  }
  showIdle();
  statusText.Text(error.empty() ? u"İşlem tamamlandı" : error);
  if (!error.empty()) showFailure(root, error);
}

namespace {

// The cancel goes on a job of the session: the core may take a moment.
void sendCancel(Viewer* session, uint64_t upTo, TransferOwner only) {
  try {
    // Any failure to start the job, or in the cancel itself, is swallowed; Cancel has no result to
    // show.
    session->startJob(
        [session, upTo, only] {
          try {
            session->cancelTransfer(upTo, only);
          } catch (...) {
          }
        },
        nullptr);
  } catch (...) {
  }
}

}  // namespace

void Files::cancel() {
  std::shared_ptr<FileOperation> const op = busy ? operation : nullptr;
  // With neither an operation nor page transfers running, there is nothing to cancel.
  if (!op && viewer->pageTransfers == 0) return;
  // The flag first, then the count: a transfer of the operation that takes
  // the gate meanwhile either sees the flag or is counted, and reached.
  if (op) op->cancelled = true;
  // transfersBegun() bounds the cancel to transfers already begun, and None reaches those of every
  // owner, including the page's own.
  sendCancel(viewer, viewer->transfersBegun(), TransferOwner::None);
}

void Files::cancelOwn() {
  std::shared_ptr<FileOperation> const op = operation;
  if (!op || !busy) return;
  op->cancelled = true;
  // Only the file centre's transfers are cancelled here, so the session page's own transfers keep
  // running when the window closes.
  sendCancel(viewer, viewer->transfersBegun(), TransferOwner::FileCentre);
}

void fileCentreSessionClosed(Files& files) {
  if (!files.window || files.windowClosed) return;
  if (files.statusText) files.statusText.Text(u"Bağlantı kesildi · Dosya işlemleri kapalı");
  // Every button, Cancel included, is disabled; the list and the text boxes stay as they are.
  for (auto& [name, button] : files.buttons)
    if (button) button.IsEnabled(false);
}

void fileCentreProgress(Files& files, double percent, std::u16string const& line) {
  if (!files.window || files.windowClosed) return;
  if (files.progressBar) {
    // The first progress report turns the indeterminate bar into a determinate one.
    files.progressBar.IsIndeterminate(false);
    files.progressBar.Value(percent);
  }
  if (files.statusText) files.statusText.Text(line);
}

void fileCentrePageTransfers(Files& files) {
  // During an operation Cancel is already enabled, so page transfers ending do not switch it off.
  if (!files.window || files.windowClosed || files.busy || files.viewer->closing) return;
  if (auto cancel = files.buttons.find(u"Cancel"); cancel != files.buttons.end() && cancel->second)
    cancel->second.IsEnabled(files.viewer->pageTransfers > 0);
}

void closeFileCentreWindow(Files& files) {
  // Closing fires the Closed handler, which marks the window closed and cancels its own operation.
  if (files.window && !files.windowClosed) files.window.Close();
}

}  // namespace nativeui
