// Another program dragging text on the X display, for the messenger's drop
// test: a small window at a point of the screen whose drag, started by the
// pointer that the test moves through XTEST, offers the text only as
// "text/plain;charset=utf-8". Prints "ready" once drawn and "drop moved",
// "drop copied" or "drop refused" when the drag has ended, then exits.
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <cstdio>

#include "support/program_arguments.h"

namespace {

class Source : public QWidget {
 public:
  explicit Source(QByteArray text) : text_(std::move(text)) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), QColor(0x33, 0x66, 0x99));
    if (!told_) {
      told_ = true;
      std::printf("ready\n");
      std::fflush(stdout);
    }
  }
  void mousePressEvent(QMouseEvent* e) override {
    pressAt_ = e->position().toPoint();
    pressed_ = true;
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!pressed_ || started_) return;
    if ((e->position().toPoint() - pressAt_).manhattanLength() < QApplication::startDragDistance()) return;
    started_ = true;
    auto* drag = new QDrag(this);
    auto* mime = new QMimeData;
    mime->setData(QStringLiteral("text/plain;charset=utf-8"), text_);
    drag->setMimeData(mime);
    Qt::DropAction const action = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
    std::printf("drop %s\n", action == Qt::MoveAction ? "moved" : action == Qt::CopyAction ? "copied" : "refused");
    std::fflush(stdout);
    // The target reads the text after the drop: stay to answer it.
    QTimer::singleShot(3000, qApp, &QApplication::quit);
  }

 private:
  QByteArray text_;
  QPoint pressAt_;
  bool pressed_ = false;
  bool started_ = false;
  bool told_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  const char* usage = "usage: halvio-text-drag-source X Y TEXT";
  hv::test::checkArguments(argc, argv, usage, 3, 3);
  int const x = hv::test::integerArgument(argv[1], usage);
  int const y = hv::test::integerArgument(argv[2], usage);
  QByteArray const text(argv[3]);
  QApplication app(argc, argv);
  Source source(text);
  source.setWindowFlags(Qt::FramelessWindowHint);
  source.setGeometry(x, y, 100, 60);
  source.show();
  // Bounded: a drag that never comes ends the program.
  QTimer::singleShot(60000, &app, &QApplication::quit);
  return app.exec();
}
