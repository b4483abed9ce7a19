#include "ui/bitmap_encoder.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <cmath>
#include <cstring>
#include <utility>

#include "ui/detail/dispatch.h"

namespace ui {

namespace detail {

class BitmapEncoderImpl : public Object {
 public:
  std::string_view typeName() const noexcept override { return "BitmapEncoder"; }
  IRandomAccessStream stream{nullptr};
  QImage image;  // straight RGBA, resolution set
};

}  // namespace detail

using detail::BitmapEncoderImpl;

UI_DEFINE_IS_TYPE(BitmapEncoder, BitmapEncoderImpl)

namespace {

// The pixel memory of the last encoding, handed to the next one of the same
// size. UI thread only, as every encoder.
QImage& spareImage() {
  static QImage spare;
  return spare;
}

QImage takeSpareImage(int width, int height) {
  QImage spare = std::exchange(spareImage(), QImage());
  if (spare.width() == width && spare.height() == height && spare.isDetached() &&
      spare.format() == QImage::Format_ARGB32) {
    return spare;
  }
  spare = QImage();
  return QImage(width, height, QImage::Format_ARGB32);
}

constexpr int32_t kPngEncoder = 0x557CF406;  // the first word of the platform's PNG encoder GUID

BitmapEncoderImpl* E(IInspectable const& h) { return detail::impl_of<BitmapEncoderImpl>(h); }

template <class State, class F>
void completeLater(std::shared_ptr<State> const& state, F&& finish) {
  auto run = [state, finish = std::forward<F>(finish)]() mutable { finish(*state); };
  if (!detail::postToUi(run)) run();
}

}  // namespace

int32_t BitmapEncoder::PngEncoderId() noexcept { return kPngEncoder; }

IAsyncOperation<BitmapEncoder> BitmapEncoder::CreateAsync(int32_t encoderId, IRandomAccessStream const& stream) {
  using Op = IAsyncOperation<BitmapEncoder>;
  auto state = std::make_shared<Op::State>();
  if (encoderId != kPngEncoder || !stream) {
    completeLater(state, [](Op::State& s) { s.fail(std::make_exception_ptr(hresult_invalid_argument())); });
    return Op(state);
  }
  auto impl = std::make_shared<BitmapEncoderImpl>();
  impl->stream = stream;
  BitmapEncoder encoder(detail::take, impl);
  completeLater(state, [encoder](Op::State& s) { s.complete(encoder); });
  return Op(state);
}

void BitmapEncoder::SetPixelData(BitmapPixelFormat format, BitmapAlphaMode alpha, uint32_t width, uint32_t height,
                                 double dpiX, double dpiY, std::span<uint8_t const> pixels) const {
  if (format != BitmapPixelFormat::Bgra8 || width == 0 || height == 0 || width > 32768 || height > 32768 ||
      pixels.size() != static_cast<size_t>(width) * height * 4 || !(dpiX > 0) || !(dpiY > 0))
    throw hresult_invalid_argument();
  // On this little-endian platform B, G, R, A bytes are Qt's 32-bit ARGB
  // formats, and Qt's straight ARGB32 is what its PNG writer takes as it is.
  // The copy goes into the memory of the previous encoding when the size
  // matches: writing into fresh pages costs more than the copy itself.
  QImage::Format const source = alpha == BitmapAlphaMode::Premultiplied ? QImage::Format_ARGB32_Premultiplied
                                : alpha == BitmapAlphaMode::Straight    ? QImage::Format_ARGB32
                                                                        : QImage::Format_RGB32;
  QImage image = takeSpareImage(static_cast<int>(width), static_cast<int>(height));
  if (image.isNull()) throw hresult_error(hresults::E_FAIL_, u"Not enough memory for the bitmap.");
  std::memcpy(image.bits(), pixels.data(), pixels.size());
  image.reinterpretAsFormat(source);
  // In place: opaque pixels stay as they are, others lose the premultiplication.
  image.convertTo(QImage::Format_ARGB32);
  // Dots per inch to pixels per metre, as PNG stores them (96 DPI = 3780).
  image.setDotsPerMeterX(static_cast<int>(std::lround(dpiX / 0.0254)));
  image.setDotsPerMeterY(static_cast<int>(std::lround(dpiY / 0.0254)));
  E(*this)->image = std::move(image);
}

IAsyncAction BitmapEncoder::FlushAsync() const {
  auto state = std::make_shared<IAsyncAction::State>();
  auto* e = E(*this);
  if (e->image.isNull()) {
    completeLater(state, [](IAsyncAction::State& s) {
      s.fail(std::make_exception_ptr(
          hresult_error(hresults::E_ILLEGAL_METHOD_CALL_, u"A method was called at an unexpected time.")));
    });
    return IAsyncAction(state);
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  bool const ok = writer.write(e->image);
  if (ok) e->stream.Write(std::span<uint8_t const>(reinterpret_cast<uint8_t const*>(bytes.constData()),
                                                   static_cast<size_t>(bytes.size())));
  // The pixels are written out: their memory serves the next encoding.
  spareImage() = std::exchange(e->image, QImage());
  completeLater(state, [ok](IAsyncAction::State& s) {
    if (ok)
      s.complete({});
    else
      s.fail(std::make_exception_ptr(hresult_error(hresults::E_FAIL_, u"The image could not be encoded.")));
  });
  return IAsyncAction(state);
}

}  // namespace ui
