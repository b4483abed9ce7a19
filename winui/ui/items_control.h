#pragma once
// ItemsControl and its Items: a collection of any objects (elements, or
// boxed values shown as text) that the control shows through item
// containers.
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include "ui/control.h"

namespace ui {

namespace detail {
// What holds an item collection (lists, combo boxes).
class ItemsOwner {
 public:
  virtual ~ItemsOwner() = default;
  virtual size_t size() const noexcept = 0;
  virtual IInspectable itemAt(size_t i) const = 0;
  virtual void insertItem(size_t i, IInspectable const& item) = 0;
  virtual void removeItem(size_t i) = 0;
  virtual void setItem(size_t i, IInspectable const& item) = 0;
  virtual void clearItems() = 0;
  virtual int indexOfItem(IInspectable const& item) const noexcept = 0;
};
}  // namespace detail

// Items as the program adds them; changes go straight to the owning control.
class ItemCollection {
 public:
  explicit ItemCollection(std::shared_ptr<detail::Object> owner) : owner_(std::move(owner)) {}

  uint32_t Size() const;
  IInspectable GetAt(uint32_t index) const;
  void SetAt(uint32_t index, IInspectable const& item) const;
  void Append(IInspectable const& item) const;
  void InsertAt(uint32_t index, IInspectable const& item) const;
  void RemoveAt(uint32_t index) const;
  void RemoveAtEnd() const;
  void Clear() const;
  bool IndexOf(IInspectable const& item, uint32_t& index) const;

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = IInspectable;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = IInspectable;
    iterator(ItemCollection const* c, uint32_t i) : c_(c), i_(i) {}
    IInspectable operator*() const { return c_->GetAt(i_); }
    iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(iterator const& o) const { return i_ == o.i_; }

   private:
    ItemCollection const* c_;
    uint32_t i_;
  };
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, Size()}; }

 private:
  std::shared_ptr<detail::Object> owner_;
};

// A read-only snapshot-free view of a list of items (SelectedItems, AddedItems).
class ItemVectorView {
 public:
  ItemVectorView() = default;
  explicit ItemVectorView(std::shared_ptr<std::vector<IInspectable> const> items) : items_(std::move(items)) {}
  uint32_t Size() const { return items_ ? static_cast<uint32_t>(items_->size()) : 0; }
  IInspectable GetAt(uint32_t index) const;
  bool IndexOf(IInspectable const& item, uint32_t& index) const;
  std::vector<IInspectable>::const_iterator begin() const;
  std::vector<IInspectable>::const_iterator end() const;

 private:
  std::shared_ptr<std::vector<IInspectable> const> items_;
};

class ItemsControl : public Control {
  UI_HANDLE(ItemsControl, Control)
  ItemCollection Items() const;
  // The container that shows an item; empty while the item is out of view
  // and has no container of its own.
  DependencyObject ContainerFromItem(IInspectable const& item) const;
  DependencyObject ContainerFromIndex(int32_t index) const;
  int32_t IndexFromContainer(DependencyObject const& container) const;
  IInspectable ItemFromContainer(DependencyObject const& container) const;
};

}  // namespace ui
