#pragma once
// XamlReader: builds an element tree from XAML text. The root must declare the
// presentation namespace as its default; x:Name names elements (FindName
// finds them). Unknown elements, properties and values fail with
// E_XAMLPARSEFAILED and a text naming the line and position.
#include "ui/object.h"

namespace ui {

struct XamlReader {
  static IInspectable Load(hstring_view xaml);
};

}  // namespace ui
