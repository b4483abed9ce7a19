#pragma once
// ImageSource and BitmapImage. A BitmapImage with a web address is fetched
// on a worker thread through one process-wide fetcher that the program
// provides (the layer opens no connection itself); local files are read
// from disk. ImageOpened or ImageFailed follows on the UI thread.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/async.h"
#include "ui/events.h"
#include "ui/streams.h"
#include "ui/uri.h"

namespace ui {

class ImageSource : public DependencyObject {
  UI_HANDLE(ImageSource, DependencyObject)
};

// Takes an http(s) address and returns the body; throws on failure. Runs on
// a worker thread.
using UriFetcher = std::function<std::vector<uint8_t>(std::string const& url)>;

class BitmapImage : public ImageSource {
  UI_HANDLE(BitmapImage, ImageSource)
  BitmapImage();
  explicit BitmapImage(Uri const& uri);
  Uri UriSource() const;
  void UriSource(Uri const& uri) const;
  int32_t PixelWidth() const;
  int32_t PixelHeight() const;
  // Decodes the stream's bytes from its position (PNG, JPEG ...) off the UI
  // thread; fails for data that is not a picture.
  IAsyncAction SetSourceAsync(IRandomAccessStream const& stream) const;
  event_token ImageOpened(RoutedEventHandler const& h) const;
  void ImageOpened(event_token const& t) const noexcept;
  event_token ImageFailed(RoutedEventHandler const& h) const;
  void ImageFailed(event_token const& t) const noexcept;

  static void SetUriFetcher(UriFetcher fetcher);
};

}  // namespace ui
