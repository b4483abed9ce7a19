/*
 * Turns remote directory entries and local paths into text and names the program can show or use.
 * It formats file sizes as KB or MB, reads sizes leniently from an entry's JSON, and finds parent
 * folders and joins paths in the remote form with drive names and either separator. It also checks
 * names for upload and download. Those checks demand strict UTF-8 and keep only a download name's
 * last component; any rejection throws std::runtime_error with the same user message.
 */
#include "files/file_names.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "common.h"
#include "ui/text_search.h"

namespace nativeui {

namespace {

// Remote and local paths are split at either a slash or a backslash.
bool isSeparator(char16_t c) { return c == u'\\' || c == u'/'; }
bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Strict UTF-8: what the core is told must be what the file system holds.
bool isUtf8(std::string_view text) {
  // Rejects overlong forms (lead bytes 0xC0 and 0xC1, and three- or four-byte codes below their
  // range), surrogates, values above 0x10FFFF and sequences cut short. Example: ED A0 80 decodes
  // to 0xD800 and fails.
  size_t i = 0;
  while (i < text.size()) {
    auto const c = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    char32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2, code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3, code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4, code = c & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      auto const next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
        (length == 4 && (code < 0x10000 || code > 0x10FFFF)))
      return false;
    i += length;
  }
  return true;
}

[[noreturn]] void badName() { throw std::runtime_error("Dosya adı geçersiz."); }

}  // namespace

std::u16string fileSizeText(uint64_t bytes, bool directory) {
  if (directory) return u"—";
  // Example: 1536 bytes is below 1048576, so it is divided by 1024 and printed as 1.5 KB. 10 bytes
  // give about 0.01, which is raised to 0.1 KB. Zero bytes stay 0.0 KB.
  bool const megabytes = bytes >= 1048576;
  double value = static_cast<double>(bytes) / (megabytes ? 1048576.0 : 1024.0);
  // A file of a few bytes is not empty: it never reads as "0.0 KB".
  if (bytes > 0 && value < 0.05) value = 0.1;
  // printf would follow LC_NUMERIC, which a Turkish locale makes a comma.
  char text[64];
  auto const written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1);
  std::string out(text, written.ptr);
  out += megabytes ? " MB" : " KB";
  // The digits, point and unit are ASCII, so widening byte by byte is exact.
  return std::u16string(out.begin(), out.end());
}

uint64_t entrySize(nlohmann::json const& entry) {
  auto const found = entry.find("Size");
  // A missing, negative, non-numeric or NaN size counts as 0.
  if (found == entry.end()) return 0;
  if (found->is_number_unsigned()) return found->get<uint64_t>();
  if (found->is_number_integer()) return std::max<int64_t>(found->get<int64_t>(), 0);
  if (found->is_number_float()) {
    double const v = found->get<double>();
    if (!(v > 0)) return 0;
    // Floats too large for uint64_t clamp to UINT64_MAX instead of an out-of-range conversion.
    if (v >= 18446744073709549568.0) return UINT64_MAX;
    return static_cast<uint64_t>(v);
  }
  return 0;
}

bool nameMatches(std::u16string_view name, std::u16string_view filter) {
  return NameFilter(filter).matches(name);
}

std::u16string parentFolder(std::u16string_view folder) {
  // The root: a drive name and its separator, or a leading separator.
  size_t root = 0;
  if (folder.size() >= 2 && folder[1] == u':') root = 2;
  if (folder.size() > root && isSeparator(folder[root])) ++root;
  size_t end = folder.size();
  while (end > root && isSeparator(folder[end - 1])) --end;
  if (end <= root) return u"";
  size_t cut = end;
  while (cut > root && !isSeparator(folder[cut - 1])) --cut;
  // The last component sat right under the root: the root is the parent.
  if (cut <= root) return std::u16string(folder.substr(0, root));
  while (cut > root && isSeparator(folder[cut - 1])) --cut;
  // Every separator between the parent and the last component is dropped, so C:\a\\b yields C:\a.
  return std::u16string(folder.substr(0, cut));
}

std::string remoteFilePath(std::string const& folder, std::string const& name) {
  if (folder.empty()) return name;
  // A folder already ending in a separator gets none added, so the join never doubles it.
  if (isSeparator(folder.back())) return folder + name;
  return folder + "\\" + name;
}

std::string uploadName(std::filesystem::path const& local) {
  std::string const name = local.filename().native();
  // The whole local path must be strict UTF-8, not only its last component. A path ending in a
  // separator has an empty file name and is rejected.
  if (name.empty() || !isUtf8(local.native())) badName();
  return name;
}

std::filesystem::path downloadTarget(std::filesystem::path const& folder, nlohmann::json const& entry) {
  // This name is used when the entry has no Name field.
  std::string name = "dosya";
  if (auto const found = entry.find("Name"); found != entry.end()) {
    if (!found->is_string()) badName();
    name = found->get<std::string>();
    // Only the text after the last slash or backslash is kept, so ..\x\y.txt becomes y.txt inside
    // folder.
    size_t cut = name.size();
    while (cut > 0 && !isSeparator(name[cut - 1])) --cut;
    name.erase(0, cut);
  }
  // A name that ended in a separator is empty here and rejected, as are . and .., which would
  // point at folder itself or its parent.
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos || !isUtf8(name)) badName();
  return folder / name;
}

}  // namespace nativeui
