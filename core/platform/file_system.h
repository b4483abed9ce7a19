#pragma once
// The file system as the shared-folder file service and the transfers use it:
// folders opened once and then worked in by name, so that a folder swapped for
// a link between a check and its use cannot redirect the work; a confined
// mode in which nothing opened below a folder can leave it (no "..", no
// symbolic link, no other mount on the way); the user's known folders; and the
// roots of the file system.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace hv::platform {

// What a name in a folder stands for.
struct NameStatus {
  bool exists = false;
  bool regular = false;
  bool directory = false;
  bool link = false;        // a symbolic link (only when links are not followed)
  bool mountPoint = false;  // the root of another mount: entering it crosses file systems
  std::uint64_t size = 0;
};

// An open file; closed once, at the latest when the object goes.
class File {
 public:
  File() = default;
  explicit File(int descriptor) : fd(descriptor) {}
  File(File&& other) noexcept
      : fd(other.fd), written(other.written), handedToDisk(other.handedToDisk) {
    other.fd = -1;
  }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }

  bool isOpen() const { return fd >= 0; }
  int descriptor() const { return fd; }
  // close() can report a delayed write error; it is returned, not lost.
  std::error_code close();
  // Reads until length bytes arrived or the file ended; the count read.
  std::size_t read(std::uint8_t* buffer, std::size_t length, std::error_code& error);
  // Appends; starts the disk on the file's earlier parts as it grows.
  std::error_code writeAll(const std::uint8_t* data, std::size_t length);
  // Puts the written content on the disk; a write error the system only
  // noticed later shows here.
  std::error_code sync();
  // What the open file is: its type and size.
  NameStatus status(std::error_code& error) const;

 private:
  int fd = -1;
  std::uint64_t written = 0;       // bytes appended through writeAll
  std::uint64_t handedToDisk = 0;  // of those, the ones whose writeback was started
};

// True for the failures of a confined open that tried to leave its folder:
// through a symbolic link, onto another mount, or above it.
bool leadsOut(const std::error_code& error);

// An open folder and the work on the names directly in it. A name is one
// element: never empty, ".", ".." or text holding '/'; "." alone names the
// folder itself for status().
class Folder {
 public:
  Folder() = default;
  // Opens the folder at path. A confined folder keeps everything opened
  // through it below itself; path's last element must then not be a link.
  static Folder open(const std::filesystem::path& path, bool confined, std::error_code& error);
  // A folder below this one, by a relative path of plain elements; confined
  // as this one is.
  Folder below(const std::filesystem::path& relative, std::error_code& error) const;

  bool isOpen() const { return handle.isOpen(); }

  // Links are followed only when asked and the folder is not confined.
  NameStatus status(const std::string& name, bool followLinks, std::error_code& error) const;
  // Opens an existing file for reading without waiting on special files.
  File openForReading(const std::string& name, std::error_code& error) const;
  // Creates a file that did not exist (EEXIST otherwise), for writing.
  File createNew(const std::string& name, std::error_code& error) const;
  // Removes a file (never a folder).
  std::error_code removeFile(const std::string& name) const;
  // Renames within this folder; an existing file at `to` is never replaced.
  std::error_code moveWithoutReplacing(const std::string& from, const std::string& to) const;
  // Every name in the folder in the system's order, without "." and "..",
  // with its status as status() gives it (links followed when asked and not
  // confined); a name whose status cannot be read comes with the error.
  std::error_code list(bool followLinks,
                       const std::function<void(const std::string& name, const NameStatus& status,
                                                const std::error_code& statusError)>& each) const;

 private:
  File handle;  // opened as a path only: good for the *at calls, not for reading
  bool confinedTo = false;
};

// True when the path is a symbolic link or the root of a mount other than
// its parent's; false when it is neither or cannot be read.
bool isLinkOrMountPoint(const std::filesystem::path& path);
bool isSymbolicLink(const std::filesystem::path& path);

enum class KnownFolder { desktop, documents };
// The user's folder as the XDG user directories name it ($HOME/Desktop and
// $HOME/Documents when they do not); nothing when no such folder exists.
// The environment and the settings file are read once per process.
std::optional<std::filesystem::path> knownFolder(KnownFolder which);
// The folder named for key (for example "XDG_DESKTOP_DIR") in the text of a
// user-dirs.dirs file, or nothing when the text does not name one.
std::optional<std::filesystem::path> userDirFromSettings(const std::string& text, const std::string& key,
                                                         const std::filesystem::path& home);

// The starting points of the whole file system, as the drive list of the
// file service shows them.
std::vector<std::string> fileSystemRoots();

}  // namespace hv::platform
