#pragma once
// In-memory streams and DataWriter, the way pages hand downloaded bytes to a
// BitmapImage: write the bytes, StoreAsync, DetachStream, Seek(0),
// SetSourceAsync.
#include <cstdint>
#include <span>
#include <vector>

#include "ui/async.h"
#include "ui/object.h"

namespace ui {

// IRandomAccessStream, IOutputStream and IInputStream in one: a growable
// byte array with a position.
class InMemoryRandomAccessStream : public IInspectable {
  UI_HANDLE(InMemoryRandomAccessStream, IInspectable)
  InMemoryRandomAccessStream();
  uint64_t Size() const;
  uint64_t Position() const;
  void Seek(uint64_t position) const;
  // The same stream, positioned for writing at `position`.
  InMemoryRandomAccessStream GetOutputStreamAt(uint64_t position) const;
  InMemoryRandomAccessStream GetInputStreamAt(uint64_t position) const;
  // The bytes from the position to the end (for the layer's readers).
  std::vector<uint8_t> ReadToEnd() const;
  void Write(std::span<uint8_t const> bytes) const;
};
using IRandomAccessStream = InMemoryRandomAccessStream;
using IOutputStream = InMemoryRandomAccessStream;

class DataWriter {
 public:
  explicit DataWriter(IOutputStream const& stream);
  void WriteBytes(std::span<uint8_t const> bytes);
  // Moves what was written into the stream; completes with the byte count.
  IAsyncOperation<uint32_t> StoreAsync();
  IOutputStream DetachStream();

 private:
  IOutputStream stream_;
  std::vector<uint8_t> pending_;
};

}  // namespace ui
