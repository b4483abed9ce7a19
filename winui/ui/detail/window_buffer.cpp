#include "ui/detail/window_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <QBackingStore>
#include <QGuiApplication>
#include <QImage>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdint>

namespace ui::detail {

void WindowBuffer::wait() {
  if (taking_.valid()) taking_.wait();
}

void WindowBuffer::prepare(QWidget* window) {
  if (!window || !window->isWindow() || !window->testAttribute(Qt::WA_WState_Created)) return;
  QSize const size = window->size();
  QBackingStore* store = window->backingStore();
  if (!store || size.isEmpty() || size == prepared_) return;
  // A new size may replace the buffer that an earlier size's pages are
  // still being taken in: that must end first.
  wait();
  // The same size the first repaint asks for, so that it keeps this buffer.
  store->resize(size);
  // The buffer comes with a pixmap of its size on the X server, which the
  // server fills with zeros (some 25 ms for the main window, page by page).
  // Sent now, that runs while the window is built, instead of holding up
  // the first requests that wait for the server's answer as it is shown.
  if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
      x11 && x11->connection())
    xcb_flush(x11->connection());
  QPaintDevice* device = store->paintDevice();
  if (!device || device->devType() != QInternal::Image) return;
  auto const* image = static_cast<QImage const*>(device);
  if (image->isNull()) return;
  long const page = ::sysconf(_SC_PAGESIZE);
  if (page <= 0) return;
  auto const first = reinterpret_cast<std::uintptr_t>(image->constBits());
  std::uintptr_t const begin = first & ~std::uintptr_t(page - 1);
  std::uintptr_t const end = first + std::uintptr_t(image->sizeInBytes());
  prepared_ = size;
  // Populating maps the pages in, writable, through the kernel's own mapping
  // (a kernel without it refuses). A virtual machine that shadows page
  // tables still stops at the first write through the program's mapping of
  // each page, some 10 ms for the main window's buffer: one write per page,
  // of the byte already there, takes those stops here too. The window waits
  // for this before it is first shown, so nothing paints meanwhile.
  auto* const bytes = const_cast<uchar*>(image->constBits());
  std::size_t const length = std::size_t(image->sizeInBytes());
  std::size_t const step = std::size_t(page);
  try {
    taking_ = std::async(std::launch::async, [begin, end, bytes, length, step] {
      ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
      auto* const touch = static_cast<uchar volatile*>(bytes);
      for (std::size_t at = 0; at < length; at += step) touch[at] = touch[at];
      if (length > 0) touch[length - 1] = touch[length - 1];
    });
  } catch (...) {
  }
}

}  // namespace ui::detail
