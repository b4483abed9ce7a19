/*
 * Keeps a template's markup as a string and parses it with XamlReader on every LoadContent call,
 * so each call yields a separate new tree. The parsed root must convert to a DependencyObject.
 */
#include "ui/data_template.h"

#include "ui/xaml_reader.h"

namespace ui {

namespace detail {

class DataTemplateImpl : public DependencyObjectImpl {
 public:
  std::string_view typeName() const noexcept override { return "DataTemplate"; }
  hstring xaml;
};

}  // namespace detail

UI_DEFINE_IS_TYPE(DataTemplate, detail::DataTemplateImpl)

DataTemplate::DataTemplate(hstring_view elementXaml) : DataTemplate(detail::take, std::make_shared<detail::DataTemplateImpl>()) {
  detail::impl_of<detail::DataTemplateImpl>(*this)->xaml = hstring(elementXaml);
}

DependencyObject DataTemplate::LoadContent() const {
  return XamlReader::Load(detail::impl_of<detail::DataTemplateImpl>(*this)->xaml).as<DependencyObject>();
}

}  // namespace ui
