/*
 * Answers a drop target's questions about dragged data. File paths are turned into UTF-16 by a
 * strict UTF-8 decoder and fail instead of being patched, and each async getter returns an
 * operation that is already completed or already failed.
 */
#include "ui/drag_drop.h"

#include <system_error>

#include "ui/detail/element.h"
#include "ui/ui_element.h"

namespace ui {

namespace {

// Strict UTF-8 to UTF-16: overlongs, surrogates, values above U+10FFFF and
// cut sequences fail.
bool strictUtf16(std::string const& in, hstring& out) {
  out.clear();
  // The lead byte fixes the sequence length n and its payload bits; leads 0xC0 and 0xC1, which
  // only start overlong two-byte forms, and anything above 0xF4 are refused. Example: C3 A9 gives
  // 0x03, then (0x03 << 6) | 0x29 = 0xE9.
  for (size_t i = 0; i < in.size();) {
    unsigned char const c = in[i];
    char32_t code;
    size_t n;
    if (c < 0x80) code = c, n = 1;
    else if (c >= 0xC2 && c <= 0xDF) code = c & 0x1F, n = 2;
    else if (c >= 0xE0 && c <= 0xEF) code = c & 0x0F, n = 3;
    else if (c >= 0xF0 && c <= 0xF4) code = c & 0x07, n = 4;
    else return false;
    // A sequence cut off by the end of the input fails.
    if (i + n > in.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      unsigned char const t = in[i + k];
      if ((t & 0xC0) != 0x80) return false;
      code = (code << 6) | (t & 0x3F);
    }
    // Three- and four-byte overlongs, values above U+10FFFF and encoded surrogates are refused.
    if ((n == 3 && code < 0x800) || (n == 4 && (code < 0x10000 || code > 0x10FFFF)) || (code >= 0xD800 && code <= 0xDFFF))
      return false;
    // Split into a surrogate pair: U+1F600 becomes 0xF600, then 0xD800 + 0x3D = 0xD83D and 0xDC00
    // + 0x200 = 0xDE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      out += char16_t(0xD800 + (code >> 10));
      out += char16_t(0xDC00 + (code & 0x3FF));
    } else {
      out += char16_t(code);
    }
    i += n;
  }
  return true;
}

hstring utf16Name(std::string const& native) {
  hstring out;
  if (!strictUtf16(native, out))
    throw hresult_error(static_cast<int32_t>(0x80070459),
                        u"No mapping for the Unicode character exists in the target multi-byte code page.");
  return out;
}

}  // namespace

hstring StorageItem::Path() const { return utf16Name(path_.native()); }
hstring StorageItem::Name() const { return utf16Name(path_.filename().native()); }

bool StorageItem::IsOfType(StorageItemTypes type) const {
  std::error_code error;
  // The error_code overload does not throw: a missing or unreadable path counts as a File.
  bool const folder = std::filesystem::is_directory(path_, error);
  return type == (folder ? StorageItemTypes::Folder : StorageItemTypes::File);
}

Point DragEventArgs::GetPosition(UIElement const& relativeTo) const {
  // With no element, the position stays in the top of the tree's coordinates.
  if (!relativeTo) return position_;
  Point const origin = detail::impl_of<detail::UIElementImpl>(relativeTo)->originInRoot();
  return {position_.X - origin.X, position_.Y - origin.Y};
}

bool DataPackageView::Contains(hstring_view format) const {
  if (format == StandardDataFormats::Text()) return data_->text.has_value();
  if (format == StandardDataFormats::StorageItems()) return !data_->files.empty();
  // Any other format name is reported absent.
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
  // An empty file list fails instead of yielding an empty vector.
  if (items.empty())
    state->fail(std::make_exception_ptr(hresult_error(static_cast<int32_t>(0x80040064), u"Invalid FORMATETC structure")));
  else
    state->complete(std::move(items));
  return IAsyncOperation<std::vector<StorageItem>>(state);
}

}  // namespace ui
