#pragma once
// Data protection for the current user: the counterpart of the Windows data
// protection interface. A blob made here can be read back only by the same
// user on the same computer, with the same description.
//
// The key is a per-user AES-256 key kept in the Secret Service when one runs,
// else in a key file readable only by the user. Every blob names the store and
// the key it was made with, so a store that cannot be reached now ("keyring
// unavailable") is told apart from a blob that no key can ever open again
// ("data damaged"): only the latter may be thrown away by a caller.
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace hv::platform {

// Bytes that are overwritten with zeros when released. Fixed in size, so no
// reallocation can leave a stray copy behind.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size) : bytes_(size) {}
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {}
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes() { wipe(); }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::span<const std::uint8_t> span() const { return bytes_; }
  std::string_view view() const {
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
  }
  // Zeroes the bytes and releases them.
  void wipe() noexcept;

 private:
  std::vector<std::uint8_t> bytes_;
};

// Overwrites a text that held a secret with zeros and empties it.
void wipeText(std::string& text) noexcept;

// Protection failed (no usable key store, no randomness); `code` is an errno value.
class ProtectError : public std::runtime_error {
 public:
  ProtectError(const std::string& what, int code) : std::runtime_error(what), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

std::vector<std::uint8_t> protectData(std::span<const std::uint8_t> plain, std::string_view description);
inline std::vector<std::uint8_t> protectData(std::string_view plain, std::string_view description) {
  return protectData({reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()}, description);
}

enum class UnprotectStatus {
  ok,           // `plain` holds the data
  damaged,      // no key will ever open this blob: not ours, altered, or its key is gone
  unavailable,  // the key store cannot be used now; the blob may still be good
};

struct Unprotected {
  UnprotectStatus status = UnprotectStatus::unavailable;
  SecretBytes plain;
  int code = 0;  // errno value explaining `unavailable`
};

Unprotected unprotectData(std::span<const std::uint8_t> blob, std::string_view description);

}  // namespace hv::platform
