#include "ui/drag_drop.h"

namespace ui {

bool DataPackageView::Contains(hstring_view format) const {
  if (format == StandardDataFormats::Text()) return data_->text.has_value();
  if (format == StandardDataFormats::StorageItems()) return !data_->files.empty();
  return false;
}

IAsyncOperation<hstring> DataPackageView::GetTextAsync() const {
  auto state = std::make_shared<IAsyncOperation<hstring>::State>();
  if (data_->text) state->complete(*data_->text);
  else state->fail(std::make_exception_ptr(hresult_error(static_cast<int32_t>(0x80040064), u"Invalid FORMATETC structure")));
  return IAsyncOperation<hstring>(state);
}

IAsyncOperation<std::vector<StorageItem>> DataPackageView::GetStorageItemsAsync() const {
  auto state = std::make_shared<IAsyncOperation<std::vector<StorageItem>>::State>();
  std::vector<StorageItem> items;
  for (auto const& f : data_->files) items.emplace_back(f);
  if (items.empty())
    state->fail(std::make_exception_ptr(hresult_error(static_cast<int32_t>(0x80040064), u"Invalid FORMATETC structure")));
  else
    state->complete(std::move(items));
  return IAsyncOperation<std::vector<StorageItem>>(state);
}

}  // namespace ui
