#pragma once
// The objects behind Grid, StackPanel and Canvas.
#include <vector>

#include "ui/detail/chrome.h"
#include "ui/grid.h"

namespace ui::detail {

class PanelImpl : public ChromeImpl {};

class DefinitionImpl : public DependencyObjectImpl {
 public:
  explicit DefinitionImpl(bool row) : isRow(row) {}
  std::string_view typeName() const noexcept override { return isRow ? "RowDefinition" : "ColumnDefinition"; }
  bool isRow;
  GridLength length{1, GridUnitType::Star};
  double min = 0;
  double max = kInfinity;
  double actual = 0;
  UIElementImpl* owner = nullptr;
  void changed() {
    if (owner) owner->invalidateMeasure();
  }
};

class GridImpl : public PanelImpl {
 public:
  std::string_view typeName() const noexcept override { return "Grid"; }
  std::vector<std::shared_ptr<DefinitionImpl>> rows;
  std::vector<std::shared_ptr<DefinitionImpl>> columns;
  double rowSpacing = 0;
  double columnSpacing = 0;
  ~GridImpl() override;

  Size measureOverride(Size available) override;
  Size arrangeOverride(Size finalSize) override;

 private:
  // Sizes of Auto tracks found by the last measure, used by arrange.
  std::vector<double> measuredRows_;
  std::vector<double> measuredColumns_;
  // Star tracks measured with unlimited room size to content; arrange then
  // keeps them at least that large, so content is not cut.
  bool rowsSizedToContent_ = false;
  bool columnsSizedToContent_ = false;
};

class StackPanelImpl : public PanelImpl {
 public:
  std::string_view typeName() const noexcept override { return "StackPanel"; }
  Orientation orientation = Orientation::Vertical;
  double spacing = 0;
  Size measureOverride(Size available) override;
  Size arrangeOverride(Size finalSize) override;
};

class CanvasImpl : public PanelImpl {
 public:
  std::string_view typeName() const noexcept override { return "Canvas"; }
  Size measureOverride(Size available) override;
  Size arrangeOverride(Size finalSize) override;
};

}  // namespace ui::detail
