#pragma once
// The narrow seam between the core library and the operating system for the
// services every Part needs: randomness, per-user folders, text conversion and
// network adapters. Program code includes only this header.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv::platform {

// Fills the buffer from the kernel's random source; false when it fails.
bool randomBytes(void* buffer, std::size_t length);

// The per-user data folder (the counterpart of the local application data
// folder), or nothing when it cannot be determined. Read once per process.
std::optional<std::filesystem::path> localAppDataFolder();

// The user's home folder (the counterpart of the profile folder).
std::optional<std::filesystem::path> profileFolder();

// The name this computer goes by on the network; empty when unknown.
std::string computerName();

// The folder of the core library file (files that ship beside it live
// there), or the program's own folder when the core is linked into it.
std::filesystem::path libraryFolder();

// Strict UTF-8 to UTF-16: overlong forms, surrogates, values above U+10FFFF
// and truncated sequences make it return false.
bool utf8ToUtf16(std::string_view in, std::u16string& out);
// Length of the well-formed UTF-8 sequence at the start of in, whose first
// byte is 0x80 or above, by the same rules; 0 when there is none.
std::size_t utf8SequenceLength(std::string_view in);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD. Never fails.
std::string utf16ToUtf8(std::u16string_view in);
// Appends one code point (at most U+10FFFF, not a surrogate) as UTF-8.
void appendUtf8(std::string& out, char32_t codePoint);

// One network interface as the adapter walk sees it, in system order.
struct Adapter {
  std::string name;
  bool up = false;
  bool loopback = false;
  bool hasGateway = false;
  std::vector<std::string> ipv4;  // dotted text, in listing order
};

// The interfaces with their IPv4 addresses; nothing when the list cannot be read.
std::optional<std::vector<Adapter>> listAdapters();

}  // namespace hv::platform
