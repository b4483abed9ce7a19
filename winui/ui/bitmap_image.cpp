/*
 * Loads pictures for BitmapImage off the UI thread and hands the decoded QImage back to listeners.
 * Each load raises a generation counter. The worker decodes on the global thread pool and posts
 * the result to the UI thread. There the result is applied only if the object still exists and no
 * later load has started. ImageSourceImpl keeps the listener list that notify walks after each
 * change of image. The URI fetcher is one process-wide function guarded by a mutex and copied at
 * the start of each load, so a later SetUriFetcher does not affect loads already running.
 */
#include "ui/bitmap_image.h"

#include <QFile>
#include <QImage>
#include <QThreadPool>
#include <QUrl>
#include <mutex>

#include "ui/detail/dispatch.h"
#include "ui/detail/image_impl.h"

namespace ui {

namespace detail {

namespace {

// Guards only the fetcher below: SetUriFetcher writes it and load copies it, both under this lock.
std::mutex& fetcherMutex() {
  static std::mutex m;
  return m;
}
UriFetcher& fetcher() {
  static UriFetcher f;
  return f;
}

// Pictures larger than this are refused before decoding.
constexpr size_t kMaxImageBytes = 16u << 20;

}  // namespace

// Ids come from nextEventToken, so unlisten removes just the matching entry; the returned id is
// the only way to remove it.
int64_t ImageSourceImpl::listen(std::function<void()> f) {
  int64_t id = nextEventToken();
  listeners.emplace_back(id, std::move(f));
  return id;
}

void ImageSourceImpl::unlisten(int64_t id) {
  std::erase_if(listeners, [id](auto const& l) { return l.first == id; });
}

// Called for every video frame: no copy of the list. A listener that
// removes itself is passed over safely.
void ImageSourceImpl::notify() {
  for (size_t i = 0; i < listeners.size(); ++i) {
    auto id = listeners[i].first;
    listeners[i].second();
    // When the listener at i removed itself, the next entry has slid into slot i, and stepping
    // back makes the loop revisit that slot. For example, with three listeners where the second
    // removes itself, the third moves to index 1 and is still called.
    if (i < listeners.size() && listeners[i].first != id) --i;
  }
}

class BitmapImageImpl : public ImageSourceImpl {
 public:
  std::string_view typeName() const noexcept override { return "BitmapImage"; }
  Uri uri{nullptr};
  // Raised by every load and loadBytes; a posted result carrying an older value is stale and
  // dropped.
  uint64_t generation = 0;
  Event<IInspectable const&, RoutedEventArgs const&> opened;
  Event<IInspectable const&, RoutedEventArgs const&> failed;

  // The picture no longer comes from an address, so uri is cleared; the bytes move into the worker
  // task.
  IAsyncAction loadBytes(std::vector<uint8_t> bytes) {
    uri = Uri(nullptr);
    uint64_t gen = ++generation;
    auto state = std::make_shared<IAsyncAction::State>();
    std::weak_ptr<Object> weak = weak_from_this();
    // The task holds only a weak pointer, so a BitmapImage released during decoding is not kept
    // alive, and its result is discarded.
    QThreadPool::globalInstance()->start([weak, gen, state, bytes = std::move(bytes)] {
      QImage decoded;
      // Empty input, or input over 16 MiB, skips decoding and leaves a null image, which is
      // reported as a failure.
      if (!bytes.empty() && bytes.size() <= kMaxImageBytes)
        decoded = QImage::fromData(bytes.data(), static_cast<int>(bytes.size()));
      postToUi([weak, gen, decoded, state] {
        auto self = std::static_pointer_cast<BitmapImageImpl>(weak.lock());
        // A stale or released image still completes the action successfully, so its awaiter is not
        // left pending.
        if (!self || self->generation != gen) {
          state->complete({});
          return;
        }
        // The image and the listeners are updated before the action settles and before the event
        // handlers run.
        self->image = decoded;
        self->notify();
        IInspectable h(take, self);
        if (decoded.isNull()) {
          // WinUI fails the call for data that is not a picture.
          state->fail(std::make_exception_ptr(hresult_error(static_cast<int32_t>(0x88982F50), u"The component cannot be found.")));
          self->failed(h, RoutedEventArgs(h));
        } else {
          state->complete({});
          self->opened(h, RoutedEventArgs(h));
        }
      });
    });
    return IAsyncAction(state);
  }

  // Clears the image and notifies listeners at once, so the old picture goes before the new one
  // arrives. An empty Uri stops here and raises no event.
  void load(Uri const& u) {
    uri = u;
    image = QImage();
    uint64_t gen = ++generation;
    notify();
    if (!u) return;
    std::string address = narrow(u.AbsoluteUri());
    hstring scheme = u.SchemeName();
    QString localPath;
    // Only file URIs get a local path. Schemes other than file and http(s) read nothing, which
    // ends in a null image and ImageFailed.
    if (scheme == u"file") localPath = QUrl(QString::fromStdString(address)).toLocalFile();
    UriFetcher fetch;
    {
      std::lock_guard lock(fetcherMutex());
      // Copied under the lock so the worker calls its own copy without holding the mutex.
      fetch = fetcher();
    }
    std::weak_ptr<Object> weak = weak_from_this();
    bool web = scheme == u"https" || scheme == u"http";
    QThreadPool::globalInstance()->start([weak, gen, address, localPath, web, fetch] {
      QImage decoded;
      try {
        std::vector<uint8_t> bytes;
        if (web) {
          // With no fetcher set, a web address yields no bytes and so ImageFailed.
          if (fetch) bytes = fetch(address);
        } else if (!localPath.isEmpty()) {
          QFile f(localPath);
          // A file larger than the limit is not read at all.
          if (f.open(QIODevice::ReadOnly) && f.size() <= static_cast<qint64>(kMaxImageBytes)) {
            QByteArray data = f.readAll();
            bytes.assign(data.begin(), data.end());
          }
        }
        if (!bytes.empty() && bytes.size() <= kMaxImageBytes)
          decoded = QImage::fromData(bytes.data(), static_cast<int>(bytes.size()));
      } catch (...) {
        decoded = QImage();
      }
      postToUi([weak, gen, decoded] {
        auto self = std::static_pointer_cast<BitmapImageImpl>(weak.lock());
        // There is no action to complete here, so stale results are simply dropped.
        if (!self || self->generation != gen) return;
        self->image = decoded;
        self->notify();
        IInspectable h(take, self);
        if (decoded.isNull()) self->failed(h, RoutedEventArgs(h));
        else self->opened(h, RoutedEventArgs(h));
      });
    });
  }
};

}  // namespace detail

using detail::BitmapImageImpl;

UI_DEFINE_IS_TYPE(ImageSource, detail::ImageSourceImpl)
UI_DEFINE_IS_TYPE(BitmapImage, BitmapImageImpl)

namespace {
BitmapImageImpl* B(IInspectable const& h) { return detail::impl_of<BitmapImageImpl>(h); }
}  // namespace

BitmapImage::BitmapImage() : BitmapImage(detail::take, std::make_shared<BitmapImageImpl>()) {}
BitmapImage::BitmapImage(Uri const& uri) : BitmapImage() { UriSource(uri); }
Uri BitmapImage::UriSource() const { return B(*this)->uri; }
void BitmapImage::UriSource(Uri const& uri) const { B(*this)->load(uri); }
int32_t BitmapImage::PixelWidth() const { return B(*this)->image.width(); }
int32_t BitmapImage::PixelHeight() const { return B(*this)->image.height(); }
event_token BitmapImage::ImageOpened(RoutedEventHandler const& h) const { return B(*this)->opened.add(h); }
void BitmapImage::ImageOpened(event_token const& t) const noexcept { B(*this)->opened.remove(t); }
event_token BitmapImage::ImageFailed(RoutedEventHandler const& h) const { return B(*this)->failed.add(h); }
void BitmapImage::ImageFailed(event_token const& t) const noexcept { B(*this)->failed.remove(t); }

IAsyncAction BitmapImage::SetSourceAsync(IRandomAccessStream const& stream) const {
  // Reads the rest of the stream on the calling thread; only decoding happens on the pool.
  return B(*this)->loadBytes(stream.ReadToEnd());
}

void BitmapImage::SetUriFetcher(UriFetcher f) {
  std::lock_guard lock(detail::fetcherMutex());
  detail::fetcher() = std::move(f);
}

}  // namespace ui
