/*
 * Opens a window-modal Qt file dialog for one folder or for several existing files, and turns its
 * answer into an asynchronous operation. Each picker method creates a shared completion state and
 * wraps it in the operation it returns. It then connects two handlers: the selection signal
 * completes the operation with the chosen paths, and the dialog's destruction completes it with an
 * empty result if nothing was chosen. A shared flag tells the second handler that an answer has
 * already been given. Results are delivered through completeLater, which posts to the UI queue.
 */
#include "ui/pickers.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include "ui/detail/dispatch.h"
#include "ui/detail/window_impl.h"

namespace ui {

namespace {

// Qt's own dialog, not a desktop portal, so every answer is a local path.
QFileDialog* makeDialog(Window const& owner) {
  auto* w = detail::impl_of<detail::WindowImpl>(owner);
  // The owner's top-level widget parents the dialog, so window modality blocks only that window.
  // An owner with no window implementation gives a dialog with no parent.
  auto* dialog = new QFileDialog(w ? w->top : nullptr);
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
  // Closing the dialog deletes it, which emits destroyed; the cancel path listens for that signal.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  // The user's own folder, not wherever the program happened to start.
  dialog->setDirectory(QDir::homePath());
  return dialog;
}

template <class T>
void completeLater(std::shared_ptr<detail::AsyncState<T>> const& state, T value) {
  auto done = [state, value] { state->complete(value); };
  // If the UI queue does not take the call, the operation completes right here, so whoever awaits
  // it is not left waiting.
  if (!detail::postToUi(done)) done();
}

}  // namespace

IAsyncOperation<hstring> FolderPicker::PickSingleFolderAsync() const {
  auto state = std::make_shared<detail::AsyncState<hstring>>();
  IAsyncOperation<hstring> op(state);
  try {
    QFileDialog* dialog = makeDialog(owner_);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    // The selection handler sets this; the destroyed handler reads it to tell a choice from a
    // cancel.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [state, answered](QString const& path) {
      *answered = true;
      QFileInfo info(path);
      // A selection that is not a directory gives an empty path, the same result as a cancel.
      completeLater(state, info.isDir() ? info.absoluteFilePath().toStdU16String() : hstring());
    });
    QObject::connect(dialog, &QObject::destroyed, [state, answered] {
      if (!*answered) completeLater(state, hstring());
    });
    dialog->open();
  } catch (...) {
    // Any exception while building the dialog completes the operation at once with an empty
    // result.
    state->complete({});
  }
  return op;
}

IAsyncOperation<std::vector<hstring>> FileOpenPicker::PickMultipleFilesAsync() const {
  auto state = std::make_shared<detail::AsyncState<std::vector<hstring>>>();
  IAsyncOperation<std::vector<hstring>> op(state);
  try {
    QFileDialog* dialog = makeDialog(owner_);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::filesSelected, dialog, [state, answered](QStringList const& files) {
      *answered = true;
      std::vector<hstring> paths;
      for (QString const& f : files) {
        QFileInfo info(f);
        // Entries that are not existing files are dropped, so the result can be shorter than the
        // selection, or even empty.
        if (info.isFile()) paths.push_back(info.absoluteFilePath().toStdU16String());
      }
      completeLater(state, std::move(paths));
    });
    QObject::connect(dialog, &QObject::destroyed, [state, answered] {
      if (!*answered) completeLater(state, std::vector<hstring>());
    });
    dialog->open();
  } catch (...) {
    state->complete({});
  }
  return op;
}

}  // namespace ui
