#pragma once
// File operations whose failure would lose data: replacing a file so that a
// crash leaves either the old or the new content, and moving a file aside
// without ever overwriting one that is already there.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace hv::platform {

// Writes the bytes to path + ".tmp" (mode 0600), syncs it, renames it over the
// path and syncs the folder. On failure the ".tmp" file is removed, the old
// file stays as it was and the error is returned.
std::error_code replaceFileAtomically(const std::filesystem::path& path,
                                      std::span<const std::uint8_t> bytes);

// Creates the file (mode 0600) with its whole content at once: other readers
// see either no file or the complete one. Fails with EEXIST when it exists, so
// of two processes racing to create it exactly one wins.
std::error_code createFileAtomically(const std::filesystem::path& path,
                                     std::span<const std::uint8_t> bytes);

// Moves a file to a new name in the same file system and syncs the folder; an
// existing file at the new name is never replaced (that is an error, EEXIST).
std::error_code moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);
// The same by name inside one open folder (a descriptor, which may be opened
// as a path only): the folder cannot be swapped for another one between the
// creation of the file and its move.
std::error_code moveWithoutReplacing(int folder, const std::string& from, const std::string& to);

// The whole file, or nothing with the error in `error` (ENOENT when missing).
std::optional<std::vector<std::uint8_t>> readWholeFile(const std::filesystem::path& path,
                                                       std::error_code& error);

// Milliseconds since the system started, counting time spent suspended.
std::uint64_t tickCount();

}  // namespace hv::platform
