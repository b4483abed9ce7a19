#pragma once
// What a text box's width is made for, for the controls built on one.
#include <optional>

#include "ui/text_box.h"

namespace ui::detail {

// The box's width is made for this text instead of its placeholder (a
// NumberBox: the number it shows); nullopt gives the placeholder back.
void sizeTextBoxFor(TextBox const& box, std::optional<hstring> text);

}  // namespace ui::detail
