/*
 * Lays out a Grid: it turns row and column definitions into tracks, sizes them, measures the
 * children, and places the children in their cells. measureOverride works in ordered phases so
 * that each child is measured against sizes already settled. First, cells without star tracks grow
 * the Auto tracks; then Auto columns grow from cells in star rows; then star columns are resolved
 * and Auto rows grow; last come star rows. It saves the track sizes for arrangeOverride, which
 * rebuilds the tracks, restores the Auto sizes, resolves stars against the final size and rounds
 * the boundaries. The public part exposes definition collections, whose entries point back to
 * their grid through owner, and attached cell setters that invalidate the parent's layout.
 */
#include "ui/grid.h"

#include <algorithm>

#include "ui/detail/panel_impl.h"

namespace ui {

namespace detail {

namespace {

// Mirrors GridUnitType, except that a star definition is turned into Auto when its axis is
// unbounded.
enum class Kind { Pixel, Auto, Star };

// weight is used only by Star tracks; size is the track's current length and starts at min for
// Auto and Star tracks.
struct Track {
  Kind kind = Kind::Star;
  double weight = 1;
  double min = 0;
  double max = kInfinity;
  double size = 0;
};

// Tracks from definitions; none means one star track. Measured with an
// infinite length, star tracks size to content like Auto ones.
std::vector<Track> makeTracks(std::vector<std::shared_ptr<DefinitionImpl>> const& defs, bool starAsAuto) {
  std::vector<Track> t;
  if (defs.empty()) {
    // Without definitions the grid has one track of weight 1, so every child shares the whole
    // area.
    t.push_back({starAsAuto ? Kind::Auto : Kind::Star, 1, 0, kInfinity, 0});
    return t;
  }
  t.reserve(defs.size());
  for (auto const& d : defs) {
    Track tr;
    // min is never negative and max is at least min, so later clamps get valid bounds; for example
    // min 50 with max 20 gives max 50.
    tr.min = std::max(0.0, d->min);
    tr.max = std::max(tr.min, d->max);
    switch (d->length.GridUnitType) {
      case GridUnitType::Pixel:
        tr.kind = Kind::Pixel;
        tr.size = std::clamp(d->length.Value, tr.min, tr.max);
        break;
      case GridUnitType::Auto:
        tr.kind = Kind::Auto;
        tr.size = tr.min;
        break;
      case GridUnitType::Star:
        // With an unbounded axis, stars grow to fit content the way Auto tracks do; the weight is
        // still recorded but goes unused.
        tr.kind = starAsAuto ? Kind::Auto : Kind::Star;
        tr.weight = std::max(0.0, d->length.Value);
        tr.size = tr.min;
        break;
    }
    t.push_back(tr);
  }
  return t;
}

// Sums the track sizes plus the spacing between them; for example sizes 100 and 50 with spacing 8
// give 158. With autoIsInfinite set, any Auto track makes the span infinite, so the child is
// measured without a limit on that axis.
double spanLength(std::vector<Track> const& t, int start, int count, double spacing, bool autoIsInfinite) {
  double sum = 0;
  for (int i = start; i < start + count; ++i) {
    if (autoIsInfinite && t[i].kind == Kind::Auto) return kInfinity;
    sum += t[i].size;
  }
  return sum + spacing * (count - 1);
}

bool spanHas(std::vector<Track> const& t, int start, int count, Kind k) {
  for (int i = start; i < start + count; ++i)
    if (t[i].kind == k) return true;
  return false;
}

// Star tracks share what is left in proportion to their weights, within
// their minimum and maximum; "0*" gets its minimum.
void resolveStars(std::vector<Track>& t, double available) {
  std::vector<size_t> open;
  for (size_t i = 0; i < t.size(); ++i)
    if (t[i].kind == Kind::Star) open.push_back(i);
  double remaining = std::max(0.0, available);
  while (!open.empty()) {
    double total = 0;
    for (auto i : open) total += t[i].weight;
    // Weights that add up to zero, for example only "0*" tracks, leave every open track at its
    // min.
    if (total <= 0) {
      for (auto i : open) t[i].size = t[i].min;
      return;
    }
    double unit = remaining / total;
    std::vector<size_t> fixed;
    for (auto i : open)
      if (t[i].weight * unit < t[i].min) {
        t[i].size = t[i].min;
        fixed.push_back(i);
      }
    if (fixed.empty())
      for (auto i : open)
        if (t[i].weight * unit > t[i].max) {
          t[i].size = t[i].max;
          fixed.push_back(i);
        }
    if (fixed.empty()) {
      for (auto i : open) t[i].size = t[i].weight * unit;
      return;
    }
    for (auto i : fixed) {
      // remaining never drops below zero, so later units are never negative.
      remaining = std::max(0.0, remaining - t[i].size);
      open.erase(std::find(open.begin(), open.end(), i));
    }
  }
}

double nonStarLength(std::vector<Track> const& t) {
  double sum = 0;
  for (auto const& tr : t)
    if (tr.kind != Kind::Star) sum += tr.size;
  return sum;
}

struct Cell {
  UIElementImpl* child;
  int row, rowSpan, column, columnSpan;
};

// Clamps the stored indices into the grid and cuts spans off at the last track; for example with 3
// rows, row 5 becomes 2 and a span of 4 becomes 1. This relies on at least one row and one column,
// which makeTracks always provides.
Cell cellOf(UIElementImpl* c, int rows, int columns) {
  Cell cell{c, 0, 1, 0, 1};
  cell.row = std::clamp(c->gridRow, 0, rows - 1);
  cell.column = std::clamp(c->gridColumn, 0, columns - 1);
  cell.rowSpan = std::clamp(c->gridRowSpan, 1, rows - cell.row);
  cell.columnSpan = std::clamp(c->gridColumnSpan, 1, columns - cell.column);
  return cell;
}

// Grows Auto tracks to fit the children measured so far: single spans first,
// then wider spans, whose excess is shared by the Auto tracks they cross.
void growAuto(std::vector<Track>& t, std::vector<std::pair<Cell, double>> const& items, bool rows, double spacing) {
  auto start = [rows](Cell const& c) { return rows ? c.row : c.column; };
  auto span = [rows](Cell const& c) { return rows ? c.rowSpan : c.columnSpan; };
  std::vector<std::pair<Cell, double>> sorted(items.begin(), items.end());
  std::stable_sort(sorted.begin(), sorted.end(), [&](auto const& a, auto const& b) { return span(a.first) < span(b.first); });
  for (auto const& [cell, want] : sorted) {
    int s = start(cell), n = span(cell);
    if (n == 1) {
      Track& tr = t[s];
      if (tr.kind == Kind::Auto) tr.size = std::max(tr.size, std::min(want, tr.max));
      continue;
    }
    double excess = want - spanLength(t, s, n, spacing, false);
    if (excess <= 0) continue;
    std::vector<Track*> autos;
    for (int i = s; i < s + n; ++i)
      if (t[i].kind == Kind::Auto) autos.push_back(&t[i]);
    // A span with no Auto tracks is left as it is, even when the child wants more room.
    if (autos.empty()) continue;
    double share = excess / static_cast<double>(autos.size());
    for (auto* tr : autos) tr->size = std::min(tr->size + share, tr->max);
  }
}

// Track offsets and sizes with boundaries rounded, so that rounding never
// opens gaps or makes the tracks add up to more than the whole.
void placeTracks(std::vector<Track> const& t, double spacing, std::vector<double>& offsets, std::vector<double>& sizes) {
  offsets.resize(t.size());
  sizes.resize(t.size());
  double pos = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    double a = roundLayout(pos);
    double b = roundLayout(pos + t[i].size);
    offsets[i] = a;
    sizes[i] = b - a;
    pos += t[i].size + spacing;
  }
}

}  // namespace

// Clears the back pointers so that definitions outliving the grid can go into another grid;
// InsertAt rejects any definition that still has an owner.
GridImpl::~GridImpl() {
  for (auto& d : rows) d->owner = nullptr;
  for (auto& d : columns) d->owner = nullptr;
}

Size GridImpl::measureOverride(Size available) {
  Size inner = innerAvailable(available);
  bool infiniteW = std::isinf(inner.Width);
  bool infiniteH = std::isinf(inner.Height);
  // On an unbounded axis star tracks are measured as Auto, so they size to content.
  auto cols = makeTracks(columns, infiniteW);
  auto rws = makeTracks(rows, infiniteH);
  int nc = static_cast<int>(cols.size()), nr = static_cast<int>(rws.size());

  std::vector<Cell> g1, g2, g3, g4;
  for (auto const& c : children()) {
    // Collapsed children are measured at zero and kept out of every group, so they never affect
    // track sizes.
    if (c->isCollapsed()) {
      c->measure({0, 0});
      continue;
    }
    Cell cell = cellOf(c.get(), nr, nc);
    bool starU = spanHas(cols, cell.column, cell.columnSpan, Kind::Star);
    bool starV = spanHas(rws, cell.row, cell.rowSpan, Kind::Star);
    // g1 holds cells that cross no star track, g2 cells in star rows only, g3 cells in star
    // columns only, and g4 cells in both.
    if (!starU && !starV) g1.push_back(cell);
    else if (starV && !starU) g2.push_back(cell);
    else if (starU && !starV) g3.push_back(cell);
    else g4.push_back(cell);
  }

  // 1. Cells without star tracks size the Auto tracks.
  std::vector<std::pair<Cell, double>> wantW, wantH;
  for (auto const& cell : g1) {
    cell.child->measure({spanLength(cols, cell.column, cell.columnSpan, columnSpacing, true),
                         spanLength(rws, cell.row, cell.rowSpan, rowSpacing, true)});
    wantW.emplace_back(cell, cell.child->desiredSize().Width);
    wantH.emplace_back(cell, cell.child->desiredSize().Height);
  }
  growAuto(cols, wantW, false, columnSpacing);
  growAuto(rws, wantH, true, rowSpacing);

  // 2. Cells in star rows but not star columns size the Auto columns.
  wantW.clear();
  for (auto const& cell : g2) {
    // Star row heights are not known yet, so these children are first measured with unlimited
    // height and only their widths are used; they are measured again in phase 4.
    cell.child->measure({spanLength(cols, cell.column, cell.columnSpan, columnSpacing, true), kInfinity});
    wantW.emplace_back(cell, cell.child->desiredSize().Width);
  }
  growAuto(cols, wantW, false, columnSpacing);

  // 3. Star columns take what is left; cells in them size the Auto rows.
  resolveStars(cols, inner.Width - nonStarLength(cols) - columnSpacing * (nc - 1));
  wantH.clear();
  for (auto const& cell : g3) {
    cell.child->measure({spanLength(cols, cell.column, cell.columnSpan, columnSpacing, false),
                         spanLength(rws, cell.row, cell.rowSpan, rowSpacing, true)});
    wantH.emplace_back(cell, cell.child->desiredSize().Height);
  }
  growAuto(rws, wantH, true, rowSpacing);

  // 4. Star rows; then the cells that waited for them.
  resolveStars(rws, inner.Height - nonStarLength(rws) - rowSpacing * (nr - 1));
  // Second measure of the g2 children, now with settled star rows.
  for (auto const& cell : g2)
    cell.child->measure({spanLength(cols, cell.column, cell.columnSpan, columnSpacing, false),
                         spanLength(rws, cell.row, cell.rowSpan, rowSpacing, false)});
  for (auto const& cell : g4)
    cell.child->measure({spanLength(cols, cell.column, cell.columnSpan, columnSpacing, false),
                         spanLength(rws, cell.row, cell.rowSpan, rowSpacing, false)});

  // Kept so arrangeOverride knows whether stars were sized to content in this pass.
  columnsSizedToContent_ = infiniteW;
  rowsSizedToContent_ = infiniteH;
  measuredColumns_.assign(nc, 0);
  measuredRows_.assign(nr, 0);
  for (int i = 0; i < nc; ++i) measuredColumns_[i] = cols[i].size;
  for (int i = 0; i < nr; ++i) measuredRows_[i] = rws[i].size;

  // Desired size: fixed and Auto tracks as sized; a star track as much as
  // its widest single-span child wants.
  std::vector<double> starW(nc, 0), starH(nr, 0);
  // Only children that span a single star track count toward that track's desired size; wider
  // spans in star tracks add nothing. g1 children are skipped because they touch no star track.
  for (auto const& group : {&g3, &g4, &g2})
    for (auto const& cell : *group) {
      if (cell.columnSpan == 1 && cols[cell.column].kind == Kind::Star)
        starW[cell.column] = std::max(starW[cell.column], cell.child->desiredSize().Width);
      if (cell.rowSpan == 1 && rws[cell.row].kind == Kind::Star)
        starH[cell.row] = std::max(starH[cell.row], cell.child->desiredSize().Height);
    }
  double w = columnSpacing * (nc - 1), h = rowSpacing * (nr - 1);
  for (int i = 0; i < nc; ++i)
    w += cols[i].kind == Kind::Star ? std::clamp(starW[i], cols[i].min, cols[i].max) : cols[i].size;
  for (int i = 0; i < nr; ++i)
    h += rws[i].kind == Kind::Star ? std::clamp(starH[i], rws[i].min, rws[i].max) : rws[i].size;
  Size c = chrome();
  // chrome() is added on top of the track total.
  return {w + c.Width, h + c.Height};
}

Size GridImpl::arrangeOverride(Size finalSize) {
  Rect inner = innerRect(finalSize);
  // Rebuilt with stars kept as stars, since the final size is bounded.
  auto cols = makeTracks(columns, false);
  auto rws = makeTracks(rows, false);
  int nc = static_cast<int>(cols.size()), nr = static_cast<int>(rws.size());
  // Auto tracks get back their measured sizes, clamped. When stars were sized to content, their
  // measured size becomes their new min, so the arranged tracks are no smaller than their content.
  // The index bounds cover definitions that changed between the two passes.
  auto restore = [](std::vector<Track>& t, std::vector<double> const& measured, bool starsSizedToContent) {
    for (size_t i = 0; i < t.size() && i < measured.size(); ++i) {
      if (t[i].kind == Kind::Auto) t[i].size = std::clamp(measured[i], t[i].min, t[i].max);
      else if (t[i].kind == Kind::Star && starsSizedToContent) t[i].min = std::min(std::max(t[i].min, measured[i]), t[i].max);
    }
  };
  restore(cols, measuredColumns_, columnsSizedToContent_);
  restore(rws, measuredRows_, rowsSizedToContent_);
  resolveStars(cols, inner.Width - nonStarLength(cols) - columnSpacing * (nc - 1));
  resolveStars(rws, inner.Height - nonStarLength(rws) - rowSpacing * (nr - 1));

  std::vector<double> colOff, colSize, rowOff, rowSize;
  placeTracks(cols, columnSpacing, colOff, colSize);
  placeTracks(rws, rowSpacing, rowOff, rowSize);
  // Writes the arranged sizes back for ActualWidth and ActualHeight; the implicit track of a grid
  // without definitions is not stored anywhere.
  for (size_t i = 0; i < columns.size() && i < colSize.size(); ++i) columns[i]->actual = colSize[i];
  for (size_t i = 0; i < rows.size() && i < rowSize.size(); ++i) rows[i]->actual = rowSize[i];

  for (auto const& c : children()) {
    Cell cell = cellOf(c.get(), nr, nc);
    int lastC = cell.column + cell.columnSpan - 1, lastR = cell.row + cell.rowSpan - 1;
    double x = colOff[cell.column], y = rowOff[cell.row];
    // Measured from the first track's offset to the end of the last, so the spacing inside the
    // span is part of the child's slot.
    double w = colOff[lastC] + colSize[lastC] - x;
    double h = rowOff[lastR] + rowSize[lastR] - y;
    c->arrange({inner.X + x, inner.Y + y, std::max(0.0, w), std::max(0.0, h)});
  }
  return finalSize;
}

}  // namespace detail

using detail::DefinitionImpl;
using detail::GridImpl;
using detail::UIElementImpl;

UI_DEFINE_IS_TYPE(Grid, GridImpl)

bool RowDefinition::is_type(detail::Object const* o) noexcept {
  auto* d = dynamic_cast<DefinitionImpl const*>(o);
  return d && d->isRow;
}
bool ColumnDefinition::is_type(detail::Object const* o) noexcept {
  auto* d = dynamic_cast<DefinitionImpl const*>(o);
  return d && !d->isRow;
}

namespace {
DefinitionImpl* D(IInspectable const& h) { return detail::impl_of<DefinitionImpl>(h); }
GridImpl* G(IInspectable const& h) { return detail::impl_of<GridImpl>(h); }
UIElementImpl* E(IInspectable const& h) { return detail::impl_of<UIElementImpl>(h); }
}  // namespace

RowDefinition::RowDefinition() : RowDefinition(detail::take, std::make_shared<DefinitionImpl>(true)) {}
GridLength RowDefinition::Height() const { return D(*this)->length; }
void RowDefinition::Height(GridLength const& v) const {
  D(*this)->length = v;
  D(*this)->changed();
}
double RowDefinition::MinHeight() const { return D(*this)->min; }
void RowDefinition::MinHeight(double v) const {
  D(*this)->min = v;
  D(*this)->changed();
}
double RowDefinition::MaxHeight() const { return D(*this)->max; }
void RowDefinition::MaxHeight(double v) const {
  D(*this)->max = v;
  D(*this)->changed();
}
double RowDefinition::ActualHeight() const { return D(*this)->actual; }

ColumnDefinition::ColumnDefinition() : ColumnDefinition(detail::take, std::make_shared<DefinitionImpl>(false)) {}
GridLength ColumnDefinition::Width() const { return D(*this)->length; }
void ColumnDefinition::Width(GridLength const& v) const {
  D(*this)->length = v;
  D(*this)->changed();
}
double ColumnDefinition::MinWidth() const { return D(*this)->min; }
void ColumnDefinition::MinWidth(double v) const {
  D(*this)->min = v;
  D(*this)->changed();
}
double ColumnDefinition::MaxWidth() const { return D(*this)->max; }
void ColumnDefinition::MaxWidth(double v) const {
  D(*this)->max = v;
  D(*this)->changed();
}
double ColumnDefinition::ActualWidth() const { return D(*this)->actual; }

namespace {
// The grid_ pointer must hold a GridImpl; the cast is not checked.
std::vector<std::shared_ptr<DefinitionImpl>>& defsOf(std::shared_ptr<detail::Object> const& g, bool rows) {
  auto* grid = static_cast<GridImpl*>(g.get());
  return rows ? grid->rows : grid->columns;
}
}  // namespace

template <class Def>
uint32_t DefinitionCollection<Def>::Size() const {
  return static_cast<uint32_t>(defsOf(grid_, rows_).size());
}
template <class Def>
Def DefinitionCollection<Def>::GetAt(uint32_t index) const {
  auto& defs = defsOf(grid_, rows_);
  if (index >= defs.size()) throw hresult_out_of_bounds();
  return Def(detail::take, defs[index]);
}
template <class Def>
void DefinitionCollection<Def>::InsertAt(uint32_t index, Def const& d) const {
  auto& defs = defsOf(grid_, rows_);
  // An index equal to the size is allowed and appends.
  if (index > defs.size()) throw hresult_out_of_bounds();
  auto impl = std::static_pointer_cast<DefinitionImpl>(d.get_shared());
  if (!impl) throw hresult_invalid_argument();
  // A definition that already has an owner is rejected, even when that owner is this same grid.
  if (impl->owner) throw hresult_error(hresults::E_ELEMENT_HAS_PARENT_, u"Element is already the child of another element.");
  impl->owner = static_cast<GridImpl*>(grid_.get());
  defs.insert(defs.begin() + index, impl);
  impl->changed();
}
template <class Def>
void DefinitionCollection<Def>::Append(Def const& d) const {
  InsertAt(Size(), d);
}
template <class Def>
void DefinitionCollection<Def>::RemoveAt(uint32_t index) const {
  auto& defs = defsOf(grid_, rows_);
  if (index >= defs.size()) throw hresult_out_of_bounds();
  // The owner is cleared first, so the removed definition can be inserted again later.
  defs[index]->owner = nullptr;
  defs.erase(defs.begin() + index);
  static_cast<GridImpl*>(grid_.get())->invalidateMeasure();
}
template <class Def>
void DefinitionCollection<Def>::Clear() const {
  auto& defs = defsOf(grid_, rows_);
  for (auto& d : defs) d->owner = nullptr;
  defs.clear();
  static_cast<GridImpl*>(grid_.get())->invalidateMeasure();
}

// The template bodies live in this file, so both uses are instantiated here.
template class DefinitionCollection<RowDefinition>;
template class DefinitionCollection<ColumnDefinition>;

Grid::Grid() : Grid(detail::take, std::make_shared<GridImpl>()) {}
// The collection is a view onto the grid's own vectors and holds a shared reference to the grid.
RowDefinitionCollection Grid::RowDefinitions() const { return RowDefinitionCollection(get_shared(), true); }
ColumnDefinitionCollection Grid::ColumnDefinitions() const { return ColumnDefinitionCollection(get_shared(), false); }
double Grid::RowSpacing() const { return G(*this)->rowSpacing; }
void Grid::RowSpacing(double v) const {
  // Stores the value and always invalidates measure, with no check for an unchanged value.
  G(*this)->rowSpacing = v;
  G(*this)->invalidateMeasure();
}
double Grid::ColumnSpacing() const { return G(*this)->columnSpacing; }
void Grid::ColumnSpacing(double v) const {
  G(*this)->columnSpacing = v;
  G(*this)->invalidateMeasure();
}
ui::Thickness Grid::Padding() const { return G(*this)->padding; }
void Grid::Padding(ui::Thickness const& v) const { G(*this)->setPadding(v); }
Brush Grid::BorderBrush() const { return G(*this)->borderBrush; }
void Grid::BorderBrush(Brush const& v) const { G(*this)->setBorderBrush(v); }
ui::Thickness Grid::BorderThickness() const { return G(*this)->borderThickness; }
void Grid::BorderThickness(ui::Thickness const& v) const { G(*this)->setBorderThickness(v); }
ui::CornerRadius Grid::CornerRadius() const { return G(*this)->cornerRadius; }
void Grid::CornerRadius(ui::CornerRadius const& v) const { G(*this)->setCornerRadius(v); }

namespace {
// The member pointer picks which cell field to write. The parent is invalidated because a child's
// cell changes the parent's layout; an element without a parent invalidates itself instead.
void setCell(FrameworkElement const& e, int UIElementImpl::*field, int32_t v) {
  auto* impl = E(e);
  if (impl->*field == v) return;
  impl->*field = v;
  if (auto* p = impl->parent()) p->invalidateMeasure();
  else impl->invalidateMeasure();
}
}  // namespace

// Only the lower bounds are applied here (row and column at least 0, spans at least 1); cellOf
// cuts the values to the track count at layout time.
void Grid::SetRow(FrameworkElement const& e, int32_t v) { setCell(e, &UIElementImpl::gridRow, std::max(0, v)); }
// Returns the stored value, which may be larger than the current number of tracks.
int32_t Grid::GetRow(FrameworkElement const& e) { return E(e)->gridRow; }
void Grid::SetColumn(FrameworkElement const& e, int32_t v) { setCell(e, &UIElementImpl::gridColumn, std::max(0, v)); }
int32_t Grid::GetColumn(FrameworkElement const& e) { return E(e)->gridColumn; }
void Grid::SetRowSpan(FrameworkElement const& e, int32_t v) { setCell(e, &UIElementImpl::gridRowSpan, std::max(1, v)); }
int32_t Grid::GetRowSpan(FrameworkElement const& e) { return E(e)->gridRowSpan; }
void Grid::SetColumnSpan(FrameworkElement const& e, int32_t v) {
  setCell(e, &UIElementImpl::gridColumnSpan, std::max(1, v));
}
int32_t Grid::GetColumnSpan(FrameworkElement const& e) { return E(e)->gridColumnSpan; }

}  // namespace ui
