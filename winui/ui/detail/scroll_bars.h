#pragma once
// The thin scroll bars of scroll viewers and lists, and how far a wheel
// notch scrolls.
#include <QImage>
#include <QScrollBar>
#include <QString>

namespace ui::detail {

inline constexpr int kScrollBarWidth = 10;
inline constexpr double kWheelStep = 48;

inline QString scrollBarStyle() {
  return QStringLiteral(
      "QScrollBar { background: transparent; border: none; margin: 0; }"
      "QScrollBar:vertical { width: 10px; } QScrollBar:horizontal { height: 10px; }"
      "QScrollBar::handle { background: rgba(255,255,255,90); border-radius: 3px; margin: 2px; }"
      "QScrollBar::handle:vertical { min-height: 24px; } QScrollBar::handle:horizontal { min-width: 24px; }"
      "QScrollBar::handle:hover { background: rgba(255,255,255,150); }"
      "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
      "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }");
}

// A scroll bar styled as above whose handle is drawn from a picture made
// once per size: the bars lie over the content, so they repaint whenever it
// does (each picture of a remote screen), and filling a tall translucent
// shape wakes the painter's worker threads every time.
class ThinScrollBar : public QScrollBar {
 public:
  ThinScrollBar(Qt::Orientation orientation, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QImage handle_;
  bool handleHot_ = false;
};

}  // namespace ui::detail
