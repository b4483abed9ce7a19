/*
 * Declares the grid panel and its row and column definitions as handle types. Their setters are
 * const member functions, so a const handle can still change the object behind it. The grid gives
 * out its definitions through DefinitionCollection, one template serving both rows and columns. A
 * child's place in the grid is set with static Set and Get pairs that take the child element
 * itself rather than the grid.
 */
#pragma once
// Grid: rows and columns of pixel, Auto and star sizes with spacing and
// spans, laid out with WinUI's rules. Definitions may change at run time.
#include "ui/panel.h"

namespace ui {

class RowDefinition : public DependencyObject {
  UI_HANDLE(RowDefinition, DependencyObject)
  RowDefinition();
  GridLength Height() const;
  void Height(GridLength const& v) const;
  double MinHeight() const;
  void MinHeight(double v) const;
  double MaxHeight() const;
  void MaxHeight(double v) const;
  // ActualHeight has a getter only, unlike Height, MinHeight and MaxHeight.
  double ActualHeight() const;
};

class ColumnDefinition : public DependencyObject {
  UI_HANDLE(ColumnDefinition, DependencyObject)
  ColumnDefinition();
  GridLength Width() const;
  void Width(GridLength const& v) const;
  double MinWidth() const;
  void MinWidth(double v) const;
  double MaxWidth() const;
  void MaxWidth(double v) const;
  double ActualWidth() const;
};

// Holds no definitions of its own: only the grid's object and a flag, fixed at construction, that
// tells a row collection from a column one.
template <class Def>
class DefinitionCollection {
 public:
  DefinitionCollection(std::shared_ptr<detail::Object> grid, bool rows) : grid_(std::move(grid)), rows_(rows) {}
  uint32_t Size() const;
  Def GetAt(uint32_t index) const;
  void Append(Def const& d) const;
  void InsertAt(uint32_t index, Def const& d) const;
  void RemoveAt(uint32_t index) const;
  void Clear() const;

 private:
  // Shared ownership: a collection kept after its Grid handle is gone keeps the grid's object
  // alive.
  std::shared_ptr<detail::Object> grid_;
  bool rows_;
};

using RowDefinitionCollection = DefinitionCollection<RowDefinition>;
using ColumnDefinitionCollection = DefinitionCollection<ColumnDefinition>;

class Grid : public Panel {
  UI_HANDLE(Grid, Panel)
  Grid();
  RowDefinitionCollection RowDefinitions() const;
  ColumnDefinitionCollection ColumnDefinitions() const;
  double RowSpacing() const;
  void RowSpacing(double v) const;
  double ColumnSpacing() const;
  void ColumnSpacing(double v) const;
  ui::Thickness Padding() const;
  void Padding(ui::Thickness const& v) const;
  Brush BorderBrush() const;
  void BorderBrush(Brush const& v) const;
  ui::Thickness BorderThickness() const;
  void BorderThickness(ui::Thickness const& v) const;
  ui::CornerRadius CornerRadius() const;
  void CornerRadius(ui::CornerRadius const& v) const;

  static void SetRow(FrameworkElement const& e, int32_t v);
  static int32_t GetRow(FrameworkElement const& e);
  static void SetColumn(FrameworkElement const& e, int32_t v);
  static int32_t GetColumn(FrameworkElement const& e);
  static void SetRowSpan(FrameworkElement const& e, int32_t v);
  static int32_t GetRowSpan(FrameworkElement const& e);
  static void SetColumnSpan(FrameworkElement const& e, int32_t v);
  static int32_t GetColumnSpan(FrameworkElement const& e);
};

}  // namespace ui
