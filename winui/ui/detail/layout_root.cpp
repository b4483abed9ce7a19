#include "ui/detail/layout_root.h"

#include "ui/detail/frame_clock.h"
#include "ui/detail/window_impl.h"

namespace ui::detail {

LayoutRoot::LayoutRoot(QWidget* host, WindowImpl* window) : host_(host), window_(window) {}

LayoutRoot::~LayoutRoot() {
  if (content_) {
    content_->attachWidgets(nullptr);
    content_->setRoot(nullptr);
  }
}

void LayoutRoot::setContent(std::shared_ptr<UIElementImpl> content) {
  if (content_ == content) return;
  if (content && (content->parent() || (content->root() && content->root() != this)))
    throw hresult_error(hresults::E_ELEMENT_HAS_PARENT_, u"Element is already the child of another element.");
  if (content_) {
    content_->attachWidgets(nullptr);
    content_->setRoot(nullptr);
  }
  content_ = std::move(content);
  if (content_) {
    content_->attachWidgets(host_);
    content_->setRoot(this);
    content_->invalidateMeasure();
  }
  schedule();
}

void LayoutRoot::setActive(bool active) {
  active_ = active;
  if (active) schedule();
}

namespace {
// Roots whose pass an animation tick asked for; run when the tick ends.
std::vector<QPointer<LayoutRoot>>& tickPasses() {
  static std::vector<QPointer<LayoutRoot>> roots;
  return roots;
}
}  // namespace

void LayoutRoot::schedule() {
  if (scheduled_ || !active_) return;
  scheduled_ = true;
  if (frameClockTicking()) {
    // The frame's pass runs as soon as the tick ends, not one loop turn later.
    static bool const hooked = (setAfterFrameTick(&LayoutRoot::runTickPasses), true);
    (void)hooked;
    tickPasses().emplace_back(this);
    return;
  }
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (!scheduled_) return;
        scheduled_ = false;
        runScheduledPass();
      },
      Qt::QueuedConnection);
}

void LayoutRoot::runTickPasses() {
  auto roots = std::move(tickPasses());
  tickPasses().clear();
  for (auto& r : roots)
    if (r && r->scheduled_) {
      r->scheduled_ = false;
      r->runScheduledPass();
    }
}

void LayoutRoot::runPass() {
  if (!active_ || inPass_ || !content_) return;
  bool const first = passes_ == 0;
  passOnce();
  // The first pass comes before anything of the root is painted: what the
  // size handlers change (a banner that makes room above cards, say) goes
  // into the first picture instead of a second one.
  if (first) settle();
  postEvents();
}

void LayoutRoot::runScheduledPass() {
  if (!active_ || inPass_ || !content_) return;
  passOnce();
  // A pass of the event loop's own may raise the size changes at once too:
  // what their handlers change (cards that reflow around a card that grew)
  // is then painted with the change that caused it, not in a second picture.
  settle();
  postEvents();
}

void LayoutRoot::settle() {
  constexpr int kRounds = 4;
  for (int round = 0; round < kRounds && !sizeEvents_.empty(); ++round) {
    raiseSizeChanged();
    if (!scheduled_) break;
    scheduled_ = false;
    passOnce();
  }
}

void LayoutRoot::passOnce() {
  if (!active_ || inPass_ || !content_) return;
  inPass_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{inPass_};
  Size available = window_ ? window_->clientSize() : Size{double(host_->width()), double(host_->height())};
  content_->measure(available);
  Rect place = placement ? placement(content_->desiredSize(), available) : Rect{0, 0, available.Width, available.Height};
  content_->arrange(place);
  content_->applyWidgets(content_->offset(), 1.0, true, this);
  flushRepaints();
  if (afterPass) afterPass();
  ++passes_;
}

void LayoutRoot::queueSizeChanged(UIElementImpl* e, Size previous, Size next) {
  sizeEvents_.push_back({e->weak_from_this(), previous, next});
}

void LayoutRoot::queueRepaint(QWidget* w) {
  QWidget* parent = w->parentWidget();
  if (!parent) return w->update();
  QRect g = w->geometry();
  double area = double(g.width()) * g.height();
  auto areaOf = [](QRect const& r) { return double(r.width()) * r.height(); };
  size_t sameParent = 0;
  for (auto& r : repaints_) {
    if (r.parent != parent) continue;
    ++sameParent;
    QRect u = r.rect | g;
    // Joined while at most half of the joined rectangle is repainted for nothing;
    // past 16 rectangles of one parent everything joins.
    if (areaOf(u) <= 2 * (r.covered + area) || sameParent >= 16) {
      r.rect = u;
      r.covered += area;
      return;
    }
  }
  repaints_.push_back({parent, g, area});
}

void LayoutRoot::flushRepaints() {
  for (auto& r : repaints_)
    if (r.parent) r.parent->update(r.rect);
  repaints_.clear();
}

void LayoutRoot::queueLoaded(UIElementImpl* e) { loadedEvents_.push_back({e->weak_from_this(), passes_}); }

void LayoutRoot::postEvents() {
  if (eventsPosted_ || (sizeEvents_.empty() && loadedEvents_.empty())) return;
  eventsPosted_ = true;
  QMetaObject::invokeMethod(this, [this] { raiseEvents(); }, Qt::QueuedConnection);
}

void LayoutRoot::raiseSizeChanged() {
  auto sizes = std::move(sizeEvents_);
  sizeEvents_.clear();
  for (auto& s : sizes) {
    auto e = std::static_pointer_cast<UIElementImpl>(s.element.lock());
    if (!e || e->root() != this) continue;
    try {
      e->sizeChanged(e->handle(), SizeChangedEventArgs(e->handle(), s.previous, s.next));
    } catch (...) {
      reportUnhandled(std::current_exception());
    }
  }
}

void LayoutRoot::raiseEvents() {
  eventsPosted_ = false;
  raiseSizeChanged();
  // Loaded waits for the first pass after the element joined the tree.
  auto loads = std::move(loadedEvents_);
  loadedEvents_.clear();
  for (auto& l : loads) {
    if (l.queuedBeforePass >= passes_) {
      loadedEvents_.push_back(l);
      continue;
    }
    auto e = std::static_pointer_cast<UIElementImpl>(l.element.lock());
    if (!e || e->root() != this || e->loadedRaised) continue;
    e->loadedRaised = true;
    try {
      e->loaded(e->handle(), RoutedEventArgs(e->handle()));
    } catch (...) {
      reportUnhandled(std::current_exception());
    }
  }
}

}  // namespace ui::detail
