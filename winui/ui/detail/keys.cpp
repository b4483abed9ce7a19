#include "ui/detail/keys.h"

#include <QKeyEvent>

namespace ui::detail {

VirtualKey virtualKeyOf(QKeyEvent const* e) noexcept {
  int k = e->key();
  if (k >= Qt::Key_A && k <= Qt::Key_Z) return static_cast<VirtualKey>('A' + (k - Qt::Key_A));
  if (k >= Qt::Key_0 && k <= Qt::Key_9) return static_cast<VirtualKey>('0' + (k - Qt::Key_0));
  if (k >= Qt::Key_F1 && k <= Qt::Key_F24) return static_cast<VirtualKey>(112 + (k - Qt::Key_F1));
  switch (k) {
    case Qt::Key_Backspace: return VirtualKey::Back;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return VirtualKey::Tab;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VirtualKey::Enter;
    case Qt::Key_Shift: return VirtualKey::Shift;
    case Qt::Key_Control: return VirtualKey::Control;
    case Qt::Key_Alt: return VirtualKey::Menu;
    case Qt::Key_Escape: return VirtualKey::Escape;
    case Qt::Key_Space: return VirtualKey::Space;
    case Qt::Key_PageUp: return VirtualKey::PageUp;
    case Qt::Key_PageDown: return VirtualKey::PageDown;
    case Qt::Key_End: return VirtualKey::End;
    case Qt::Key_Home: return VirtualKey::Home;
    case Qt::Key_Left: return VirtualKey::Left;
    case Qt::Key_Up: return VirtualKey::Up;
    case Qt::Key_Right: return VirtualKey::Right;
    case Qt::Key_Down: return VirtualKey::Down;
    case Qt::Key_Insert: return VirtualKey::Insert;
    case Qt::Key_Delete: return VirtualKey::Delete;
    case Qt::Key_Meta: return VirtualKey::LeftWindows;
    default: return VirtualKey::None;
  }
}

}  // namespace ui::detail
