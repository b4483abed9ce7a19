#pragma once
// The host's file service of one session: listing, deleting, uploading and
// downloading files for the viewer. It keeps the viewer inside the shared
// folder unless the host's user granted full file access; an upload goes to a
// partial file beside its target and takes the target's name only when it is
// complete, never over an existing file.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "session/ordered_work.h"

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
  // Answers one file message, after every message handed over to
  // handleLater; a failure is raised with its text.
  nlohmann::json handle(const nlohmann::json& message);
  // The reply to a message handled behind its caller, or the failure's text
  // (the reply is then empty).
  using Answer = std::function<void(nlohmann::json reply, const char* failure)>;
  // Answers the message after every message handed over before it. A
  // "put-chunk" is decoded and written on the service's own thread, which
  // calls answer, while the caller goes on (unless a few blocks still wait):
  // the session decrypts the next blocks meanwhile. Any other message is
  // handled and answered on the caller's thread.
  void handleLater(nlohmann::json message, Answer answer);
  // Returns once every message handed over is handled and answered.
  void settle();
  // Drops the running upload (with its partial file) and download.
  void reset();

  // The reply to a "get-chunk", framed on the thread that reads the file
  // ahead: the length header, then {"Data":"<Base64>","Reply": and, once
  // finish() has added it, the request's id and the closing brace. The text
  // is the one a reply object would be written as. Its buffer keeps its size
  // from block to block: only the first `length` bytes count.
  struct FramedChunk {
    std::string bytes;
    std::size_t length = 0;
    // Adds the id; the text is then whole and its header true.
    void finish(const std::string& id);
  };
  // The next block of the running download, framed; the empty one ends it.
  // A failure is raised with its text.
  FramedChunk takeChunk();
  // Lets a later block reuse the memory of one that was sent.
  void giveBack(FramedChunk chunk);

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
  // The next block of the download, framed; runs on the reader.
  FramedChunk readBlock();
  // Keeps reads of the download's next blocks under way.
  void readAhead();
  // Ends the download: the reads ahead are dropped, then the file closed.
  void endDownload();
  nlohmann::json handleNow(const nlohmann::json& message);
  // Closes the running upload and deletes its partial file.
  void dropUpload();

  platform::File download;
  platform::File upload;
  std::uint64_t expected = 0;
  std::uint64_t received = 0;
  // The folder the running upload writes in, and the names in it.
  platform::Folder uploadFolder;
  std::string partialName;
  std::string targetName;
  std::vector<std::uint8_t> block;  // the reader's, reused for every block read
  // The download's next blocks, read and encoded while the ones before
  // travel; the reader reads on from where the block before ended.
  std::deque<std::future<FramedChunk>> ahead;
  // Buffers of blocks sent, for the reader's next ones.
  std::mutex sparesLock;
  std::vector<std::string> spares;
  // Everything above is touched by one thread at a time: the caller's, the
  // worker's while a message handed over runs there, or (the download and
  // its block) the reader's while a read ahead runs. The reads have a thread
  // of their own, so that a message waiting for the writes behind it never
  // waits for reads ahead too.
  // Last, so that their threads end before the state they work on goes.
  OrderedWork work;
  OrderedWork reads;
};

}  // namespace hv
