/*
 * Keeps a stream's bytes and position in one shared MemoryStreamImpl, so every copy of the handle,
 * including what GetInputStreamAt and GetOutputStreamAt return, moves the same position.
 * DataWriter gathers bytes in pending_, and StoreAsync writes them at that position and completes
 * at once. The position then ends after the written bytes, so a reader must Seek(0) before
 * ReadToEnd.
 */
#include "ui/streams.h"

#include <algorithm>

namespace ui {

namespace detail {

class MemoryStreamImpl : public Object {
 public:
  std::string_view typeName() const noexcept override { return "InMemoryRandomAccessStream"; }
  std::vector<uint8_t> bytes;
  uint64_t position = 0;
};

}  // namespace detail

using detail::MemoryStreamImpl;

UI_DEFINE_IS_TYPE(InMemoryRandomAccessStream, MemoryStreamImpl)

namespace {
MemoryStreamImpl* M(IInspectable const& h) {
  // Every stream member reaches the bytes through here, so an empty handle throws E_POINTER.
  if (!h) throw hresult_error(hresults::E_POINTER_, u"Invalid pointer");
  return detail::impl_of<MemoryStreamImpl>(h);
}
}  // namespace

InMemoryRandomAccessStream::InMemoryRandomAccessStream()
    : InMemoryRandomAccessStream(detail::take, std::make_shared<MemoryStreamImpl>()) {}
uint64_t InMemoryRandomAccessStream::Size() const { return M(*this)->bytes.size(); }
uint64_t InMemoryRandomAccessStream::Position() const { return M(*this)->position; }
void InMemoryRandomAccessStream::Seek(uint64_t p) const { M(*this)->position = p; }
InMemoryRandomAccessStream InMemoryRandomAccessStream::GetOutputStreamAt(uint64_t p) const {
  Seek(p);
  return *this;
}
InMemoryRandomAccessStream InMemoryRandomAccessStream::GetInputStreamAt(uint64_t p) const {
  Seek(p);
  return *this;
}
std::vector<uint8_t> InMemoryRandomAccessStream::ReadToEnd() const {
  auto* m = M(*this);
  // A position past the end is clamped: position 10 on 4 bytes reads nothing.
  size_t from = static_cast<size_t>(std::min<uint64_t>(m->position, m->bytes.size()));
  return {m->bytes.begin() + static_cast<std::ptrdiff_t>(from), m->bytes.end()};
}
void InMemoryRandomAccessStream::Write(std::span<uint8_t const> in) const {
  auto* m = M(*this);
  size_t at = static_cast<size_t>(m->position);
  // Writing past the end grows the array and zero-fills any gap: 2 bytes at position 6 of 4 make
  // 8.
  if (m->bytes.size() < at + in.size()) m->bytes.resize(at + in.size());
  std::copy(in.begin(), in.end(), m->bytes.begin() + static_cast<std::ptrdiff_t>(at));
  m->position = at + in.size();
}

DataWriter::DataWriter(IOutputStream const& stream) : stream_(stream) {}
void DataWriter::WriteBytes(std::span<uint8_t const> bytes) { pending_.insert(pending_.end(), bytes.begin(), bytes.end()); }
IAsyncOperation<uint32_t> DataWriter::StoreAsync() {
  auto state = std::make_shared<IAsyncOperation<uint32_t>::State>();
  uint32_t n = static_cast<uint32_t>(pending_.size());
  // After DetachStream the bytes are dropped, yet the count is still reported.
  if (stream_) stream_.Write(pending_);
  pending_.clear();
  state->complete(n);
  return IAsyncOperation<uint32_t>(state);
}
IOutputStream DataWriter::DetachStream() {
  IOutputStream s = stream_;
  stream_ = IOutputStream(nullptr);
  return s;
}

}  // namespace ui
