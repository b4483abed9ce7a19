#include "ui/detail/drag_routing.h"

#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QToolTip>
#include <QUrl>

#include "ui/detail/dispatch.h"
#include "ui/detail/element.h"

namespace ui::detail {

namespace {

struct DragState {
  std::weak_ptr<Object> target;  // the element the pointer is over, with AllowDrop
  // What the target's last DragEnter/DragOver accepted: a Drop starts from
  // it, as in WinUI, so a Drop handler need not set it again.
  DataPackageOperation accepted = DataPackageOperation::None;
  // The drag's data as read when it came over the target: one view for the
  // whole drag, as on the platform. Reading it anew at each move would ask
  // another program for it every time, and some answer nothing once they
  // have sent the drop.
  std::shared_ptr<DragData const> data;
  QMimeData const* dataOf = nullptr;
  QPoint pressAt;
  bool pressed = false;
  bool started = false;
  DragRunner runner;
};

DragState& st() {
  static DragState s;
  return s;
}

UIElementImpl* dropTarget(UIElementImpl& hit) {
  for (auto* e = &hit; e; e = e->parent()) {
    auto* x = e->extrasIfAny();
    if (x && x->allowDrop) return e->effectiveEnabled() ? e : nullptr;
  }
  return nullptr;
}

Qt::DropAction actionOf(DataPackageOperation op, Qt::DropActions possible) {
  auto v = static_cast<uint32_t>(op);
  if ((v & 2) && (possible & Qt::MoveAction)) return Qt::MoveAction;
  if ((v & 1) && (possible & Qt::CopyAction)) return Qt::CopyAction;
  if ((v & 4) && (possible & Qt::LinkAction)) return Qt::LinkAction;
  if (v & 2) return Qt::MoveAction;
  if (v & 1) return Qt::CopyAction;
  return Qt::IgnoreAction;
}

void hideCaption() { QToolTip::hideText(); }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The local files of a "text/uri-list": "file://" addresses on no host or
// "localhost", percent-decoded to the file system's own bytes (a name need
// not be UTF-8; going through QString would replace such bytes).
std::vector<std::filesystem::path> localFilesOf(QByteArray const& list) {
  std::vector<std::filesystem::path> files;
  for (QByteArray line : list.split('\n')) {
    line = line.trimmed();
    if (line.isEmpty() || line.startsWith('#') || !line.startsWith("file://")) continue;
    QByteArray rest = line.mid(7);
    if (rest.startsWith("localhost/")) rest = rest.mid(9);
    if (!rest.startsWith('/')) continue;
    std::string path;
    for (qsizetype i = 0; i < rest.size(); ++i) {
      if (rest[i] == '%' && i + 2 < rest.size() + 0 && hexValue(rest[i + 1]) >= 0 && hexValue(rest[i + 2]) >= 0) {
        path += static_cast<char>(hexValue(rest[i + 1]) * 16 + hexValue(rest[i + 2]));
        i += 2;
      } else {
        path += rest[i];
      }
    }
    if (path.find('\0') == std::string::npos) files.emplace_back(path);
  }
  return files;
}

}  // namespace

DragData dragDataOf(QMimeData const* mime) {
  DragData d;
  if (!mime) return d;
  // Text only when the data offers text: Qt's hasText() also holds for a
  // bare list of addresses, which would make every dropped file a text.
  if (mime->hasFormat(QStringLiteral("text/plain;charset=utf-8")))
    d.text = QString::fromUtf8(mime->data(QStringLiteral("text/plain;charset=utf-8"))).toStdU16String();
  else if (mime->hasFormat(QStringLiteral("text/plain")))
    d.text = mime->text().toStdU16String();
  // Only files on this computer: other addresses in the list are left out.
  if (mime->hasFormat("text/uri-list")) d.files = localFilesOf(mime->data("text/uri-list"));
  return d;
}

QMimeData* mimeOf(DragData const& data) {
  auto* m = new QMimeData;
  if (data.text) {
    QString const text = QString::fromStdU16String(*data.text);
    m->setText(text);
    // Named with its encoding for other programs on the display.
    m->setData(QStringLiteral("text/plain;charset=utf-8"), text.toUtf8());
  }
  QList<QUrl> urls;
  for (auto const& f : data.files) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(f.string())));
  if (!urls.isEmpty()) m->setUrls(urls);
  return m;
}

void routeDrag(UIElementImpl& hit, QDropEvent* e, DragPhase phase) {
  UIElementImpl* target = dropTarget(hit);
  auto previous = std::static_pointer_cast<UIElementImpl>(st().target.lock());
  if (!st().data || st().dataOf != e->mimeData()) {
    st().data = std::make_shared<DragData const>(dragDataOf(e->mimeData()));
    st().dataOf = e->mimeData();
  }
  auto const data = st().data;
  if (phase == DragPhase::Drop) {
    // The next drag may bring other data in the same object.
    st().data.reset();
    st().dataOf = nullptr;
  }
  if (previous && previous.get() != target) {
    // Moved from one target to another inside the window.
    DragEventArgs leave(previous->handle(), data, {});
    if (auto* x = previous->extrasIfAny()) x->dragLeave(previous->handle(), leave);
    st().target.reset();
  }
  if (!target) {
    hideCaption();
    return e->ignore();
  }
  auto keep = target->self();
  bool entering = !previous || previous.get() != target;
  st().target = target->weak_from_this();
  Point o = hit.originInRoot();
  DragEventArgs args(hit.handle(), data, {o.X + e->position().x(), o.Y + e->position().y()});
  if (phase == DragPhase::Drop && !entering) args.AcceptedOperation(st().accepted);
  std::vector<std::shared_ptr<UIElementImpl>> route;
  for (auto* el = &hit; el; el = el->parent()) {
    route.push_back(el->self());
    if (el == target) break;
  }
  for (auto& el : route) {
    auto* x = el->extrasIfAny();
    if (!x) continue;
    if (phase == DragPhase::Drop) x->drop(el->handle(), args);
    else if (entering) x->dragEnter(el->handle(), args);
    else x->dragOver(el->handle(), args);
    if (args.Handled()) break;
  }
  Qt::DropAction action = actionOf(args.AcceptedOperation(), e->possibleActions());
  st().accepted = args.AcceptedOperation();
  if (phase == DragPhase::Drop) {
    hideCaption();
    st().target.reset();
    st().accepted = DataPackageOperation::None;
    if (action == Qt::IgnoreAction) return e->ignore();
    e->setDropAction(action);
    return e->accept();
  }
  if (!args.caption().empty() && hit.widget())
    QToolTip::showText(hit.widget()->mapToGlobal(e->position().toPoint()) + QPoint(16, 16),
                       QString::fromStdU16String(args.caption()), hit.widget());
  else
    hideCaption();
  // Enter is taken whenever there is a target, so the moves keep coming;
  // the operation decides whether a drop would land.
  if (e->type() == QEvent::DragEnter) e->acceptProposedAction();
  if (action == Qt::IgnoreAction) {
    if (e->type() != QEvent::DragEnter) e->ignore();
    return;
  }
  e->setDropAction(action);
  e->accept();
}

void routeDragLeave() {
  hideCaption();
  auto previous = std::static_pointer_cast<UIElementImpl>(st().target.lock());
  st().target.reset();
  st().data.reset();
  st().dataOf = nullptr;
  st().accepted = DataPackageOperation::None;
  if (!previous) return;
  auto data = std::make_shared<DragData const>();
  DragEventArgs leave(previous->handle(), data, {});
  if (auto* x = previous->extrasIfAny()) x->dragLeave(previous->handle(), leave);
}

void dragPressed(UIElementImpl&, QMouseEvent* e) {
  st().pressed = e->button() == Qt::LeftButton;
  st().started = false;
  st().pressAt = e->globalPosition().toPoint();
}

void setDragRunner(DragRunner runner) { st().runner = std::move(runner); }

void maybeStartDrag(UIElementImpl& pressed, QMouseEvent* e) {
  DragState& s = st();
  if (!s.pressed || s.started || !(e->buttons() & Qt::LeftButton)) return;
  if ((e->globalPosition().toPoint() - s.pressAt).manhattanLength() < QApplication::startDragDistance()) return;
  DataPackage package;
  bool found = false;
  for (auto* el = &pressed; el && !found; el = el->parent()) {
    auto keep = el->self();
    if (el->itemDragData(package)) {
      found = true;
      break;
    }
    auto* x = el->extrasIfAny();
    if (!x || !x->canDrag) continue;
    found = true;
    DragStartingEventArgs args(el->handle(), package);
    x->dragStarting(el->handle(), args);
    if (args.Cancel()) return void(s.started = true);
  }
  if (!found) return;
  s.started = true;
  auto data = package.data();
  if (!data->text && data->files.empty()) return;
  DataPackageOperation op = data->requested;
  // Out of the pointer handler: QDrag runs until the drop.
  QTimer::singleShot(0, [data, op] {
    QMimeData* mime = mimeOf(*data);
    if (st().runner) return st().runner(mime, op);
    auto* drag = new QDrag(qApp);
    drag->setMimeData(mime);
    Qt::DropActions actions = Qt::CopyAction;
    if (static_cast<uint32_t>(op) & 2) actions |= Qt::MoveAction;
    drag->exec(actions, actionOf(op, actions));
    drag->deleteLater();
  });
}

}  // namespace ui::detail
