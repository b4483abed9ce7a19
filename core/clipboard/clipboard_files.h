#pragma once
// The clipboard's list of files, as the host and the viewer read and write it.
#include <cstddef>
#include <string>
#include <vector>

namespace hv {

// A read gives at most this many files.
inline constexpr std::size_t kClipboardFileLimit = 1000;

// The clipboard's files, UTF-8 paths in the clipboard's order, at most
// kClipboardFileLimit; empty when it holds none or cannot be read. Never fails.
std::vector<std::string> readClipboardFiles();
// Replaces the clipboard's content by the files; fails with "Pano meşgul."
// when another program keeps the clipboard and "Pano yazılamadı." when there
// is no clipboard to write.
void writeClipboardFiles(const std::vector<std::string>& paths);

// A new, private folder ("Halvio-" and 32 hexadecimal digits) in the system's
// temporary folder, made fresh for one clipboard transfer; its full path.
// It is never deleted.
std::string newClipboardFolder();

}  // namespace hv
