#pragma once
// The top of one element tree shown in a window: the window's content or one
// popup (dialog, flyout). It runs layout passes and raises SizeChanged and
// Loaded afterwards from the event loop, never from inside the Qt handler
// that asked for the layout.
#include <QObject>
#include <functional>
#include <memory>
#include <vector>

#include "ui/detail/element.h"

namespace ui::detail {

class WindowImpl;

class LayoutRoot : public QObject {
 public:
  LayoutRoot(QWidget* host, WindowImpl* window);
  ~LayoutRoot() override;

  void setContent(std::shared_ptr<UIElementImpl> content);
  std::shared_ptr<UIElementImpl> const& content() const noexcept { return content_; }
  QWidget* host() const noexcept { return host_; }
  WindowImpl* window() const noexcept { return window_; }

  // Passes run only while the root is active (its window has been activated).
  void setActive(bool active);
  bool active() const noexcept { return active_; }

  void schedule();
  void runPass();
  // Runs the passes that animation ticks scheduled.
  static void runTickPasses();

  void queueSizeChanged(UIElementImpl* e, Size previous, Size next);
  void queueLoaded(UIElementImpl* e);
  // A widget to repaint after the pass. Neighbouring widgets of one parent are
  // repainted as one rectangle: Qt's work on a region grows with the square of
  // its rectangles, and a hundred fading elements make a hundred of them. Far
  // apart ones stay apart, so little is repainted that did not change.
  void queueRepaint(QWidget* w);

  // Where the content goes for a given desired size; the whole host by default.
  std::function<Rect(Size desired, Size available)> placement;
  // Runs after every pass (popups position themselves against their target).
  std::function<void()> afterPass;

 private:
  void postEvents();
  void raiseEvents();
  void passOnce();
  // A pass the event loop runs (scheduled, or after an animation tick).
  void runScheduledPass();
  // Size changes raised at once and the pass run again until it holds.
  void settle();
  void raiseSizeChanged();

  QWidget* host_;
  WindowImpl* window_;
  std::shared_ptr<UIElementImpl> content_;
  bool active_ = false;
  bool scheduled_ = false;
  bool inPass_ = false;
  bool eventsPosted_ = false;
  struct SizeEvent {
    std::weak_ptr<Object> element;
    Size previous;
    Size next;
  };
  std::vector<SizeEvent> sizeEvents_;
  struct LoadedEvent {
    std::weak_ptr<Object> element;
    uint64_t queuedBeforePass;
  };
  std::vector<LoadedEvent> loadedEvents_;
  struct Repaint {
    QPointer<QWidget> parent;
    QRect rect;
    double covered;  // the area of the widgets inside rect
  };
  std::vector<Repaint> repaints_;
  void flushRepaints();
  uint64_t passes_ = 0;
};

}  // namespace ui::detail
