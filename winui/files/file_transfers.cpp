// The file centre's operations: uploads from the picker, the clipboard or a
// drop on the list; downloads into a chosen folder or onto the clipboard;
// cancelling this window's operation; deleting after a confirmation. One
// core request per file, in order; the first failure ends the operation.
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "common.h"
#include "files/file_names.h"
#include "files/files.h"
#include "shell/core_library.h"
#include "ui/clipboard_files.h"
#include "viewer/viewer.h"

namespace nativeui {

namespace {

// The message every step throws once the operation is cancelled; task catches it, so it becomes
// the status line and the failure dialog like any other error.
constexpr char kCancelled[] = "Aktarım iptal edildi.";

// True only when "Directory" exists and is the boolean true. A missing key, the string "true" or
// the number 1 all read as a file, so such an entry passes the folder checks of download and
// delete.
bool isDirectoryEntry(nlohmann::json const& entry) {
  auto const found = entry.find("Directory");
  return found != entry.end() && found->is_boolean() && found->get<bool>();
}

// The entry's "Path" of whatever JSON type it holds, passed on unchanged. A missing key gives an
// empty string, which then goes to the core as the remote path.
nlohmann::json pathOf(nlohmann::json const& entry) {
  auto const found = entry.find("Path");
  return found != entry.end() ? *found : nlohmann::json("");
}

// The status line is set first and the dialog after it. A dialog that cannot open, for example
// while another one is shown, is swallowed, and the status line alone carries the text.
void noteStatus(Files* files, std::u16string const& text) {
  if (files->statusText) files->statusText.Text(text);
  try {
    showMessage(files->root, u"Dosya aktarımı", text);
  } catch (...) {
  }
}

}  // namespace

// The flag is checked before each transfer, so a cancelled operation starts no new one. Its
// address goes with the request, tagged as the file centre's, so a transfer already under way can
// be cancelled as well.
nlohmann::json fileTransfer(Viewer* viewer, FileOperation& op, nlohmann::json const& request) {
  if (op.cancelled) throw std::runtime_error(kCancelled);
  return viewer->transfer(TransferOwner::FileCentre, request, &op.cancelled);
}

std::filesystem::path makeClipboardFolder() {
  std::error_code failed;
  std::filesystem::path const temp = std::filesystem::temp_directory_path(failed);
  // temp_directory_path reports its failure through the error_code rather than throwing, so it is
  // turned into the same message that the mkdtemp failure gives.
  if (failed) throw std::runtime_error("Yerel klasöre yazılamadı.");
  // mkdtemp makes a new folder only (mode 0700): a folder or link that
  // someone planted under a guessable name is never used.
  std::string pattern = (temp / "Halvio-Pano-XXXXXX").string();
  // mkdtemp rewrites the trailing X's in place, which needs a writable buffer. The path returned
  // is that edited pattern, naming the folder it created.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("Yerel klasöre yazılamadı.");
  return pattern;
}

void Files::upload(std::vector<std::filesystem::path> files) {
  // Nothing to send, an operation already running, a closed window, an ending session or a window
  // never built all return silently, without a message.
  if (files.empty() || busy || windowClosed || viewer->closing || !pathBox) return;
  std::string const folder = toUtf8(pathBox.Text());
  // With full access an empty path means the top level, so the upload is refused with a dialog and
  // nothing is sent.
  if (viewer->fullFileAccess && folder.empty()) {
    try {
      showMessage(root, u"Hedef klasör seçin", u"Dosyaları yapıştırmadan önce uzak bilgisayarda bir klasör açın.");
    } catch (...) {
    }
    return;
  }
  Viewer* const session = viewer;
  task([this, session, folder, files = std::move(files)](FileOperation& op) {
    // Every name is checked before the first file goes.
    std::vector<std::string> remote;
    remote.reserve(files.size());
    // For example, folder "D:\Work" and local file "C:\a\b.txt" give "D:\Work\b.txt", and an empty
    // folder gives plain "b.txt". uploadName throws for a name that is not UTF-8, which ends the
    // operation before any transfer starts.
    for (auto const& file : files) remote.push_back(remoteFilePath(folder, uploadName(file)));
    for (size_t i = 0; i < files.size(); ++i)
      fileTransfer(session, op, {{"Kind", "upload"}, {"Local", files[i].native()}, {"Remote", remote[i]}});
    // A second check after the loop, so that a cancel arriving during the last transfer does not
    // go on to list the folder.
    if (op.cancelled) throw std::runtime_error(kCancelled);
    nlohmann::json entries = listFolder(session, folder);
    // The listing is fetched on the job thread, and finish hands it to the rows on the UI thread,
    // only in the window the operation began in.
    op.finish = [this, entries = std::move(entries)]() mutable { takeListing(std::move(entries)); };
  });
}

ui::fire_and_forget Files::download(bool toClipboard) {
  if (busy || windowClosed || viewer->closing) co_return;
  nlohmann::json const entries = selectedEntries(this);
  if (entries.empty()) co_return;
  // The window generation is saved before the picker is awaited, so a window that was closed and
  // rebuilt meanwhile is noticed and this download is dropped.
  uint64_t const opened = generation;
  std::filesystem::path target;
  if (toClipboard) {
    try {
      target = makeClipboardFolder();
    } catch (std::exception const& failed) {
      noteStatus(this, fromUtf8(failed.what()));
      co_return;
    }
  } else {
    target = co_await pickFolder(window);
    // Everything is checked again after the await, because the window, the session or another
    // operation may have changed while the picker was open.
    if (target.empty() || opened != generation || windowClosed || busy || viewer->closing) co_return;
    std::error_code failed;
    // Errors from create_directories are ignored here; the is_directory test below alone decides
    // whether the folder can be used.
    std::filesystem::create_directories(target, failed);
    if (!std::filesystem::is_directory(target, failed)) {
      noteStatus(this, u"Yerel klasöre yazılamadı.");
      co_return;
    }
  }
  Viewer* const session = viewer;
  task([session, entries, target, toClipboard](FileOperation& op) {
    std::vector<std::filesystem::path> fetched;
    for (auto const& entry : entries) {
      // The check runs per entry inside the loop. Files listed before a folder in the selection
      // have already been fetched when this throws, and they stay on disk.
      if (isDirectoryEntry(entry)) throw std::runtime_error("Dosya seçin; klasör aktarımı henüz desteklenmiyor.");
      // For example, target "C:\Down" and remote Name "a.txt" give "C:\Down\a.txt". An invalid
      // name throws and ends the operation at that entry.
      std::filesystem::path const local = downloadTarget(target, entry);
      fileTransfer(session, op, {{"Kind", "download"}, {"Remote", pathOf(entry)}, {"Local", local.native()}});
      fetched.push_back(local);
    }
    // A download into a picked folder needs no finish step, so taskDone only shows "done".
    if (!toClipboard) return;
    // The folder stays when a newer copy takes the clipboard: a paste
    // that another program started may still be reading it.
    op.finish = [fetched] {
      std::vector<ui::hstring> paths;
      for (auto const& p : fetched) paths.push_back(fromUtf8(p.native()));
      // A busy clipboard throws inside finish, and taskDone shows that as the operation's error
      // even though every file was fetched.
      if (!ui::SetClipboardFiles(paths)) throw std::runtime_error("Pano meşgul.");
    };
  });
}

void initializeFileFeatures(Files* files) {
  files->fileList.AllowDrop(true);
  files->fileList.DragOver([files](auto&&, ui::DragEventArgs const& e) {
    // A copy is offered only while the window is idle and open and the drag carries storage items;
    // otherwise the drop is refused.
    if (!files->busy && !files->windowClosed && hasStorageItems(e)) {
      e.AcceptedOperation(ui::DataPackageOperation::Copy);
      e.DragUIOverride().Caption(u"Açık uzak klasöre kopyala");
    }
    // The drag is marked handled in every case, so the list's own default drag handling does not
    // run.
    e.Handled(true);
  });
  files->fileList.Drop([files](auto&&, ui::DragEventArgs const& e) {
    // Busy is checked again at the drop, since an operation may have started while the drag was
    // hovering over the list.
    if (!files->busy && hasStorageItems(e)) uploadDroppedFiles(files, e);
    e.Handled(true);
  });
  files->buttons[u"Delete"].Click([files](auto&&, auto&&) { deleteSelectedFiles(files); });
  files->fileList.KeyDown([files](auto&&, ui::KeyRoutedEventArgs const& e) {
    // The Delete key. Any other key is left unhandled for the list's own keyboard handling.
    if (static_cast<int32_t>(e.Key()) != 46) return;
    e.Handled(true);
    deleteSelectedFiles(files);
  });
}

bool hasStorageItems(ui::DragEventArgs const& e) {
  return e.DataView().Contains(ui::StandardDataFormats::StorageItems());
}

ui::fire_and_forget uploadDroppedFiles(Files* files, ui::DragEventArgs e) {
  // The deferral keeps the drop open across the awaits below. Every exception is caught, so
  // Complete at the end is always reached.
  ui::DragOperationDeferral const deferral = e.GetDeferral();
  std::u16string failure;
  try {
    std::vector<ui::StorageItem> const items = co_await e.DataView().GetStorageItemsAsync();
    std::vector<std::filesystem::path> paths;
    for (auto const& item : items) {
      // One folder among the dropped items refuses the whole drop, and none of the files are sent.
      if (!item.IsOfType(ui::StorageItemTypes::File)) throw std::runtime_error("Klasör yerine dosya seçin.");
      std::u16string path;
      try {
        path = item.Path();
      } catch (...) {
        throw std::runtime_error("Dosya adı geçersiz.");
      }
      paths.emplace_back(toUtf8(path));
    }
    // upload repeats the busy and session checks itself, so a drop arriving during an operation
    // sends nothing.
    if (!files->windowClosed) files->upload(std::move(paths));
  } catch (ui::hresult_error const& error) {
    failure = error.message();
  } catch (std::exception const& error) {
    failure = fromUtf8(error.what());
  }
  if (!failure.empty() && !files->windowClosed) {
    try {
      showMessage(files->root, u"Dosya aktarımı", failure);
    } catch (...) {
    }
  }
  deferral.Complete();
}

ui::fire_and_forget deleteSelectedFiles(Files* files) {
  if (files->windowClosed || files->busy) co_return;
  nlohmann::json const entries = selectedEntries(files);
  if (entries.empty()) co_return;
  // Any folder in the selection refuses the whole deletion, with a single dialog, before any
  // confirmation is asked.
  for (auto const& entry : entries) {
    if (!isDirectoryEntry(entry)) continue;
    try {
      showMessage(files->root, u"Dosya silme", u"Silmek için dosya seçin. Klasörler silinmez.");
    } catch (...) {
    }
    co_return;
  }
  // The window generation is saved so that a window rebuilt while the dialog was open is noticed
  // and nothing is deleted.
  uint64_t const opened = files->generation;
  ui::ContentDialogResult answer = ui::ContentDialogResult::None;
  try {
    ui::ContentDialog dialog;
    dialog.XamlRoot(files->root.XamlRoot());
    dialog.RequestedTheme(ui::ElementTheme::Dark);
    dialog.Title(ui::box_value(u"Seçilen dosyalar silinsin mi?"));
    dialog.Content(makeText(fromUtf8(std::to_string(entries.size())) +
                                u" uzak dosya kalıcı olarak silinecek. Bu işlem geri alınamaz.",
                            14, false, false));
    dialog.PrimaryButtonText(u"Sil");
    dialog.CloseButtonText(u"Vazgeç");
    // Close is the default button, so pressing Enter in the dialog cancels the deletion rather
    // than confirming it.
    dialog.DefaultButton(ui::ContentDialogButton::Close);
    answer = co_await dialog.ShowAsync();
  } catch (...) {
    // No confirmation could be asked (another dialog is open): nothing is deleted.
    co_return;
  }
  // Only the "Sil" answer deletes, and only if the same window is still open, idle and unchanged
  // after the dialog.
  if (answer != ui::ContentDialogResult::Primary || files->windowClosed || files->busy || opened != files->generation)
    co_return;
  std::string const folder = toUtf8(files->pathBox.Text());
  Viewer* const session = files->viewer;
  files->task([files, session, entries, folder](FileOperation& op) {
    // A copy of the session's connection is taken once and used for every delete in the loop.
    CoreConnection const handle = session->connection;
    for (auto const& entry : entries) {
      // Cancel is honoured between deletes. Files already deleted stay deleted, and the folder is
      // not listed again.
      if (op.cancelled) throw std::runtime_error(kCancelled);
      callCore(*coreLibrary, handle.get(), {{"Kind", "delete"}, {"Text", pathOf(entry)}}, false, false);
    }
    // The folder is read from the path box before the job starts, so the listing afterwards is of
    // the folder in which the deletion was asked.
    nlohmann::json list = listFolder(session, folder);
    op.finish = [files, list = std::move(list)]() mutable { files->takeListing(std::move(list)); };
  });
}

}  // namespace nativeui
