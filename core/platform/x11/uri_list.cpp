/*
 * Builds and parses the file lists X clients exchange. fileUri turns each path into a
 * percent-encoded file URI and pathOfUri turns a local file URI back into a path; the list readers
 * split text into lines with forEachLine and keep, in order, the paths pathOfUri accepts, up to a
 * limit.
 */
#include "platform/x11/uri_list.h"

#include <cctype>

namespace hv::platform::x11 {
namespace {

// '/' counts as unreserved so separators stay literal; spaces, '%' and every non-ASCII byte get
// encoded.
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Calls each with every line of text, without its line break (LF or CR LF).
template <typename Each>
void forEachLine(std::string_view text, Each each) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A trailing CR is dropped so CR LF and LF lines read alike.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!each(line)) return;
    // The last line may lack a break; text ending in a break yields no empty line after it.
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

std::string fileUri(std::string_view path) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string uri = "file://";
  // Room for the path plus roughly one three-byte escape per four bytes.
  uri.reserve(uri.size() + path.size() + path.size() / 4);
  for (const char byte : path) {
    const auto c = static_cast<unsigned char>(byte);
    if (unreserved(c)) {
      uri += byte;
    } else {
      uri += '%';
      // A space, 0x20, becomes "%20"; byte 0xC3 becomes "%C3".
      uri += digits[c >> 4];
      uri += digits[c & 15];
    }
  }
  return uri;
}

std::string pathOfUri(std::string_view uri) {
  constexpr std::string_view scheme = "file://";
  if (uri.size() < scheme.size()) return {};
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(uri[i])) != scheme[i]) return {};
  uri.remove_prefix(scheme.size());
  const auto slash = uri.find('/');
  if (slash == std::string_view::npos) return {};
  const std::string_view host = uri.substr(0, slash);
  if (!host.empty() && host != "localhost") return {};
  uri.remove_prefix(slash);
  std::string path;
  path.reserve(uri.size());
  for (std::size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] != '%') {
      path += uri[i];
      continue;
    }
    // high is read only when two bytes follow the '%', low only when high was valid, so "%4" at
    // the end or "%G1" gives empty; "%41" gives 'A'.
    const int high = i + 2 < uri.size() ? hexValue(uri[i + 1]) : -1;
    const int low = high >= 0 ? hexValue(uri[i + 2]) : -1;
    if (low < 0) return {};
    const char byte = static_cast<char>(high * 16 + low);
    // "%00" gives empty rather than a path with a NUL byte in it.
    if (byte == '\0') return {};
    path += byte;
    i += 2;
  }
  return path;
}

std::string uriList(const std::vector<std::string>& paths) {
  std::string text;
  // Every URI, the last included, ends in CR LF.
  for (const auto& path : paths) text += fileUri(path) + "\r\n";
  return text;
}

std::string gnomeCopiedFiles(const std::vector<std::string>& paths) {
  std::string text = "copy";
  // LF joins the action and the URIs, with no break after the last; only "copy" is ever written.
  for (const auto& path : paths) text += "\n" + fileUri(path);
  return text;
}

std::vector<std::string> pathsOfUriList(std::string_view text, std::size_t limit) {
  std::vector<std::string> paths;
  forEachLine(text, [&](std::string_view line) {
    // Checked before each line, so at most limit paths are kept and the rest of the text is
    // skipped; a limit of 0 gives none.
    if (paths.size() >= limit) return false;
    if (line.empty() || line.front() == '#') return true;
    std::string path = pathOfUri(line);
    // URIs that pathOfUri refuses come back empty and are dropped.
    if (!path.empty()) paths.push_back(std::move(path));
    return true;
  });
  return paths;
}

std::vector<std::string> pathsOfGnomeCopiedFiles(std::string_view text, std::size_t limit) {
  const auto end = text.find('\n');
  const std::string_view action = text.substr(0, end);
  // The first line must be exactly "copy" or "cut" and a line break must follow it; the rest is
  // read as a uri-list.
  if ((action != "copy" && action != "cut") || end == std::string_view::npos) return {};
  return pathsOfUriList(text.substr(end + 1), limit);
}

}  // namespace hv::platform::x11
