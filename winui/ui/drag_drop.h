#pragma once
// Drag and drop: the data a drag carries (text, local files), the arguments
// of DragEnter/DragOver/DragLeave/Drop and DragStarting. Drop targets are
// elements with AllowDrop; drag sources are elements with CanDrag and list
// rows of a list with CanDragItems.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "ui/async.h"
#include "ui/events.h"

namespace ui {

class UIElement;

enum class DataPackageOperation : uint32_t { None = 0, Copy = 1, Move = 2, Link = 4 };
inline DataPackageOperation operator|(DataPackageOperation a, DataPackageOperation b) {
  return static_cast<DataPackageOperation>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}

struct StandardDataFormats {
  static hstring Text() { return u"Text"; }
  static hstring StorageItems() { return u"Shell IDList Array"; }
};

enum class StorageItemTypes : uint32_t { None = 0, File = 1, Folder = 2 };

// A dropped file or folder.
class StorageItem {
 public:
  explicit StorageItem(std::filesystem::path p) : path_(std::move(p)) {}
  // A name that is not UTF-8 has no UTF-16 form: fails with
  // ERROR_NO_UNICODE_TRANSLATION (0x80070459).
  hstring Path() const;
  hstring Name() const;
  // Folder when the path names a directory (links followed), else File.
  bool IsOfType(StorageItemTypes type) const;

 private:
  std::filesystem::path path_;
};

namespace detail {
struct DragData {
  std::optional<hstring> text;
  std::vector<std::filesystem::path> files;  // local files only (file:// addresses)
  DataPackageOperation requested = DataPackageOperation::Copy;
};
}  // namespace detail

// What a drag source fills.
class DataPackage {
 public:
  DataPackage() : data_(std::make_shared<detail::DragData>()) {}
  explicit DataPackage(std::shared_ptr<detail::DragData> d) : data_(std::move(d)) {}
  void SetText(hstring_view text) const { data_->text = hstring(text); }
  DataPackageOperation RequestedOperation() const { return data_->requested; }
  void RequestedOperation(DataPackageOperation v) const { data_->requested = v; }
  std::shared_ptr<detail::DragData> const& data() const noexcept { return data_; }

 private:
  std::shared_ptr<detail::DragData> data_;
};

// What a drop target reads.
class DataPackageView {
 public:
  explicit DataPackageView(std::shared_ptr<detail::DragData const> d) : data_(std::move(d)) {}
  bool Contains(hstring_view format) const;
  // Fails with E_FAIL (as a missing format does on Windows) when there is none.
  IAsyncOperation<hstring> GetTextAsync() const;
  IAsyncOperation<std::vector<StorageItem>> GetStorageItemsAsync() const;

 private:
  std::shared_ptr<detail::DragData const> data_;
};

class DragUIOverride {
 public:
  explicit DragUIOverride(std::shared_ptr<hstring> caption) : caption_(std::move(caption)) {}
  hstring Caption() const { return *caption_; }
  // Shown beside the pointer while over the target.
  void Caption(hstring_view v) const { *caption_ = hstring(v); }
  void IsCaptionVisible(bool) const {}
  void IsGlyphVisible(bool) const {}
  void IsContentVisible(bool) const {}

 private:
  std::shared_ptr<hstring> caption_;
};

class DragOperationDeferral {
 public:
  void Complete() const {}
};

class DragEventArgs : public RoutedEventArgs {
 public:
  DragEventArgs(IInspectable source, std::shared_ptr<detail::DragData const> data, Point position)
      : RoutedEventArgs(std::move(source)), data_(std::move(data)), position_(position) {}
  DataPackageView DataView() const { return DataPackageView(data_); }
  DataPackageOperation AcceptedOperation() const { return *accepted_; }
  void AcceptedOperation(DataPackageOperation v) const { *accepted_ = v; }
  ui::DragUIOverride DragUIOverride() const { return ui::DragUIOverride(caption_); }
  DragOperationDeferral GetDeferral() const { return {}; }
  bool Handled() const { return *handled_; }
  void Handled(bool v) const { *handled_ = v; }
  // The pointer, in the top of the tree's coordinates.
  Point Position() const { return position_; }
  // The pointer relative to the element (its top left corner at 0,0).
  Point GetPosition(UIElement const& relativeTo) const;
  hstring const& caption() const noexcept { return *caption_; }

 private:
  std::shared_ptr<detail::DragData const> data_;
  Point position_;
  std::shared_ptr<DataPackageOperation> accepted_ = std::make_shared<DataPackageOperation>(DataPackageOperation::None);
  std::shared_ptr<hstring> caption_ = std::make_shared<hstring>();
  std::shared_ptr<bool> handled_ = std::make_shared<bool>(false);
};

class DragStartingEventArgs : public RoutedEventArgs {
 public:
  DragStartingEventArgs(IInspectable source, DataPackage data) : RoutedEventArgs(std::move(source)), data_(std::move(data)) {}
  DataPackage Data() const { return data_; }
  bool Cancel() const { return *cancel_; }
  void Cancel(bool v) const { *cancel_ = v; }

 private:
  DataPackage data_;
  std::shared_ptr<bool> cancel_ = std::make_shared<bool>(false);
};

class DragItemsStartingEventArgs {
 public:
  DragItemsStartingEventArgs(std::vector<IInspectable> items, DataPackage data) : items_(std::move(items)), data_(std::move(data)) {}
  std::vector<IInspectable> const& Items() const { return items_; }
  DataPackage Data() const { return data_; }
  bool Cancel() const { return *cancel_; }
  void Cancel(bool v) const { *cancel_ = v; }

 private:
  std::vector<IInspectable> items_;
  DataPackage data_;
  std::shared_ptr<bool> cancel_ = std::make_shared<bool>(false);
};

using DragEventHandler = std::function<void(IInspectable const&, DragEventArgs const&)>;
using DragStartingEventHandler = std::function<void(IInspectable const&, DragStartingEventArgs const&)>;
using DragItemsStartingEventHandler = std::function<void(IInspectable const&, DragItemsStartingEventArgs const&)>;

}  // namespace ui
