#include "session/files.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "base/failure_texts.h"
#include "base/json_codec.h"
#include "base/json_fields.h"
#include "base/utilities.h"
#include "platform/platform.h"

namespace hv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::size_t kMostEntries = 3000;
// Messages waiting or running on the service's worker: a few blocks.
constexpr std::size_t kWorkDepth = 4;
// Blocks of a download read and encoded ahead of the one asked for: the
// viewer keeps several requests under way, so the next few are sure to come.
constexpr std::size_t kReadsAhead = 4;
// A "get-chunk" reply as the JSON writer lays it out (members sorted):
// the length header, then the Data string, then the Reply id.
constexpr std::string_view kChunkHead{"\0\0\0\0{\"Data\":\"", 13};
constexpr std::string_view kChunkTail{"\",\"Reply\":"};
const char* const kOutside = "Yol paylaşım alanı dışında.";
const char* const kLinkOnTheWay = "Bağlantı/junction klasörlerine erişim kapalı.";
const char* const kNeedFullPath = "Tam bir disk/klasör yolu belirtin.";
// What the native log says was being done when the system refused.
const char* const kListing = "Klasör listeleme";

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

// Without a trailing separator, except for the file system's root.
fs::path normalised(const fs::path& path) {
  std::string text = path.lexically_normal().native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

fs::path makeRoot(const std::u16string& folder) {
  if (folder.empty()) return {};
  std::error_code error;
  const fs::path absolute = fs::absolute(fs::path(toUtf8(folder)), error);
  return error ? fs::path() : normalised(absolute);
}

// File names here are bytes; the wire carries UTF-8. Bytes that are not
// UTF-8 show as U+FFFD, as unpaired surrogates do in names on other systems.
std::string displayText(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  const auto* p = reinterpret_cast<const unsigned char*>(name.data());
  std::size_t i = 0;
  while (i < name.size()) {
    if (p[i] < 0x80) {
      out.push_back(static_cast<char>(p[i++]));
      continue;
    }
    const std::size_t length = platform::utf8SequenceLength(std::string_view(name).substr(i));
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(name, i, length);
      i += length;
    }
  }
  return out;
}

// The size a "put-start" announces; a missing or negative one counts as the
// largest, so that the limit refuses it.
std::uint64_t announcedSize(const json& message) {
  const auto number = message.find("Number");
  if (number == message.end()) return std::numeric_limits<std::uint64_t>::max();
  if (!number->is_number()) fail("“Number” bir sayı olmalı.");
  if (number->is_number_integer() && number->get<std::int64_t>() < 0) return std::numeric_limits<std::uint64_t>::max();
  if (number->is_number_float()) {
    const double value = number->get<double>();
    return value >= 0 && value <= double(kLargestFile) ? static_cast<std::uint64_t>(value)
                                                        : std::numeric_limits<std::uint64_t>::max();
  }
  return number->get<std::uint64_t>();
}

struct Entry {
  std::string name;
  std::string path;
  bool directory;
  std::uint64_t size;
};

json sortedEntries(std::vector<Entry>& entries) {
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.directory != b.directory) return a.directory;
    return a.name < b.name;  // bytes of the UTF-8 text: upper case before lower case
  });
  json list = json::array();
  for (auto& entry : entries)
    list.push_back({{"Name", std::move(entry.name)},
                    {"Path", std::move(entry.path)},
                    {"Directory", entry.directory},
                    {"Size", entry.size}});
  return {{"Entries", std::move(list)}};
}

}  // namespace

std::string newPartialName() { return kPartialPrefix + randomHex(16) + ".partial"; }

Files::Files(const std::u16string& shareFolder)
    : root(makeRoot(shareFolder)), work(kWorkDepth, "hv-file-work"), reads(kReadsAhead, "hv-file-read") {}

Files::~Files() {
  // Messages not handled yet are dropped unanswered: the session is over.
  work.discard();
  reset();
}

fs::path Files::resolve(const std::string& requested) const {
  toWide(requested);  // refuses text that is not UTF-8
  std::string text = requested;
  std::replace(text.begin(), text.end(), '\\', '/');
  // A NUL would end the path early on its way to the system, naming another file.
  const bool hasNul = text.find('\0') != std::string::npos;
  if (fullAccess) {
    if (hasNul || text.empty() || text.front() != '/') fail(kNeedFullPath);
    return normalised(text);
  }
  if (root.empty() || hasNul || (!text.empty() && text.front() == '/') || text.find(':') != std::string::npos)
    fail(kOutside);
  const fs::path joined = normalised(root / text);
  // Compared exactly: this file system tells "Paylaşım" from "paylaşım".
  const std::string& base = root.native();
  const std::string& full = joined.native();
  const bool inside = full == base || (full.size() > base.size() && full.compare(0, base.size(), base) == 0 &&
                                       (base.back() == '/' || full[base.size()] == '/'));
  if (!inside) fail(kOutside);
  for (fs::path step = joined; step.native().size() > base.size(); step = step.parent_path())
    if (platform::isLinkOrMountPoint(step)) fail(kLinkOnTheWay);
  if (platform::isSymbolicLink(root)) fail(kLinkOnTheWay);
  return joined;
}

Files::Place Files::locate(const std::string& requested) const {
  Place place;
  place.path = resolve(requested);
  if (fullAccess) {
    const bool top = place.path == place.path.root_path();
    place.folder = platform::Folder::open(top ? place.path : place.path.parent_path(), false, place.error);
    place.name = top ? "." : place.path.filename().string();
    return place;
  }
  // The share is opened afresh for every request, confined: whatever the
  // checks above saw, nothing opened through it can lie outside it.
  platform::Folder share = platform::Folder::open(root, true, place.error);
  const fs::path relative = place.path.lexically_relative(root);
  if (place.error || relative == ".") {
    place.folder = std::move(share);
    place.name = ".";
    return place;
  }
  place.name = relative.filename().string();
  place.folder = relative.has_parent_path() ? share.below(relative.parent_path(), place.error) : std::move(share);
  return place;
}

json Files::handle(const json& message) {
  settle();
  return handleNow(message);
}

void Files::handleLater(json message, Answer answer) {
  const auto run = [this](const json& message, const Answer& answer) {
    json reply;
    try {
      reply = handleNow(message);
    } catch (const json::exception&) {
      answer(json(), "İstek geçersiz.");
      return;
    } catch (const std::exception& failure) {
      answer(json(), failure.what());
      return;
    }
    answer(std::move(reply), nullptr);
  };
  // Only a block to write goes behind: the other messages are quick, and a
  // "get-chunk" there would wait for the read queued behind itself.
  if (textField(message, "Kind") != "put-chunk") {
    settle();
    run(message, answer);
    return;
  }
  work.post([run, message = std::move(message), answer = std::move(answer)]() mutable {
    run(message, answer);
    const auto data = message.find("Data");
    if (data != message.end() && data->is_string()) reuseText(std::move(data->get_ref<std::string&>()));
  });
}

void Files::settle() { work.settle(); }

json Files::handleNow(const json& message) {
  const std::string kind = textField(message, "Kind");
  if (kind == "list") return list(strictText(message, "Text"));
  if (kind == "delete") return remove(strictText(message, "Text"));
  if (kind == "put-start") return putStart(message);
  if (kind == "put-chunk") return putChunk(message);
  if (kind == "put-end") return putEnd();
  if (kind == "get-start") return getStart(strictText(message, "Text"));
  if (kind == "get-chunk") return getChunk();
  if (kind == "file-cancel") {
    reset();
    return json::object();
  }
  fail("Bilinmeyen dosya işlemi.");
}

json Files::list(const std::string& requested) const {
  if (fullAccess && requested.empty()) return listEverything();
  Place place = locate(requested);
  platform::Folder folder;
  if (!place.error) folder = place.name == "." ? std::move(place.folder) : place.folder.below(place.name, place.error);
  if (place.error)
    fail(!fullAccess && platform::leadsOut(place.error) ? kLinkOnTheWay : systemFailureText(place.error, kListing));

  std::vector<Entry> entries;
  std::error_code unreadable;
  const auto failure = folder.list(fullAccess, [&](const std::string& name, const platform::NameStatus& status,
                                                   const std::error_code& statusError) {
    // The iteration runs to its end even past the limit: a folder that
    // fails half-way fails the listing.
    if (name.rfind(kPartialPrefix, 0) == 0 || entries.size() >= kMostEntries) return;
    if (!fullAccess && (statusError || status.link || status.mountPoint)) return;
    if (statusError) {
      if (!unreadable) unreadable = statusError;
      return;
    }
    const fs::path full = place.path / name;
    std::string path = fullAccess ? full.native() : full.lexically_relative(root).native();
    if (!fullAccess) std::replace(path.begin(), path.end(), '/', '\\');
    entries.push_back({displayText(name), displayText(path), status.directory, status.directory ? 0 : status.size});
  });
  if (failure) fail(systemFailureText(failure, kListing));
  if (unreadable) fail(systemFailureText(unreadable, kListing));
  return sortedEntries(entries);
}

json Files::listEverything() const {
  std::vector<Entry> entries;
  for (const auto& [which, name] : {std::pair{platform::KnownFolder::desktop, "Masaüstü"},
                                    std::pair{platform::KnownFolder::documents, "Belgeler"}})
    if (const auto folder = platform::knownFolder(which)) entries.push_back({name, displayText(*folder), true, 0});
  for (const auto& top : platform::fileSystemRoots()) entries.push_back({top, top, true, 0});
  return sortedEntries(entries);
}

json Files::remove(const std::string& requested) const {
  const Place place = locate(requested);
  if (place.error && !fullAccess && platform::leadsOut(place.error)) fail(kLinkOnTheWay);
  std::error_code error;
  const auto status = place.error ? platform::NameStatus{} : place.folder.status(place.name, false, error);
  // Not following links: a link is refused even when it names a regular file.
  if (place.error || error || !status.regular) fail("Yalnızca normal dosyalar silinebilir.");
  error = place.folder.removeFile(place.name);
  if (error == std::errc::no_such_file_or_directory) fail("Dosya silinemedi.");
  if (error) fail(systemFailureText(error, "Dosya silme"));
  return json::object();
}

json Files::putStart(const json& message) {
  reset();
  const std::uint64_t size = announcedSize(message);
  if (size > kLargestFile) fail("Dosya sınırı 20 GB.");
  Place place = locate(strictText(message, "Text"));
  // Listings hide every name of the partial files' pattern: such a file
  // would stay hidden for good, and nothing would ever remove it.
  if (place.name.rfind(kPartialPrefix, 0) == 0) fail("Dosya adı geçersiz.");
  if (place.error) fail(!fullAccess && platform::leadsOut(place.error) ? kLinkOnTheWay : "Hedef klasöre yazma izni yok.");
  std::error_code error;
  const auto status = place.folder.status(place.name, false, error);
  if (status.exists) fail("Aynı isimde dosya var; üzerine yazılmadı.");
  if (error && error != std::errc::no_such_file_or_directory) fail(systemFailureText(error, "Dosya yükleme"));
  const std::string name = newPartialName();
  upload = place.folder.createNew(name, error);
  if (!upload.isOpen()) fail(!fullAccess && platform::leadsOut(error) ? kLinkOnTheWay : "Hedef klasöre yazma izni yok.");
  uploadFolder = std::move(place.folder);
  partialName = name;
  targetName = place.name;
  expected = size;
  received = 0;
  return json::object();
}

json Files::putChunk(const json& message) {
  const auto data = message.find("Data");
  if (!upload.isOpen() || data == message.end() || !data->is_string()) fail("Aktif yükleme yok.");
  const Bytes bytes = base64Decode(data->get_ref<const std::string&>());
  if (bytes.size() > kFileBlock || received + bytes.size() > expected) fail("Geçersiz dosya bloğu.");
  if (upload.writeAll(bytes.data(), bytes.size())) {
    // Some of the block may be in the file: the upload cannot go on without
    // a hole, so it is dropped and no later block can complete it.
    dropUpload();
    fail("Dosya yazılamadı.");
  }
  received += bytes.size();
  return json::object();
}

json Files::putEnd() {
  if (!upload.isOpen() || received != expected) fail("Eksik dosya aktarımı.");
  // On the disk before it gets its name: a crash must not leave a short
  // file under the final name.
  if (upload.sync()) {
    dropUpload();
    fail("Dosya yazılamadı.");
  }
  upload.close();
  if (uploadFolder.moveWithoutReplacing(partialName, targetName))
    fail("Dosya tamamlanamadı; hedef dosya değişmedi.");
  partialName.clear();
  uploadFolder = platform::Folder();
  return json::object();
}

json Files::getStart(const std::string& requested) {
  endDownload();
  const Place place = locate(requested);
  if (place.error) fail(!fullAccess && platform::leadsOut(place.error) ? kLinkOnTheWay : "Dosya bulunamadı.");
  std::error_code error;
  if (!place.folder.status(place.name, true, error).regular) fail("Dosya bulunamadı.");
  platform::File file = place.folder.openForReading(place.name, error);
  if (!file.isOpen()) {
    if (!fullAccess && platform::leadsOut(error)) fail(kLinkOnTheWay);
    fail(error == std::errc::no_such_file_or_directory ? "Dosya bulunamadı." : "Dosya okunamıyor.");
  }
  // What was opened is what counts: the name may have changed since the check.
  const auto opened = file.status(error);
  if (error || !opened.regular) fail("Dosya bulunamadı.");
  download = std::move(file);
  readAhead();
  return {{"Number", opened.size}};
}

json Files::getChunk() {
  FramedChunk chunk = takeChunk();
  const std::size_t start = kChunkHead.size();
  std::string data(chunk.bytes, start, chunk.length - start - kChunkTail.size());
  giveBack(std::move(chunk));
  return {{"Data", std::move(data)}};
}

Files::FramedChunk Files::takeChunk() {
  if (!download.isOpen()) fail("Aktif indirme yok.");
  readAhead();
  FramedChunk chunk;
  try {
    chunk = ahead.front().get();
  } catch (const std::exception&) {
    endDownload();
    throw;
  }
  ahead.pop_front();
  // The empty block ends the download; the reads past it found nothing either.
  if (chunk.length == kChunkHead.size() + kChunkTail.size())
    endDownload();
  else
    readAhead();
  return chunk;
}

void Files::giveBack(FramedChunk chunk) {
  // A buffer that a long request id stretched is not worth holding.
  if (chunk.bytes.capacity() > 2 * base64Length(kFileBlock)) return;
  std::lock_guard guard(sparesLock);
  if (spares.size() <= kReadsAhead) spares.push_back(std::move(chunk.bytes));
}

void Files::FramedChunk::finish(const std::string& id) {
  thread_local std::string tail;
  tail.clear();
  writeJson(tail, id);
  tail += '}';
  if (bytes.size() < length + tail.size()) bytes.resize(length + tail.size());
  tail.copy(bytes.data() + length, tail.size());
  length += tail.size();
  const std::size_t body = length - 4;
  for (int i = 0; i < 4; ++i) bytes[std::size_t(i)] = static_cast<char>(body >> (24 - 8 * i));
}

void Files::readAhead() {
  while (ahead.size() < kReadsAhead) ahead.push_back(reads.submit([this] { return readBlock(); }));
}

Files::FramedChunk Files::readBlock() {
  if (block.size() != kFileBlock) block.resize(kFileBlock);
  std::error_code error;
  const std::size_t count = download.read(block.data(), block.size(), error);
  if (error) fail("Dosya okunamıyor.");
  FramedChunk chunk;
  {
    std::lock_guard guard(sparesLock);
    if (!spares.empty()) {
      chunk.bytes = std::move(spares.back());
      spares.pop_back();
    }
  }
  // Room for the whole reply with a request id of the usual 32 digits; a
  // buffer that already has it is written over, not cleared first.
  const std::size_t text = base64Length(count);
  const std::size_t room = kChunkHead.size() + base64Length(kFileBlock) + kChunkTail.size() + 64;
  if (chunk.bytes.size() < room) chunk.bytes.resize(room);
  char* to = chunk.bytes.data();
  kChunkHead.copy(to, kChunkHead.size());
  base64EncodeTo(block.data(), count, to + kChunkHead.size());
  kChunkTail.copy(to + kChunkHead.size() + text, kChunkTail.size());
  chunk.length = kChunkHead.size() + text + kChunkTail.size();
  return chunk;
}

void Files::endDownload() {
  reads.discard();
  ahead.clear();
  download.close();
}

void Files::reset() {
  settle();
  endDownload();
  dropUpload();
}

void Files::dropUpload() {
  upload.close();
  if (!partialName.empty()) uploadFolder.removeFile(partialName);
  uploadFolder = platform::Folder();
  partialName.clear();
  received = 0;
}

}  // namespace hv
