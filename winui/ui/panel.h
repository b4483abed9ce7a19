/*
 * UIElementCollection holds a shared reference to the element whose children it exposes and offers
 * indexed access to them plus a forward iterator. Panel gives out that collection through Children
 * and keeps a Background brush.
 */
#pragma once
// Panel: the base of Grid, StackPanel and Canvas, with its Children
// collection and background.
#include <iterator>

#include "ui/brush.h"
#include "ui/framework_element.h"

namespace ui {

class UIElementCollection {
 public:
  explicit UIElementCollection(std::shared_ptr<detail::Object> owner) : owner_(std::move(owner)) {}

  uint32_t Size() const;
  UIElement GetAt(uint32_t index) const;
  void SetAt(uint32_t index, UIElement const& element) const;
  void Append(UIElement const& element) const;
  void InsertAt(uint32_t index, UIElement const& element) const;
  void RemoveAt(uint32_t index) const;
  void RemoveAtEnd() const;
  void Clear() const;
  bool IndexOf(UIElement const& element, uint32_t& index) const;

  // Each dereference calls GetAt, so it yields a fresh handle and checks the bounds. Iterators
  // compare by index only, and end() takes Size() at the moment it is called, so removing children
  // during a loop makes dereferencing throw out of bounds.
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = UIElement;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = UIElement;
    // c_ is a raw pointer, so the collection must outlive its iterators.
    iterator(UIElementCollection const* c, uint32_t i) : c_(c), i_(i) {}
    UIElement operator*() const { return c_->GetAt(i_); }
    iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(iterator const& o) const { return i_ == o.i_; }

   private:
    UIElementCollection const* c_;
    uint32_t i_;
  };
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, Size()}; }

 private:
  std::shared_ptr<detail::Object> owner_;
};

class Panel : public FrameworkElement {
  UI_HANDLE(Panel, FrameworkElement)
  UIElementCollection Children() const;
  Brush Background() const;
  void Background(Brush const& v) const;
};

}  // namespace ui
