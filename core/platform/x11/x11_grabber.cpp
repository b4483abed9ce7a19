#include "platform/x11/x11_grabber.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_cursor.h"
#include "platform/x11/x11_get_image.h"

namespace hv::platform::x11 {
namespace {

const char* const kLost = "Ekran görüntüsü alınamadı: X sunucusuyla bağlantı koptu.";
const char* const kFailed = "Ekran görüntüsü alınamadı.";

// How the server lays out one pixel of a ZPixmap of the root's depth.
struct PixelFormat {
  int bitsPerPixel = 0;
  bool msbFirst = false;
  unsigned long red = 0, green = 0, blue = 0;
  // Blue, green, red, pad in memory: rows copy across with the pad zeroed.
  bool native() const {
    return bitsPerPixel == 32 && !msbFirst && red == 0xFF0000 && green == 0xFF00 && blue == 0xFF;
  }
};

// Copies one row of native pixels and clears the fourth byte, which the
// server leaves undefined and the tile comparison reads.
void copyNativeRow(const std::uint8_t* source, std::uint8_t* target, std::size_t pixels) {
  std::size_t i = 0;
#ifdef __SSE2__
  // Four pixels per step; the compiler does not find this for the loop below.
  const __m128i keep = _mm_set1_epi32(0x00FFFFFF);
  for (; i + 4 <= pixels; i += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + i * 4),
                     _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i * 4)), keep));
#endif
  for (; i < pixels; ++i) {
    std::uint32_t value;
    std::memcpy(&value, source + i * 4, 4);
    value &= 0x00FFFFFF;
    std::memcpy(target + i * 4, &value, 4);
  }
}

std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  const unsigned long top = mask >> shift;
  return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / top);
}

// Any other depth or byte order: slow, but exact.
void convertRow(const XImage& image, int row, std::uint8_t* target) {
  XImage& source = const_cast<XImage&>(image);
  for (int x = 0; x < image.width; ++x) {
    const unsigned long pixel = XGetPixel(&source, x, row);
    target[x * 4] = channel(pixel, image.blue_mask);
    target[x * 4 + 1] = channel(pixel, image.green_mask);
    target[x * 4 + 2] = channel(pixel, image.red_mask);
    target[x * 4 + 3] = 0;
  }
}

Rect intersect(const Rect& a, const Rect& b) {
  Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (r.right <= r.left || r.bottom <= r.top) return {};
  return r;
}

class Grabber final : public ScreenGrabber {
 public:
  Grabber(std::unique_ptr<Connection> opened, Transfer preferred)
      : connection(std::move(opened)), pointer(*connection) {
    Display* display = connection->display();
    const int screen = DefaultScreen(display);
    visual = DefaultVisual(display, screen);
    depth = DefaultDepth(display, screen);
    format.msbFirst = ImageByteOrder(display) == MSBFirst;
    format.red = visual->red_mask;
    format.green = visual->green_mask;
    format.blue = visual->blue_mask;
    int count = 0;
    if (XPixmapFormatValues* formats = XListPixmapFormats(display, &count)) {
      for (int i = 0; i < count; ++i)
        if (formats[i].depth == depth) format.bitsPerPixel = formats[i].bits_per_pixel;
      XFree(formats);
    }
    useShm = preferred == Transfer::sharedMemory && XShmQueryExtension(display);
  }

  ~Grabber() override { releaseSegment(); }

  bool lost() const { return connection->lost(); }

  void grab(const Rect& rect, bool paintPointer, std::uint8_t* out) override {
    if (connection->lost()) throw std::runtime_error(kLost);
    const std::size_t stride = std::size_t(rect.width()) * 4;
    Rect source = intersect(rect, screen);
    if (source != rect) {
      // The rectangle reaches past the screen as last seen: look again, the
      // screen may have grown.
      refreshScreen();
      source = intersect(rect, screen);
    }
    if (source != rect) std::memset(out, 0, stride * std::size_t(rect.height()));  // beyond the screen is black
    if (source.width() > 0 && !copyPart(source, rect, out, stride)) {
      // The screen shrank under the rectangle: clip to its new size once.
      refreshScreen();
      const Rect clipped = intersect(rect, screen);
      std::memset(out, 0, stride * std::size_t(rect.height()));
      if (clipped.width() > 0 && !copyPart(clipped, rect, out, stride))
        throw std::runtime_error(connection->lost() ? kLost : kFailed);
    }
    if (paintPointer) pointer.paint(rect, out);
    if (connection->lost()) throw std::runtime_error(kLost);
  }

 private:
  void refreshScreen() {
    int width = 0, height = 0;
    if (!connection->rootSize(width, height)) throw std::runtime_error(connection->lost() ? kLost : kFailed);
    screen = {0, 0, width, height};
  }

  // Copies part (inside the screen and rect) to its place in out, the
  // picture of rect.
  bool copyPart(const Rect& part, const Rect& rect, std::uint8_t* out, std::size_t stride) {
    return copy(part, out + std::size_t(part.top - rect.top) * stride + std::size_t(part.left - rect.left) * 4, stride);
  }

  // Copies source (inside the screen) to target rows of stride bytes.
  bool copy(const Rect& source, std::uint8_t* target, std::size_t stride) {
    if (useShm && ensureSegment(int(source.width()), int(source.height()))) {
      connection->takeError();
      if (XShmGetImage(connection->display(), connection->root(), image, source.left, source.top, AllPlanes)) {
        copyRows(*image, target, stride);
        return true;
      }
      const int error = connection->takeError();
      if (connection->lost() || error == BadMatch) return false;
      // Anything else means the server will not write into the segment:
      // GetImage from now on.
      releaseSegment();
      useShm = false;
    }
    return getImage(source, target, stride);
  }

  void copyRows(const XImage& from, std::uint8_t* target, std::size_t stride) {
    const auto* rows = reinterpret_cast<const std::uint8_t*>(from.data);
    for (int y = 0; y < from.height; ++y) {
      if (format.native())
        copyNativeRow(rows + std::size_t(y) * std::size_t(from.bytes_per_line), target + std::size_t(y) * stride,
                      std::size_t(from.width));
      else
        convertRow(from, y, target + std::size_t(y) * stride);
    }
  }

  bool ensureSegment(int width, int height) {
    if (image != nullptr && image->width == width && image->height == height) return true;
    if (image != nullptr && segmentAttached) {
      // A smaller rectangle (the changed part of a screen) fits the segment
      // already shared: only the client's description of it is made anew,
      // without a round trip.
      XImage* resized = XShmCreateImage(connection->display(), visual, unsigned(depth), ZPixmap, segment.shmaddr,
                                        &segment, unsigned(width), unsigned(height));
      if (resized != nullptr && std::size_t(resized->bytes_per_line) * std::size_t(height) <= segmentBytes) {
        image->data = nullptr;
        XDestroyImage(image);
        image = resized;
        return true;
      }
      if (resized != nullptr) {
        resized->data = nullptr;
        XDestroyImage(resized);
      }
    }
    releaseSegment();
    image = XShmCreateImage(connection->display(), visual, unsigned(depth), ZPixmap, nullptr, &segment,
                            unsigned(width), unsigned(height));
    if (image == nullptr) return useShm = false;
    segmentBytes = std::size_t(image->bytes_per_line) * std::size_t(height);
    segment.shmid = shmget(IPC_PRIVATE, segmentBytes, IPC_CREAT | 0600);
    if (segment.shmid >= 0) {
      segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
      if (segment.shmaddr == reinterpret_cast<char*>(-1)) segment.shmaddr = image->data = nullptr;
    }
    bool attached = false;
    if (segment.shmaddr != nullptr) {
      segment.readOnly = False;
      connection->takeError();
      attached = XShmAttach(connection->display(), &segment) && (connection->sync(), connection->takeError() == 0);
    }
    // Marked for removal at once: the segment goes away with the last
    // process that has it attached, even if this one dies.
    if (segment.shmid >= 0) shmctl(segment.shmid, IPC_RMID, nullptr);
    if (!attached) {
      if (segment.shmaddr != nullptr) shmdt(segment.shmaddr);
      segment = {};
      image->data = nullptr;
      XDestroyImage(image);
      image = nullptr;
      return useShm = false;
    }
    segmentAttached = true;
    return true;
  }

  void releaseSegment() {
    if (image == nullptr) return;
    if (segmentAttached && !connection->lost()) {
      XShmDetach(connection->display(), &segment);
      connection->sync();
    }
    shmdt(segment.shmaddr);
    image->data = nullptr;  // the segment is not Xlib's memory to free
    XDestroyImage(image);
    image = nullptr;
    segment = {};
    segmentAttached = false;
    segmentBytes = 0;
  }

  // One GetImage request whose reply is read straight into target when the
  // rows line up, so no frame-sized buffer is allocated per picture.
  bool getImage(const Rect& source, std::uint8_t* target, std::size_t stride) {
    const auto width = unsigned(source.width()), height = unsigned(source.height());
    if (!format.native()) {
      connection->takeError();
      XImage* slow = XGetImage(connection->display(), connection->root(), source.left, source.top, width, height,
                               AllPlanes, ZPixmap);
      if (slow == nullptr) return false;
      copyRows(*slow, target, stride);
      XDestroyImage(slow);
      return true;
    }
    const std::size_t row = std::size_t(width) * 4, size = row * height;
    const bool direct = row == stride;
    std::uint8_t* into = target;
    if (!direct) {
      spare.resize(size);
      into = spare.data();
    }
    connection->takeError();
    const bool read = readImageInto(connection->display(), connection->root(), source.left, source.top, width, height,
                                    into, size);
    if (!read) return false;
    for (unsigned y = 0; y < height; ++y)
      copyNativeRow(into + y * row, target + y * stride, width);
    return true;
  }

  std::unique_ptr<Connection> connection;
  PointerPainter pointer;
  Visual* visual = nullptr;
  int depth = 0;
  PixelFormat format;
  Rect screen;
  bool useShm = false;
  XImage* image = nullptr;
  XShmSegmentInfo segment{};
  bool segmentAttached = false;
  std::size_t segmentBytes = 0;
  std::vector<std::uint8_t> spare;
};

}  // namespace

std::unique_ptr<ScreenGrabber> openGrabber(const std::string& displayName, Transfer preferred) {
  auto connection = Connection::open(displayName);
  if (!connection) return nullptr;
  // The extensions are set up by the constructor, right after the open:
  // Xlib takes the missing reply of a dead server for garbage extension
  // numbers, so they must never be first asked for later.
  auto grabber = std::make_unique<Grabber>(std::move(connection), preferred);
  if (grabber->lost()) return nullptr;
  return grabber;
}

}  // namespace hv::platform::x11
