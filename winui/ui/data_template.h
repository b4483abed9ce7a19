#pragma once
// DataTemplate: markup kept as text and turned into a new element tree each
// time LoadContent is called; a content control shows it instead of its
// content while it is set as ContentTemplate.
#include "ui/object.h"

namespace ui {

class DataTemplate : public DependencyObject {
  UI_HANDLE(DataTemplate, DependencyObject)
  // The markup of the template's one element, with its namespaces declared.
  explicit DataTemplate(hstring_view elementXaml);
  DependencyObject LoadContent() const;
};

}  // namespace ui
