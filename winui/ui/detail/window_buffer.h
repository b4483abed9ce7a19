#pragma once
// A large window's first picture is drawn into a shared-memory buffer whose
// pages the kernel has not handed out yet: the first fill takes a page fault
// for each page, some 20 ms for the main window, in the middle of the first
// paint. The buffer is made at the window's size and its pages are taken on
// another thread while the window is still being built and laid out; the
// window waits for that before it is first shown.
#include <QSize>
#include <future>

class QWidget;

namespace ui::detail {

class WindowBuffer {
 public:
  WindowBuffer() = default;
  WindowBuffer(WindowBuffer const&) = delete;
  WindowBuffer& operator=(WindowBuffer const&) = delete;
  ~WindowBuffer() { wait(); }
  // Waits for the pages being taken (before the window is first shown, and
  // before it and its buffer go).
  void wait();

  // For a top-level window that has its native window: makes its buffer at
  // the window's present size and starts taking the buffer's pages; nothing
  // when that size was prepared already. Its contents stay as Qt's.
  void prepare(QWidget* window);

 private:
  QSize prepared_;
  std::future<void> taking_;
};

}  // namespace ui::detail
