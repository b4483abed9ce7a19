// Captures of elements as PNG files, geometry records and the Base64 connect
// text: the three helpers every self-test path shares. They keep no state.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base64.h"
#include "common.h"
#include "self_test/self_test.h"

namespace nativeui {

namespace {

// Byte-wise sorted keys (the object's map order), no spaces, raw UTF-8;
// text that is not UTF-8 throws instead of being replaced.
std::string compact(nlohmann::json const& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

}  // namespace

ui::IAsyncAction saveElementPng(ui::FrameworkElement element, std::u16string fileName) {
  // A bare name: the capture never lands outside the output folder.
  if (fileName.empty() || std::filesystem::path(fileName).has_parent_path())
    throw ui::hresult_invalid_argument(u"The capture needs a bare file name.");
  ui::RenderTargetBitmap bitmap;
  co_await bitmap.RenderAsync(element);
  ui::Buffer const pixels = co_await bitmap.GetPixelsAsync();

  ui::InMemoryRandomAccessStream stream;
  ui::BitmapEncoder encoder = co_await ui::BitmapEncoder::CreateAsync(ui::BitmapEncoder::PngEncoderId(), stream);
  encoder.SetPixelData(ui::BitmapPixelFormat::Bgra8, ui::BitmapAlphaMode::Premultiplied,
                       static_cast<uint32_t>(bitmap.PixelWidth()), static_cast<uint32_t>(bitmap.PixelHeight()), 96.0,
                       96.0, std::span<uint8_t const>(pixels.data(), pixels.Length()));
  co_await encoder.FlushAsync();

  stream.Seek(0);
  std::vector<uint8_t> const bytes = stream.ReadToEnd();
  // Only a complete PNG reaches the folder, under the final name at once.
  writeOutputFile(selfTestFolder() / std::filesystem::path(fileName),
                  std::string_view(reinterpret_cast<char const*>(bytes.data()), bytes.size()));
}

std::string geometryLine(GeometryRecord const& record) {
  nlohmann::json line = nlohmann::json::object();
  // Gathered in any order: the object keeps its keys sorted.
  line["TextScaleFactor"] = record.textScaleFactor;
  line["Scenario"] = record.scenario;
  line["RootDIP"] = nlohmann::json::array({record.width, record.height});
  line["RasterizationScale"] = record.rasterizationScale;
  line["OuterPixels"] = nlohmann::json::array({record.outerWidth, record.outerHeight});
  line["HighContrast"] = record.highContrast;
  return compact(line) + "\n";
}

void appendGeometry(ui::Window const& window, ui::FrameworkElement const& element, char const* scenario) {
  GeometryRecord record;
  // Without a window manager (the tests' Xvfb) the outer size is the client size.
  auto const outer = window.AppWindow().Size();
  record.outerWidth = outer.Width;
  record.outerHeight = outer.Height;
  record.width = element.ActualWidth();
  record.height = element.ActualHeight();
  auto const xamlRoot = element.XamlRoot();
  if (!xamlRoot) throw ui::hresult_invalid_argument(u"The element is not shown in a window.");
  record.rasterizationScale = xamlRoot.RasterizationScale();
  record.textScaleFactor = ui::UISettings().TextScaleFactor();
  record.highContrast = isHighContrast();
  record.scenario = scenario ? scenario : "";
  // Serialised first: a scenario the serialiser refuses leaves the file alone.
  std::string const line = geometryLine(record);

  auto const path = selfTestFolder() / "cpp-geometry.jsonl";
  int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), path.string());
  // One write, so the line is whole even if another writer appends too.
  ssize_t const n = ::write(fd, line.data(), line.size());
  int const error = n < 0 ? errno : EIO;
  ::close(fd);
  if (n != static_cast<ssize_t>(line.size())) throw std::system_error(error, std::generic_category(), path.string());
}

std::u16string toBase64(nlohmann::json const& value) {
  std::string const text = toBase64(std::string_view(compact(value)));
  return std::u16string(text.begin(), text.end());
}

}  // namespace nativeui
