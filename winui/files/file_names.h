#pragma once
// The file centre's texts and names: a row's size text, the name filter,
// the parent of a remote folder, the remote path of an upload and the local
// name of a download. No state, no elements: any thread.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ui/text_search.h"

namespace nativeui {

// "—" for a folder; otherwise "%.1f KB" of bytes / 1024 below 1,048,576
// bytes and "%.1f MB" of bytes / 1,048,576 from there on, with a point
// whatever the locale.
std::u16string fileSizeText(uint64_t bytes, bool directory);
// An entry's "Size" as bytes: a negative, fractional or missing value
// reads as what an unsigned count of bytes can hold of it.
uint64_t entrySize(nlohmann::json const& entry);
// The filter of the rows: empty shows all, else a substring compared
// without regard to case.
bool nameMatches(std::u16string_view name, std::u16string_view filter);
// The same filter prepared once for every row of a listing.
class NameFilter {
 public:
  explicit NameFilter(std::u16string_view filter) : search_(filter) {}
  bool matches(std::u16string_view name) const { return search_.FoundIn(name); }

 private:
  ui::TextSearch search_;
};
// The folder above a remote folder, `\` and `/` both separating: a root
// (D:\, D:, /) and the empty path give the empty path, the top level.
std::u16string parentFolder(std::u16string_view folder);
// Where an uploaded file goes: the bare name at the top level, else the
// folder and the name with a `\` between them.
std::string remoteFilePath(std::string const& folder, std::string const& name);
// The name a local file is sent under: its last component, which must be
// UTF-8 ("Dosya adı geçersiz." otherwise).
std::string uploadName(std::filesystem::path const& local);
// The local path of a download into `folder`: the last component of the
// remote "Name" ("dosya" when missing); "", ".", ".." and names holding NUL
// fail with "Dosya adı geçersiz.".
std::filesystem::path downloadTarget(std::filesystem::path const& folder, nlohmann::json const& entry);

}  // namespace nativeui
