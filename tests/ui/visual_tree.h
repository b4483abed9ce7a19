#pragma once
// Walking a page's element tree in tests, as the tests find what a window shows.
#include <functional>
#include <vector>

#include "ui/ui.h"

namespace uitest {

// Every element below `element` (itself included), depth first.
inline std::vector<ui::DependencyObject> descendants(ui::DependencyObject const& element) {
  std::vector<ui::DependencyObject> out;
  std::function<void(ui::DependencyObject const&)> walk = [&](ui::DependencyObject const& d) {
    if (!d) return;
    out.push_back(d);
    for (int i = 0; i < ui::VisualTreeHelper::GetChildrenCount(d); ++i) walk(ui::VisualTreeHelper::GetChild(d, i));
  };
  walk(element);
  return out;
}

}  // namespace uitest
