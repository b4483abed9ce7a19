#pragma once
// Folder and file pickers owned by a window. They never block: the dialog is
// window-modal and the operation completes from the event loop. Cancelling
// gives an empty result.
#include <vector>

#include "ui/async.h"
#include "ui/window.h"

namespace ui {

class FolderPicker {
 public:
  explicit FolderPicker(Window owner) : owner_(std::move(owner)) {}
  // The chosen folder's path, empty when cancelled.
  IAsyncOperation<hstring> PickSingleFolderAsync() const;

 private:
  Window owner_;
};

class FileOpenPicker {
 public:
  explicit FileOpenPicker(Window owner) : owner_(std::move(owner)) {}
  // Existing files chosen, in the dialog's order; empty when cancelled.
  IAsyncOperation<std::vector<hstring>> PickMultipleFilesAsync() const;

 private:
  Window owner_;
};

}  // namespace ui
