#include "ui/detail/window_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <QBackingStore>
#include <QImage>
#include <QWidget>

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
  // The same size the first repaint asks for, so that it keeps this buffer.
  store->resize(size);
  QPaintDevice* device = store->paintDevice();
  if (!device || device->devType() != QInternal::Image) return;
  auto const* image = static_cast<QImage const*>(device);
  if (image->isNull()) return;
  long const page = ::sysconf(_SC_PAGESIZE);
  if (page <= 0) return;
  auto const first = reinterpret_cast<std::uintptr_t>(image->constBits());
  std::uintptr_t const begin = first & ~std::uintptr_t(page - 1);
  std::uintptr_t const end = first + std::uintptr_t(image->sizeInBytes());
  wait();
  prepared_ = size;
  // Populating only maps the pages in, writable, and changes no byte, so the
  // UI thread may paint into the buffer meanwhile; a kernel without it
  // refuses, and the first paint takes the pages as before.
  try {
    taking_ = std::async(std::launch::async, [begin, end] {
      ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
    });
  } catch (...) {
  }
}

}  // namespace ui::detail
