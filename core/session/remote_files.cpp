#include "session/remote_files.h"

#include <algorithm>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "base/json_codec.h"
#include "base/json_fields.h"
#include "base/utilities.h"
#include "platform/file_system.h"
#include "session/files.h"
#include "session/ordered_work.h"
#include "session/wire.h"

namespace hv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Blocks under way at once. One block per exchange leaves each side idle
// while the other encrypts, decodes and writes; a few in flight keep both
// busy. Every block still gets its own reply, in order.
constexpr std::size_t kBlocksInFlight = 8;
// Blocks of an upload read, encoded and framed ahead of the one being sent.
constexpr std::size_t kBlocksAhead = 3;
// Blocks of a download decoded and waiting for, or being written to, the disk.
constexpr std::size_t kBlocksBehind = 3;

[[noreturn]] void fail(const char* text) { throw std::runtime_error(text); }

bool cancelled(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(); }

void report(const TransferProgress& progress, std::uint64_t done, std::uint64_t total) {
  if (progress) progress(done, total);
}

// The failure path of a transfer: replies still under way are not waited
// for, and the host drops what it holds of the file.
void abandon(Wire& wire, std::deque<Wire::Sent>& inFlight) {
  for (const auto& sent : inFlight) wire.forget(sent);
  inFlight.clear();
  try {
    wire.request({{"Kind", "file-cancel"}});
  } catch (const std::exception&) {
  }
}

struct LocalPlace {
  platform::Folder folder;
  std::string name;
  std::error_code error;
};

// The blocks of a local file as "put-chunk" packets, read, encoded and
// framed a few ahead on a thread of their own, so that the transfer's thread
// only encrypts and sends. Each block is read exactly where the one before
// ended, as a block-by-block loop reads it, and a read's failure comes out
// where that block is taken.
class BlocksAhead {
 public:
  struct Block {
    Wire::Prepared packet;
    std::size_t length = 0;
  };

  BlocksAhead(platform::File& file, std::uint64_t size) : file(file), size(size) {}
  ~BlocksAhead() { work.discard(); }

  // The next block; only while the blocks taken are short of the size.
  Block next() {
    while (ahead.size() < kBlocksAhead && planned < size) {
      ahead.push_back(work.submit([this] { return readNext(); }));
      planned += std::min<std::uint64_t>(kFileBlock, size - planned);
    }
    // A read that came short left the plan ahead of the file: one more
    // block then either finds the rest or reports the change.
    if (ahead.empty()) ahead.push_back(work.submit([this] { return readNext(); }));
    Block block = ahead.front().get();
    ahead.pop_front();
    return block;
  }

 private:
  // On the worker: the block after the bytes read so far.
  Block readNext() {
    Block block;
    const auto due = static_cast<std::size_t>(std::min<std::uint64_t>(kFileBlock, size - read));
    if (due == 0) return block;
    buffer.resize(kFileBlock);
    std::error_code error;
    block.length = file.read(buffer.data(), due, error);
    if (block.length == 0) fail("Dosya aktarılırken değişti.");
    read += block.length;
    nlohmann::json packet = {{"Kind", "put-chunk"}};
    packet["Data"] = base64Encode(buffer.data(), block.length);
    // The Base64 text and the few keys around it.
    block.packet = Wire::prepare(std::move(packet), base64Length(block.length) + 128);
    return block;
  }

  platform::File& file;
  const std::uint64_t size;
  std::vector<std::uint8_t> buffer;  // the worker's
  std::uint64_t read = 0;            // the worker's: bytes read from the file
  std::uint64_t planned = 0;         // bytes the blocks handed over cover when every read is whole
  std::deque<std::future<Block>> ahead;
  OrderedWork work{kBlocksAhead, "hv-upload-read"};  // last: its thread ends before what it uses goes
};

// The blocks of a download written to the local file on a thread of their
// own, in the order they came, while the transfer's thread decodes the next
// ones and the connection's reader decrypts more: the three overlap. A
// failed write is reported at the next block handed over, or at finish, and
// no block after it is written.
class BlocksBehind {
 public:
  BlocksBehind(platform::File& file, std::uint64_t size, const TransferProgress& progress)
      : file(file), size(size), progress(progress) {}
  ~BlocksBehind() { stop(); }

  // A buffer for the next block, with the memory of one written before.
  Bytes take() {
    std::lock_guard guard(lock);
    if (spare.empty()) return {};
    Bytes buffer = std::move(spare.back());
    spare.pop_back();
    return buffer;
  }
  void write(Bytes block) {
    check();
    work.post([this, block = std::move(block)]() mutable { writeNow(std::move(block)); });
  }
  // Returns once every block handed over is written.
  void finish() {
    work.settle();
    check();
  }
  // Drops the blocks not written yet; returns once none is being written.
  void stop() { work.discard(); }

 private:
  void check() {
    if (failed.load()) fail("Yerel disk yazma hatası.");
  }
  // On the worker.
  void writeNow(Bytes block) {
    if (failed.load()) return;
    if (file.writeAll(block.data(), block.size())) {
      failed.store(true);
      return;
    }
    written += block.size();
    report(progress, written, size);
    std::lock_guard guard(lock);
    spare.push_back(std::move(block));
  }

  platform::File& file;
  const std::uint64_t size;
  const TransferProgress& progress;
  std::uint64_t written = 0;  // the worker's
  std::atomic<bool> failed{false};
  std::mutex lock;
  std::vector<Bytes> spare;  // guarded by lock
  OrderedWork work{kBlocksBehind, "hv-download-wr"};  // last: its thread ends before what it uses goes
};

LocalPlace localPlace(const fs::path& path) {
  LocalPlace place;
  const fs::path parent = path.parent_path();
  place.folder = platform::Folder::open(parent.empty() ? fs::path(".") : parent, false, place.error);
  place.name = path.filename().string();
  if (place.name.empty() || place.name == "." || place.name == "..") place.error = std::make_error_code(std::errc::is_a_directory);
  return place;
}

}  // namespace

void uploadFile(Wire& wire, const fs::path& local, const std::string& remote, const TransferProgress& progress,
                const std::atomic<bool>* cancel) {
  const LocalPlace place = localPlace(local);
  std::error_code error;
  const auto status = place.error ? platform::NameStatus{} : place.folder.status(place.name, true, error);
  if (place.error || error || !status.regular) fail("Yalnızca dosyalar aktarılabilir.");
  platform::File file = place.folder.openForReading(place.name, error);
  const auto opened = file.isOpen() ? file.status(error) : platform::NameStatus{};
  if (!file.isOpen() || error || !opened.regular) fail("Yerel dosya okunamadı.");
  const std::uint64_t size = opened.size;

  std::deque<Wire::Sent> inFlight;
  std::deque<std::size_t> blockSizes;
  BlocksAhead blocks(file, size);
  try {
    wire.request({{"Kind", "put-start"}, {"Text", remote}, {"Number", size}});
    report(progress, 0, size);
    std::uint64_t sent = 0, confirmed = 0;
    while (confirmed < size) {
      while (sent < size && inFlight.size() < kBlocksInFlight) {
        if (cancelled(cancel)) fail("Aktarım iptal edildi.");
        const BlocksAhead::Block block = blocks.next();
        inFlight.push_back(wire.postPrepared(block.packet));
        blockSizes.push_back(block.length);
        sent += block.length;
      }
      wire.await(inFlight.front());
      inFlight.pop_front();
      confirmed += blockSizes.front();
      blockSizes.pop_front();
      report(progress, confirmed, size);
    }
    wire.request({{"Kind", "put-end"}});
  } catch (const std::exception&) {
    abandon(wire, inFlight);
    throw;
  }
}

void downloadFile(Wire& wire, const std::string& remote, const fs::path& local, const TransferProgress& progress,
                  const std::atomic<bool>* cancel) {
  const LocalPlace place = localPlace(local);
  std::error_code error;
  if (!place.error && place.folder.status(place.name, false, error).exists)
    fail("Aynı isimde yerel dosya var; üzerine yazılmadı.");
  const std::string partialName = newPartialName();
  platform::File partial;
  bool created = false;
  std::deque<Wire::Sent> inFlight;
  std::optional<BlocksBehind> behind;
  try {
    const json started = wire.request({{"Kind", "get-start"}, {"Text", remote}});
    // Read whole and clamped: a size beyond every integer (1e300) cannot be
    // converted as it stands, and a negative one is as far out of range.
    const std::int64_t announced = integerField(started, "Number", 0, -1, std::int64_t(kLargestFile) + 1);
    if (announced < 0 || std::uint64_t(announced) > kLargestFile) fail("Dosya sınırı 20 GB.");
    const std::uint64_t size = std::uint64_t(announced);
    if (!place.error) partial = place.folder.createNew(partialName, error);
    if (!partial.isOpen()) fail("Yerel klasöre yazılamadı.");
    created = true;
    report(progress, 0, size);
    behind.emplace(partial, size, progress);
    std::uint64_t received = 0;
    for (;;) {
      // Enough requests under way for the rest of the file and the empty
      // block that ends it, and never more than the window.
      const std::uint64_t blocksDue = (size - received + kFileBlock - 1) / kFileBlock + 1;
      while (inFlight.size() < kBlocksInFlight && inFlight.size() < blocksDue) {
        if (cancelled(cancel)) fail("Aktarım iptal edildi.");
        inFlight.push_back(wire.post({{"Kind", "get-chunk"}}));
      }
      if (cancelled(cancel)) fail("Aktarım iptal edildi.");
      json reply = wire.await(inFlight.front());
      inFlight.pop_front();
      const auto data = reply.find("Data");
      Bytes bytes = behind->take();
      if (data != reply.end() && !data->is_string()) fail("Dosya bloğu geçersiz.");
      if (data != reply.end()) {
        std::string& text = data->get_ref<std::string&>();
        base64Decode(text, bytes);
        reuseText(std::move(text));
      } else {
        base64Decode(std::string_view(), bytes);
      }
      if (bytes.empty()) {
        if (received != size) fail("Eksik dosya aktarımı.");
        break;
      }
      if (bytes.size() > kFileBlock || bytes.size() > size - received) fail("Dosya bloğu geçersiz.");
      received += bytes.size();
      behind->write(std::move(bytes));
    }
    // Only a host that sent short blocks leaves requests under way here;
    // it has closed the file and refuses them.
    for (const auto& sent : inFlight) wire.forget(sent);
    inFlight.clear();
    behind->finish();
    if (partial.sync()) fail("Yerel disk yazma hatası.");
    partial.close();
    if (place.folder.moveWithoutReplacing(partialName, place.name)) fail("Dosya tamamlanamadı.");
  } catch (const std::exception&) {
    behind.reset();  // nothing writes to the partial file any more
    partial.close();
    if (created) place.folder.removeFile(partialName);
    abandon(wire, inFlight);
    throw;
  }
}

std::string joinRemote(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '\\') return folder + name;
  return folder + "\\" + name;
}

std::string lastPathElement(const std::string& name) {
  const auto separator = name.find_last_of("/\\");
  std::string last = separator == std::string::npos ? name : name.substr(separator + 1);
  if (last.empty() || last == "." || last == ".." || last.find('\0') != std::string::npos)
    fail("Dosya adı geçersiz.");
  return last;
}

}  // namespace hv
