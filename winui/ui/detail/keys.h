#pragma once
// Qt key codes to the Windows virtual-key codes the program's handlers test.
#include "ui/events.h"

class QKeyEvent;

namespace ui::detail {

VirtualKey virtualKeyOf(QKeyEvent const* e) noexcept;

}  // namespace ui::detail
