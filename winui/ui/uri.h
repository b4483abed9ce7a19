#pragma once
// Uri: a parsed absolute URI. An unparsable text fails with E_INVALIDARG.
#include "ui/object.h"

namespace ui {

class Uri : public IInspectable {
  UI_HANDLE(Uri, IInspectable)
  explicit Uri(hstring_view text);
  hstring AbsoluteUri() const;
  hstring RawUri() const;
  hstring SchemeName() const;
  // Lower case, without brackets or port.
  hstring Host() const;
  hstring Path() const;
  int32_t Port() const;
};

}  // namespace ui
