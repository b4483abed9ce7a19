#pragma once
// The chat's files as bytes: the Base64 text they travel in, reading one to
// attach and writing one received into a folder the user chose. Nothing here
// touches the UI; the chat view and the send action call it on the UI thread.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base64.h"

namespace nativeui {

// What a chat file may weigh (128 KB), both ways.
inline constexpr std::size_t kChatFileLimit = 131072;

// A chat file's text: line breaks and spaces allowed, at most limit bytes.
inline bool decodeChatBase64(std::string_view text, std::vector<std::uint8_t>& out,
                             std::size_t limit = kChatFileLimit) {
  return fromBase64(text, out, true, limit);
}

// A file chosen to send: its Base64 text and name, or the text that tells why
// it cannot go.
struct ChatAttachment {
  std::u16string error;
  std::string value;
  std::string name;
};
// Opens without blocking (a FIFO or device opens and is refused), reads the
// size from the open file, then exactly that many bytes.
ChatAttachment readChatAttachment(std::filesystem::path const& path);

// The name a received file is saved under: what follows the last "/" or "\"
// after any drive prefix; empty, ".", ".." or a name holding NUL give "dosya".
std::u16string chatSaveName(std::u16string_view name);

enum class ChatSaveOutcome { Saved, BadContent, NotCreated, NotWritten };
// Decodes value and creates folder/name exclusively (mode 0600, never
// through a link); a write that fails removes the file again.
ChatSaveOutcome writeChatFile(std::filesystem::path const& folder, std::u16string const& name, std::string_view value);

}  // namespace nativeui
