/*
 * Runs a storyboard's opacity animations on the shared frame clock. Begin checks every child and
 * captures each target element with its starting opacity and the From and To ends. It then
 * registers tick with animate, and each tick sets every element's opacity from the time since the
 * first tick. When no animation is left running, tick clears the clock id and posts Completed to
 * the UI thread. Stop unregisters the clock and, when asked, restores the captured opacities.
 */
#include "ui/storyboard.h"

#include <cmath>

#include "ui/detail/element.h"
#include "ui/detail/frame_clock.h"

namespace ui {

namespace detail {

class TimelineImpl : public DependencyObjectImpl {
 public:
  Duration duration{std::chrono::seconds(1)};
  bool autoReverse = false;
  RepeatBehavior repeat{};
  // Weak, so an animation does not keep its target element alive.
  std::weak_ptr<Object> target;
  hstring targetProperty;
};

class DoubleAnimationImpl : public TimelineImpl {
 public:
  std::string_view typeName() const noexcept override { return "DoubleAnimation"; }
  std::optional<double> from, to;
  bool dependent = false;
};

class StoryboardImpl : public TimelineImpl {
 public:
  std::string_view typeName() const noexcept override { return "Storyboard"; }
  ~StoryboardImpl() override {
    // A storyboard destroyed mid-run removes its clock callback.
    if (clockId_) stopAnimating(clockId_);
  }
  std::vector<std::shared_ptr<DoubleAnimationImpl>> children;
  Event<IInspectable const&, IInspectable const&> completed;

  struct Running {
    std::shared_ptr<DoubleAnimationImpl> animation;
    std::weak_ptr<UIElementImpl> element;
    // base is the opacity at Begin, which Stop restores; from and to are the animation's two ends.
    double base = 1, from = 0, to = 1;
    bool wasInTree = false;
    bool done = false;
  };

  void begin() {
    std::vector<Running> run;
    for (auto& a : children) {
      hstring const& p = a->targetProperty;
      // All children are checked before the old run is stopped, so a failing Begin leaves a
      // running storyboard as it was.
      if (p != u"Opacity" && p != u"(UIElement.Opacity)")
        throw hresult_invalid_argument(u"Only Opacity can be animated.");
      auto e = std::dynamic_pointer_cast<UIElementImpl>(a->target.lock());
      if (!e) throw hresult_invalid_argument(u"The animation has no target.");
      Running r;
      r.animation = a;
      r.element = e;
      r.base = e->opacity;
      // A missing From or To falls back to the element's opacity at Begin.
      r.from = a->from.value_or(e->opacity);
      r.to = a->to.value_or(e->opacity);
      r.wasInTree = e->root() != nullptr;
      run.push_back(std::move(r));
    }
    // Restarting does not restore opacities; the new run starts from the values now set.
    stop(false);
    running_ = std::move(run);
    // A negative start makes the first tick record its own time as zero.
    start_ = -1;
    std::weak_ptr<Object> weak = weak_from_this();
    // The callback holds only a weak reference and returns tick's result, or false once the
    // storyboard has been destroyed.
    clockId_ = animate([weak](double now) {
      auto self = std::static_pointer_cast<StoryboardImpl>(weak.lock());
      return self && self->tick(now);
    });
  }

  void stop(bool restore) {
    if (clockId_) stopAnimating(clockId_);
    clockId_ = 0;
    if (restore)
      for (auto& r : running_)
        if (auto e = r.element.lock()) e->setOpacity(r.base);
    running_.clear();
  }

  bool running() const noexcept { return clockId_ != 0; }

 private:
  static double ms(TimeSpan t) { return std::chrono::duration<double, std::milli>(t).count(); }

  // One step of every animation; false when all have ended.
  bool tick(double now) {
    if (start_ < 0) start_ = now;
    double t = now - start_;
    bool any = false;
    for (auto& r : running_) {
      if (r.done) continue;
      auto e = r.element.lock();
      bool inTree = e && e->root() != nullptr;
      // An element not yet in the tree at Begin may keep running until it joins. One that leaves
      // after being in the tree, or that is destroyed, ends its animation at its current opacity.
      if (!e || (r.wasInTree && !inTree)) {
        r.done = true;  // the element left the tree
        continue;
      }
      r.wasInTree = r.wasInTree || inTree;
      auto const& a = *r.animation;
      // At least 1 ms, which keeps the division by d finite.
      double d = std::max(1.0, ms(a.duration.TimeSpan));
      double cycle = a.autoReverse ? 2 * d : d;
      // Forever never finishes, Duration repeats cycles until that time has passed, and Count runs
      // that many cycles, so a count of zero ends on the first tick at From.
      double total = a.repeat.Type == RepeatBehaviorType::Forever ? kInfinity
                     : a.repeat.Type == RepeatBehaviorType::Duration ? ms(a.repeat.Duration)
                                                                      : cycle * std::max(0.0, a.repeat.Count);
      double local = t;
      bool finished = local >= total;
      if (finished) local = total;
      double inCycle = std::fmod(local, cycle);
      // Example: 1000 ms with no auto-reverse and a count of 2. At 2500 ms local is capped to 2000
      // and fmod gives 0; this line makes it 1000, so the value ends at To rather than jumping
      // back to From. With auto-reverse and a count of 1 the cycle is 2000, and the same step ends
      // at From.
      if (finished && inCycle == 0 && local > 0) inCycle = cycle;
      // The second half of an auto-reverse cycle runs backwards: 1500 of a 2000 cycle gives 0.5.
      double p = inCycle <= d ? inCycle / d : (cycle - inCycle) / d;
      e->setOpacity(r.from + (r.to - r.from) * std::clamp(p, 0.0, 1.0));
      if (finished) r.done = true;
      else any = true;
    }
    if (!any) {
      // Cleared so IsRunning reports false once the last animation ends. Completed is posted
      // rather than called, so its handlers run after this tick returns; with no children this
      // happens on the first tick.
      clockId_ = 0;
      std::weak_ptr<Object> weak = weak_from_this();
      postToUi([weak] {
        if (auto self = std::static_pointer_cast<StoryboardImpl>(weak.lock()))
          self->completed(IInspectable(take, self), IInspectable(nullptr));
      });
    }
    return any;
  }

  std::vector<Running> running_;
  int64_t clockId_ = 0;
  double start_ = -1;
};

}  // namespace detail

using detail::DoubleAnimationImpl;
using detail::StoryboardImpl;
using detail::TimelineImpl;

UI_DEFINE_IS_TYPE(Timeline, TimelineImpl)
UI_DEFINE_IS_TYPE(DoubleAnimation, DoubleAnimationImpl)
UI_DEFINE_IS_TYPE(Storyboard, StoryboardImpl)

namespace {
TimelineImpl* T(IInspectable const& h) { return detail::impl_of<TimelineImpl>(h); }
DoubleAnimationImpl* D(IInspectable const& h) { return detail::impl_of<DoubleAnimationImpl>(h); }
StoryboardImpl* SB(IInspectable const& h) { return detail::impl_of<StoryboardImpl>(h); }
}  // namespace

ui::Duration Timeline::Duration() const { return T(*this)->duration; }
void Timeline::Duration(ui::Duration const& v) const { T(*this)->duration = v; }
bool Timeline::AutoReverse() const { return T(*this)->autoReverse; }
void Timeline::AutoReverse(bool v) const { T(*this)->autoReverse = v; }
ui::RepeatBehavior Timeline::RepeatBehavior() const { return T(*this)->repeat; }
void Timeline::RepeatBehavior(ui::RepeatBehavior const& v) const { T(*this)->repeat = v; }

DoubleAnimation::DoubleAnimation() : DoubleAnimation(detail::take, std::make_shared<DoubleAnimationImpl>()) {}
std::optional<double> DoubleAnimation::From() const { return D(*this)->from; }
void DoubleAnimation::From(std::optional<double> v) const { D(*this)->from = v; }
std::optional<double> DoubleAnimation::To() const { return D(*this)->to; }
void DoubleAnimation::To(std::optional<double> v) const { D(*this)->to = v; }
bool DoubleAnimation::EnableDependentAnimation() const { return D(*this)->dependent; }
void DoubleAnimation::EnableDependentAnimation(bool v) const { D(*this)->dependent = v; }

// The collection reads and writes the storyboard's children directly, so its owner must be a
// StoryboardImpl.
uint32_t TimelineCollection::Size() const { return static_cast<uint32_t>(static_cast<StoryboardImpl*>(owner_.get())->children.size()); }
Timeline TimelineCollection::GetAt(uint32_t i) const {
  auto& c = static_cast<StoryboardImpl*>(owner_.get())->children;
  if (i >= c.size()) throw hresult_out_of_bounds();
  return Timeline(detail::take, c[i]);
}
void TimelineCollection::Append(Timeline const& t) const {
  // Only DoubleAnimation children are accepted.
  auto a = std::dynamic_pointer_cast<DoubleAnimationImpl>(t.get_shared());
  if (!a) throw hresult_invalid_argument(u"Only DoubleAnimation is supported in a storyboard.");
  static_cast<StoryboardImpl*>(owner_.get())->children.push_back(a);
}
void TimelineCollection::Clear() const { static_cast<StoryboardImpl*>(owner_.get())->children.clear(); }

Storyboard::Storyboard() : Storyboard(detail::take, std::make_shared<StoryboardImpl>()) {}
TimelineCollection Storyboard::Children() const { return TimelineCollection(get_shared()); }
void Storyboard::Begin() const { SB(*this)->begin(); }
void Storyboard::Stop() const { SB(*this)->stop(true); }
bool Storyboard::IsRunning() const { return SB(*this)->running(); }
event_token Storyboard::Completed(std::function<void(IInspectable const&, IInspectable const&)> const& h) const {
  return SB(*this)->completed.add(h);
}
void Storyboard::Completed(event_token const& t) const noexcept { SB(*this)->completed.remove(t); }
void Storyboard::SetTarget(Timeline const& timeline, DependencyObject const& target) {
  // Held as a weak reference, per the field's type.
  T(timeline)->target = target.get_shared();
}
void Storyboard::SetTargetProperty(Timeline const& timeline, hstring_view path) { T(timeline)->targetProperty = hstring(path); }

}  // namespace ui
