#pragma once
// Storyboard and DoubleAnimation on an element's Opacity: From, To,
// Duration, AutoReverse, RepeatBehavior (a count or Forever), Begin and
// Stop. Every running animation of the process is driven by one shared
// timer; an animation stops by itself when its element leaves the tree.
#include <optional>
#include <vector>

#include "ui/events.h"
#include "ui/object.h"

namespace ui {

struct Duration {
  ui::TimeSpan TimeSpan{};
  friend bool operator==(Duration const&, Duration const&) = default;
};
struct DurationHelper {
  static Duration FromTimeSpan(ui::TimeSpan t) { return {t}; }
};

enum class RepeatBehaviorType { Count, Duration, Forever };
struct RepeatBehavior {
  double Count = 1;
  ui::TimeSpan Duration{};
  RepeatBehaviorType Type = RepeatBehaviorType::Count;
};
struct RepeatBehaviorHelper {
  static RepeatBehavior Forever() { return {0, {}, RepeatBehaviorType::Forever}; }
  static RepeatBehavior FromCount(double n) { return {n, {}, RepeatBehaviorType::Count}; }
};

class Timeline : public DependencyObject {
  UI_HANDLE(Timeline, DependencyObject)
  ui::Duration Duration() const;
  void Duration(ui::Duration const& v) const;
  bool AutoReverse() const;
  void AutoReverse(bool v) const;
  ui::RepeatBehavior RepeatBehavior() const;
  void RepeatBehavior(ui::RepeatBehavior const& v) const;
};

class DoubleAnimation : public Timeline {
  UI_HANDLE(DoubleAnimation, Timeline)
  DoubleAnimation();
  std::optional<double> From() const;
  void From(std::optional<double> v) const;
  std::optional<double> To() const;
  void To(std::optional<double> v) const;
  // Opacity animates without it; kept for code written against WinUI.
  bool EnableDependentAnimation() const;
  void EnableDependentAnimation(bool v) const;
};

class TimelineCollection {
 public:
  explicit TimelineCollection(std::shared_ptr<detail::Object> owner) : owner_(std::move(owner)) {}
  uint32_t Size() const;
  Timeline GetAt(uint32_t i) const;
  void Append(Timeline const& t) const;
  void Clear() const;

 private:
  std::shared_ptr<detail::Object> owner_;
};

class Storyboard : public Timeline {
  UI_HANDLE(Storyboard, Timeline)
  Storyboard();
  TimelineCollection Children() const;
  // Fails with E_INVALIDARG when a child has no target or animates a
  // property other than Opacity.
  void Begin() const;
  // Ends the animations and puts the values back as they were before Begin.
  void Stop() const;
  bool IsRunning() const;
  event_token Completed(std::function<void(IInspectable const&, IInspectable const&)> const& h) const;
  void Completed(event_token const& t) const noexcept;

  static void SetTarget(Timeline const& timeline, DependencyObject const& target);
  static void SetTargetProperty(Timeline const& timeline, hstring_view path);
};

}  // namespace ui
