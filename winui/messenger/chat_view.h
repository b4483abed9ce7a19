#pragma once
// What the chat view shares with its tests and the other chat files: the
// sticker table and the check of one drawn message.
#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nativeui {

struct ChatSticker {
  std::string_view name;
  std::u16string_view glyph;
  std::u16string_view word;
};
inline constexpr std::array<ChatSticker, 5> kChatStickers{{
    {"wave", u"\U0001F44B", u"Merhaba"},
    {"smile", u"\U0001F60A", u"Gülümse"},
    {"heart", u"\U0001F49C", u"Kalp"},
    {"party", u"\U0001F389", u"Kutlama"},
    {"thumb", u"\U0001F44D", u"Harika"},
}};

// The glyph of a sticker name; empty for a name outside the table.
std::u16string_view chatStickerGlyph(std::string_view name);

// Whether an element of a poll's list can be drawn: an object whose known
// keys carry their own types.
bool chatMessageWellFormed(nlohmann::json const& message);

}  // namespace nativeui
