#pragma once
// The objects behind ListView and GridView and their item containers.
//
// Virtualisation: every item has an entry; only the containers of the lines
// in view and about one viewport around them are children of the list (laid
// out, with widgets). Lines not measured yet count with the average height of
// the measured ones, so the scroll extent is an estimate that becomes exact
// as lines are seen. Realised containers sit on a surface widget that
// scrolling moves, as in ScrollViewer.
#include <QObject>
#include <limits>
#include <vector>

#include "ui/detail/control_impl.h"
#include "ui/list_view_base.h"

class QScrollBar;

namespace ui::detail {

class ListViewBaseImpl;

class SelectorItemImpl : public ContentControlImpl {
 public:
  explicit SelectorItemImpl(bool gridItem);
  std::string_view typeName() const noexcept override { return grid ? "GridViewItem" : "ListViewItem"; }
  bool focusable() const noexcept override { return true; }

  bool grid;
  bool selected = false;
  // The list showing this container; null while it is in none.
  ListViewBaseImpl* owner = nullptr;

  void setSelected(bool v);
  void mousePress(QMouseEvent* e) override;
  void mouseRelease(QMouseEvent* e) override;
  void mouseMove(QMouseEvent* e) override;
  void keyPress(QKeyEvent* e) override;
  void paint(QPainter& p) override;
  bool itemDragData(DataPackage const& data) override;
};

class ListViewBaseImpl : public ControlImpl, public ItemsOwner {
 public:
  explicit ListViewBaseImpl(bool grid);
  ~ListViewBaseImpl() override;
  std::string_view typeName() const noexcept override { return grid_ ? "GridView" : "ListView"; }

  // ---- items
  struct Entry {
    IInspectable item;
    std::shared_ptr<SelectorItemImpl> container;
    double extent = kAuto;  // measured line extent (lists); unknown until seen
    bool selected = false;
    bool realized = false;
  };
  size_t size() const noexcept override { return entries_.size(); }
  IInspectable itemAt(size_t i) const override;
  void insertItem(size_t i, IInspectable const& item) override;
  void removeItem(size_t i) override;
  void setItem(size_t i, IInspectable const& item) override;
  void clearItems() override;
  int indexOfItem(IInspectable const& item) const noexcept override;
  int indexOfContainer(UIElementImpl const* c) const noexcept;
  std::shared_ptr<SelectorItemImpl> containerAt(size_t i) const;

  // ---- selection
  ListViewSelectionMode mode = ListViewSelectionMode::Single;
  bool itemClickEnabled = false;
  bool canDragItems = false;
  int32_t maxPerLine = 0;
  Event<IInspectable const&, SelectionChangedEventArgs const&> selectionChanged;
  Event<IInspectable const&, ItemClickEventArgs const&> itemClick;
  Event<ListViewBase const&, ContainerContentChangingEventArgs const&> containerContentChanging;
  Event<IInspectable const&, DragItemsStartingEventArgs const&> dragItemsStarting;
  // A drag from the container at `c`; false when the list is no drag source.
  bool startItemDrag(SelectorItemImpl* c, DataPackage const& data);
  ItemVectorView selectedItems() const { return ItemVectorView(selectedOrder_); }
  int selectedIndex() const noexcept;
  void selectOnly(int index);
  void setSelected(size_t index, bool on);
  void selectRange(int from, int to);
  void selectAll();
  void setMode(ListViewSelectionMode m);

  // ---- input from containers
  void itemPressed(SelectorItemImpl* c);
  void itemTapped(SelectorItemImpl* c, Qt::KeyboardModifiers mods);
  bool itemKey(SelectorItemImpl* c, QKeyEvent* e);

  // ---- scrolling and layout
  double offset() const noexcept { return offset_; }
  double scrollable() const noexcept { return std::max(0.0, extent_ - viewport_.Height); }
  void scrollTo(double y);
  void scrollIntoView(size_t index);
  QWidget* childHost() const noexcept override;
  Point childOrigin() const noexcept override { return {inner_.X, inner_.Y - offset_}; }
  // A list that grows to hold all its rows (no height of its own) inside a
  // scroll viewer is virtualised by that viewer's view: only the rows near it
  // get containers and widgets.
  ViewArea childViewArea(Point posInHost, ViewArea const& view) const override;
  Size measureOverride(Size available) override;
  Size arrangeOverride(Size finalSize) override;
  void wheel(QWheelEvent* e) override;
  void paint(QPainter& p) override;
  size_t realizedCount() const noexcept;

 private:
  struct Change {
    std::vector<IInspectable> removed, added;
  };
  void commit(Change& c);
  void retire(std::vector<Entry>&& rows);
  void retireSlice();
  void layoutItems(double width, double height);
  void realize(size_t i);
  void unrealize(size_t i);
  size_t perLine() const noexcept { return grid_ ? columns_ : 1; }
  size_t lineCount() const noexcept { return (entries_.size() + perLine() - 1) / perLine(); }
  double lineExtent(size_t line) const noexcept;
  double lineTop(size_t line) const noexcept;
  double estimate() const noexcept;
  void placeBar();
  void applyPendingScroll(double height);
  double pendingOffset(double height) const noexcept;
  bool pendingMoves(double height) const noexcept;
  void moveFocus(int index, Qt::KeyboardModifiers mods);
  void bringIntoOuterView(size_t index);

  bool grid_;
  std::vector<Entry> entries_;
  std::shared_ptr<std::vector<IInspectable>> selectedOrder_ = std::make_shared<std::vector<IInspectable>>();
  int anchor_ = -1;
  double offset_ = 0;
  bool pinnedToEnd_ = false;
  // The row a ScrollIntoView asked for, until a layout pass has met it.
  long pendingScroll_ = -1;
  double extent_ = 0;
  Size viewport_{};
  Rect inner_{};
  size_t firstLine_ = 0, lastLine_ = 0;
  double firstTop_ = 0, lastBottom_ = 0;
  // The last measure gave no height: the list is as tall as its rows.
  bool grows_ = false;
  // Where an enclosing scroll viewer wants rows, in the list's own
  // coordinates (NaN: everywhere), and the band the last layout realised.
  mutable double wantLo_ = std::numeric_limits<double>::quiet_NaN(), wantHi_ = std::numeric_limits<double>::quiet_NaN();
  double bandLo_ = std::numeric_limits<double>::quiet_NaN(), bandHi_ = std::numeric_limits<double>::quiet_NaN();
  size_t columns_ = 1;
  Size cell_{};
  double knownSum_ = 0;
  size_t knownCount_ = 0;
  double maxWidth_ = 0;
  QObject context_;
  QWidget* surface_ = nullptr;
  QScrollBar* bar_ = nullptr;
  bool syncing_ = false;
  std::vector<std::vector<Entry>> retired_;
  bool retiring_ = false;
};

}  // namespace ui::detail
