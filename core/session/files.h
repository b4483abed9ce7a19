#pragma once
// The host's file service of one session: listing, deleting, uploading and
// downloading files for the viewer. It keeps the viewer inside the shared
// folder unless the host's user granted full file access; an upload goes to a
// partial file beside its target and takes the target's name only when it is
// complete, never over an existing file.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace hv {

// Both directions move files in blocks of this size.
inline constexpr std::size_t kFileBlock = 196'608;
// The largest file either direction accepts (included).
inline constexpr std::uint64_t kLargestFile = 21'474'836'480ULL;
// Partial files, on both sides, are named ".halv-" + 32 hex digits + ".partial".
inline constexpr char kPartialPrefix[] = ".halv-";
std::string newPartialName();

class Files {
 public:
  explicit Files(const std::u16string& shareFolder);
  ~Files();
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;

  // The requested path (UTF-8) as an absolute, normalised path on this
  // computer, or a failure when the session may not reach it.
  std::filesystem::path resolve(const std::string& requested) const;
  // Answers one file message; a failure is raised with its text.
  nlohmann::json handle(const nlohmann::json& message);
  // Drops the running upload (with its partial file) and download.
  void reset();

  const std::filesystem::path root;  // empty when no folder is shared
  bool fullAccess = false;

 private:
  // Where a resolved path lies: its open folder and its name in it ("." for
  // the folder itself).
  struct Place {
    platform::Folder folder;
    std::string name;
    std::filesystem::path path;
    std::error_code error;  // the folder could not be opened
  };
  Place locate(const std::string& requested) const;

  nlohmann::json list(const std::string& requested) const;
  nlohmann::json listEverything() const;
  nlohmann::json remove(const std::string& requested) const;
  nlohmann::json putStart(const nlohmann::json& message);
  nlohmann::json putChunk(const nlohmann::json& message);
  nlohmann::json putEnd();
  nlohmann::json getStart(const std::string& requested);
  nlohmann::json getChunk();
  // Closes the running upload and deletes its partial file.
  void dropUpload();

  platform::File download;
  platform::File upload;
  std::filesystem::path partialPath;
  std::filesystem::path targetPath;
  std::uint64_t expected = 0;
  std::uint64_t received = 0;
  // The folder the running upload writes in, and the names in it.
  platform::Folder uploadFolder;
  std::string partialName;
  std::string targetName;
  std::vector<std::uint8_t> block;  // reused for every block read
};

}  // namespace hv
