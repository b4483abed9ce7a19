/*
 * UIElementCollection is a view of its owner element's children. Each call reaches the owner
 * through owner_ cast to UIElementImpl, checks the index, and then changes the list through
 * insertChild, removeChildAt or clearChildren. Panel hands out such a collection over itself, and
 * keeps its background in ChromeImpl.
 */
#include "ui/panel.h"

#include "ui/detail/panel_impl.h"

namespace ui {

using detail::ChromeImpl;
using detail::UIElementImpl;

UI_DEFINE_IS_TYPE(Panel, detail::PanelImpl)

namespace {
// A static cast: the collection's owner must be a UIElementImpl.
UIElementImpl* owner(std::shared_ptr<detail::Object> const& o) { return static_cast<UIElementImpl*>(o.get()); }
// Empty handles are rejected before any change is made.
std::shared_ptr<UIElementImpl> elementOf(UIElement const& e) {
  if (!e) throw hresult_invalid_argument();
  return std::static_pointer_cast<UIElementImpl>(e.get_shared());
}
// allowEnd lets InsertAt use index == size, which appends. With 3 children, InsertAt(3) works,
// while GetAt(3) throws out of bounds.
void checkIndex(UIElementImpl* o, uint32_t index, bool allowEnd) {
  auto n = o->children().size();
  if (index > n || (!allowEnd && index == n)) throw hresult_out_of_bounds();
}
}  // namespace

uint32_t UIElementCollection::Size() const { return static_cast<uint32_t>(owner(owner_)->children().size()); }

UIElement UIElementCollection::GetAt(uint32_t index) const {
  checkIndex(owner(owner_), index, false);
  return UIElement(detail::take, owner(owner_)->children()[index]);
}

// The index and the element are both checked before anything is removed, so bad input leaves the
// children unchanged.
void UIElementCollection::SetAt(uint32_t index, UIElement const& element) const {
  checkIndex(owner(owner_), index, false);
  auto e = elementOf(element);
  owner(owner_)->removeChildAt(index);
  owner(owner_)->insertChild(index, e);
}

void UIElementCollection::Append(UIElement const& element) const {
  owner(owner_)->insertChild(owner(owner_)->children().size(), elementOf(element));
}

void UIElementCollection::InsertAt(uint32_t index, UIElement const& element) const {
  checkIndex(owner(owner_), index, true);
  owner(owner_)->insertChild(index, elementOf(element));
}

void UIElementCollection::RemoveAt(uint32_t index) const {
  checkIndex(owner(owner_), index, false);
  owner(owner_)->removeChildAt(index);
}

// On an empty collection this throws instead of removing anything.
void UIElementCollection::RemoveAtEnd() const {
  auto n = owner(owner_)->children().size();
  if (n == 0) throw hresult_out_of_bounds();
  owner(owner_)->removeChildAt(n - 1);
}

void UIElementCollection::Clear() const { owner(owner_)->clearChildren(); }

// A negative result means the element is not a child; index is then left as it was.
bool UIElementCollection::IndexOf(UIElement const& element, uint32_t& index) const {
  int i = owner(owner_)->indexOfChild(static_cast<UIElementImpl*>(element.get_impl()));
  if (i < 0) return false;
  index = static_cast<uint32_t>(i);
  return true;
}

// The collection shares ownership of this panel's object, so it stays usable while it is held.
UIElementCollection Panel::Children() const { return UIElementCollection(get_shared()); }
// Writes go through setBackground rather than assigning the field directly.
Brush Panel::Background() const { return detail::impl_of<ChromeImpl>(*this)->background; }
void Panel::Background(Brush const& v) const { detail::impl_of<ChromeImpl>(*this)->setBackground(v); }

}  // namespace ui
