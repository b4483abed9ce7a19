/*
 * Answers tree queries by casting the handle's impl to UIElementImpl and reading its children list
 * and parent pointer; any other object fails with E_INVALIDARG.
 */
#include "ui/visual_tree_helper.h"

#include "ui/detail/element.h"

namespace ui {

namespace {
detail::UIElementImpl* E(DependencyObject const& d) {
  auto* e = dynamic_cast<detail::UIElementImpl*>(d.get_impl());
  if (!e) throw hresult_invalid_argument();
  return e;
}
}  // namespace

int32_t VisualTreeHelper::GetChildrenCount(DependencyObject const& reference) {
  return static_cast<int32_t>(E(reference)->children().size());
}

DependencyObject VisualTreeHelper::GetChild(DependencyObject const& reference, int32_t index) {
  auto const& kids = E(reference)->children();
  // The valid range is [0, count): with 3 children, -1 and 3 both throw out-of-bounds.
  if (index < 0 || static_cast<size_t>(index) >= kids.size()) throw hresult_out_of_bounds();
  return DependencyObject(detail::take, kids[static_cast<size_t>(index)]);
}

DependencyObject VisualTreeHelper::GetParent(DependencyObject const& reference) {
  auto* p = E(reference)->parent();
  // An element without a parent gives an empty handle instead of throwing.
  return p ? DependencyObject(detail::take, p->shared_from_this()) : DependencyObject(nullptr);
}

}  // namespace ui
