// Pointer and keyboard on the picture go to the remote computer as "input"
// requests; "release" whenever the page may lose track of what is held.
#include <algorithm>
#include <cmath>

#include "viewer/viewer.h"

namespace nativeui {

namespace {

// The event's key, with the right Alt key told apart: on layouts with AltGr it
// is that key, and the host gives its characters only for right Alt (0xA5).
int32_t remoteKey(ui::KeyRoutedEventArgs const& e) {
  if (e.Key() == ui::VirtualKey::Menu && e.KeyStatus().IsExtendedKey) return 0xA5;
  return static_cast<int32_t>(e.Key());
}

}  // namespace

int32_t screenPosition(double x, double width) {
  double const v = std::clamp(x / width * 65535.0, 0.0, 65535.0);
  return static_cast<int32_t>(v);
}

void Viewer::sendPointer(ui::PointerRoutedEventArgs const& e, char const* text, bool press) {
  if (!controlAllowed || closing || frameWidth <= 0) return;
  {
    std::lock_guard<std::mutex> hold(stateLock);
    if (frameMonitor != selectedMonitor) return;
  }
  ui::PointerPoint const point = e.GetCurrentPoint(image);
  double const w = image.ActualWidth();
  double const h = image.ActualHeight();
  if (!(w > 0) || !(h > 0)) return;
  int32_t number = 1;
  if (std::string_view(text) == "wheel") {
    number = point.Properties().MouseWheelDelta();
  } else {
    switch (point.Properties().PointerUpdateKind()) {
      case ui::PointerUpdateKind::RightButtonPressed:
      case ui::PointerUpdateKind::RightButtonReleased: number = 2; break;
      case ui::PointerUpdateKind::MiddleButtonPressed:
      case ui::PointerUpdateKind::MiddleButtonReleased: number = 3; break;
      default: number = 1; break;
    }
  }
  queueCommand({{"Kind", "input"},
                {"Text", text},
                {"X", screenPosition(point.Position().X, w)},
                {"Y", screenPosition(point.Position().Y, h)},
                {"Number", number},
                {"Flag", press}});
}

void Viewer::sendKey(int32_t key, bool down, uint32_t physicalKey) {
  if (!controlAllowed) return;
  bool const ctrl = ui::InputKeyboardSource::GetKeyStateForCurrentThread(ui::VirtualKey::Control) &
                    ui::CoreVirtualKeyStates::Down;
  if (down && (key == 86 || key == 67) && ctrl && fullFileAccess) {
    paste(key == 86);
    return;
  }
  int32_t const code = down ? sentKeys.press(physicalKey, key) : sentKeys.release(physicalKey, key);
  queueCommand({{"Kind", "input"}, {"Text", "key"}, {"Number", code}, {"Flag", down}});
}

void Viewer::releaseInput() {
  sentKeys.clear();
  queueCommand({{"Kind", "input"}, {"Text", "release"}});
}

void Viewer::wirePointerAndKeys() {
  image.PointerPressed([this](auto&&, ui::PointerRoutedEventArgs const& e) {
    try {
      imageHost.Focus(ui::FocusState::Programmatic);
      image.CapturePointer(e.Pointer());
      sendPointer(e, "button", true);
    } catch (...) {
    }
    e.Handled(true);
  });
  image.PointerReleased([this](auto&&, ui::PointerRoutedEventArgs const& e) {
    try {
      sendPointer(e, "button", false);
      // Our own release raises PointerCaptureLost as well; that is no loss
      // of what the host holds (a "release" here dropped a held Ctrl or
      // Shift between the clicks of a Ctrl+click).
      releasingCapture = true;
      image.ReleasePointerCapture(e.Pointer());
      releasingCapture = false;
    } catch (...) {
      releasingCapture = false;
    }
    e.Handled(true);
  });
  image.PointerMoved([this](auto&&, ui::PointerRoutedEventArgs const& e) {
    try {
      sendPointer(e, "move", false);
    } catch (...) {
    }
  });
  image.PointerWheelChanged([this](auto&&, ui::PointerRoutedEventArgs const& e) {
    try {
      sendPointer(e, "wheel", false);
    } catch (...) {
    }
    e.Handled(true);
  });
  image.PointerCaptureLost([this](auto&&, auto&&) {
    if (!releasingCapture) releaseInput();
  });
  imageHost.KeyDown([this](auto&&, ui::KeyRoutedEventArgs const& e) {
    try {
      sendKey(remoteKey(e), true, e.NativeKeyCode());
    } catch (...) {
    }
    e.Handled(true);
  });
  imageHost.KeyUp([this](auto&&, ui::KeyRoutedEventArgs const& e) {
    try {
      sendKey(remoteKey(e), false, e.NativeKeyCode());
    } catch (...) {
    }
    e.Handled(true);
  });
  // A key let go while another element has the focus is let go there, and
  // the remote computer would hold it on.
  imageHost.LostFocus([this](auto&&, auto&&) {
    if (!sentKeys.empty()) releaseInput();
  });
  activatedToken = mainWindow.Activated([this](auto&&, ui::WindowActivatedEventArgs const& e) {
    if (e.WindowActivationState() == ui::WindowActivationState::Deactivated) releaseInput();
  });
}

}  // namespace nativeui
