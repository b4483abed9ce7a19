/*
 * Reads a file chosen for sending into Base64 text with its name, and writes a received Base64
 * file into a folder, all through POSIX descriptors. Descriptor closes whatever it holds when it
 * leaves scope, so each early return releases the folder and the file. readChatAttachment checks
 * the name, then the kind and size of the already opened file, before it reads. writeChatFile
 * decodes first, creates the file relative to the opened folder, writes it while
 * FileSizeSignalHeld holds back SIGXFSZ, and removes its own file again if the write fails.
 */
#include "messenger/chat_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>

#include "base64.h"
#include "common.h"

namespace nativeui {
namespace {

// Owns one descriptor; a negative value means none and is never closed. Copying is deleted, so no
// two objects close the same descriptor.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(Descriptor const&) = delete;
  Descriptor& operator=(Descriptor const&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A file that would grow past RLIMIT_FSIZE raises SIGXFSZ, whose default
// ends the process: it is held back for this thread while the file is
// written and taken out of the pending set afterwards, so the write just fails.
class FileSizeSignalHeld {
 public:
  // Blocks only SIGXFSZ, and only for the calling thread; the previous mask is kept in old_ so the
  // destructor can put it back unchanged.
  FileSizeSignalHeld() {
    sigemptyset(&only_);
    sigaddset(&only_, SIGXFSZ);
    pthread_sigmask(SIG_BLOCK, &only_, &old_);
  }
  ~FileSizeSignalHeld() {
    sigset_t pending;
    sigemptyset(&pending);
    timespec none{0, 0};
    // Before the mask is restored, each pending SIGXFSZ is taken with a zero-timeout sigtimedwait,
    // so unblocking cannot deliver it. The loop stops once none is pending or the wait takes
    // nothing.
    while (sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) && sigtimedwait(&only_, nullptr, &none) == SIGXFSZ) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  FileSizeSignalHeld(FileSizeSignalHeld const&) = delete;
  FileSizeSignalHeld& operator=(FileSizeSignalHeld const&) = delete;

 private:
  sigset_t only_;
  sigset_t old_;
};

// Loops over short writes until every byte is out. EINTR retries, while a zero or any other error
// returns false. For example, 100 bytes written as 60 and then 40 return true.
bool writeAll(int fd, std::uint8_t const* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

ChatAttachment readChatAttachment(std::filesystem::path const& path) {
  ChatAttachment attachment;
  std::string const native = path.filename().native();
  // The name must come back unchanged from a UTF-8 round trip, so bytes that are not valid UTF-8
  // are refused, and so is an empty name.
  if (native.empty() || toUtf8(fromUtf8(native)) != native) {
    attachment.error = u"Dosya adı geçersiz.";
    return attachment;
  }
  // With O_NONBLOCK a FIFO opens at once instead of waiting for a writer; it is then refused by
  // the S_ISREG check. O_NOCTTY keeps a terminal from becoming the controlling one.
  Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat info {};
  if (file.get() < 0 || ::fstat(file.get(), &info) != 0) {
    attachment.error = u"Dosya gönderimi için sınır 128 KB.";
    return attachment;
  }
  if (!S_ISREG(info.st_mode)) {
    attachment.error = u"Dosya okunamadı.";
    return attachment;
  }
  // A size of zero, or over kChatFileLimit, is refused. Exactly 131072 bytes passes.
  if (info.st_size <= 0 || static_cast<std::uint64_t>(info.st_size) > kChatFileLimit) {
    attachment.error = u"Dosya gönderimi için sınır 128 KB.";
    return attachment;
  }
  // The buffer is one byte longer than the size fstat gave. For a size of 1000, reading all 1001
  // bytes shows the file grew, and reaching end of file early shows it shrank. In both cases got
  // differs from size.
  std::size_t const size = static_cast<std::size_t>(info.st_size);
  // One byte more than the size shows a file that grew meanwhile.
  std::vector<std::uint8_t> bytes(size + 1);
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(file.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      attachment.error = u"Dosya okunamadı.";
      return attachment;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got != size) {
    attachment.error = u"Dosya okunamadı.";
    return attachment;
  }
  // Only the first size bytes are encoded; the extra byte exists only for the check.
  attachment.value = toBase64(std::span<std::uint8_t const>(bytes.data(), size));
  attachment.name = native;
  return attachment;
}

// Example: "C:..\\x\\report.pdf" loses "C:", then everything up to the last backslash, leaving
// "report.pdf". "folder/" ends empty and becomes "dosya".
std::u16string chatSaveName(std::u16string_view name) {
  if (name.size() >= 2 && name[1] == u':' &&
      ((name[0] >= u'A' && name[0] <= u'Z') || (name[0] >= u'a' && name[0] <= u'z')))
    name.remove_prefix(2);
  if (auto cut = name.find_last_of(u"/\\"); cut != std::u16string_view::npos) name.remove_prefix(cut + 1);
  if (name.empty() || name == u"." || name == u".." || name.find(u'\0') != std::u16string_view::npos) return u"dosya";
  return std::u16string(name);
}

ChatSaveOutcome writeChatFile(std::filesystem::path const& folder, std::u16string const& name, std::string_view value) {
  std::vector<std::uint8_t> bytes;
  // Decoding comes before anything touches the disk, so bad content leaves no file behind.
  if (!decodeChatBase64(value, bytes)) return ChatSaveOutcome::BadContent;
  std::string const leaf = toUtf8(chatSaveName(name));
  // The folder is opened once, and the file is created with openat relative to it. The new name is
  // resolved in that same directory, with O_NOFOLLOW and owner-only mode 0600.
  Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() < 0) return ChatSaveOutcome::NotCreated;
  // O_EXCL refuses any existing entry, a planted link included.
  Descriptor file(::openat(directory.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0) return ChatSaveOutcome::NotCreated;
  bool written;
  {
    // The signal is held only around the write; the scope ends before the cleanup below.
    FileSizeSignalHeld held;
    written = writeAll(file.get(), bytes.data(), bytes.size());
  }
  if (written) return ChatSaveOutcome::Saved;
  // Only the file this call made goes: the name is checked to still be it.
  struct stat made {}, named {};
  // The name is unlinked only if its device and inode still match the descriptor written to.
  // Something put in its place meanwhile stays.
  if (::fstat(file.get(), &made) == 0 && ::fstatat(directory.get(), leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      made.st_dev == named.st_dev && made.st_ino == named.st_ino)
    ::unlinkat(directory.get(), leaf.c_str(), 0);
  return ChatSaveOutcome::NotWritten;
}

}  // namespace nativeui
