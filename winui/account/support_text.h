#pragma once
// Text rules of the support centre and the account flyout that need no
// window: ticket states and their categories, the counts of the summary
// cards, cutting texts without splitting a character, the search's lower
// case, and the text of a ticket's last change.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nativeui {

// Status categories, as the filter's item indexes count them (0 = all).
enum class TicketCategory { open = 1, awaitingReply = 2, answered = 3, closed = 4 };

// The ticket's "state" ("open" when absent or not a text); an "open" ticket
// with a non-empty "reply" counts as "answered".
std::string ticketState(nlohmann::json const& ticket);
TicketCategory ticketCategory(std::string_view effectiveState);

// The four summary counts, in the order open, awaiting reply, answered,
// closed. An open ticket also counts as awaiting a reply. Entries that are no
// objects, and a "support" value that is no array, count nothing.
std::array<std::size_t, 4> countTickets(nlohmann::json const& support);

// The first `units` UTF-16 units of text, one fewer when the last of them
// would be the first half of a surrogate pair.
std::u16string cutUnits(std::u16string_view text, std::size_t units);

// Lowers A to Z only, each unit on its own: what the search compares is the
// same in every locale ("I" never becomes a dotless "ı").
std::u16string toLower(std::u16string_view text);

// True when the text holds a character that is not white space.
bool hasText(std::u16string_view text);

// The "updatedAt" column: a text as it stands, an integer in decimal, an
// object's whole "_seconds" (else "seconds") as local "%d.%m.%Y · %H:%M";
// anything else, and seconds the calendar cannot hold, "—".
std::u16string lastChangeText(nlohmann::json const& ticket);

// The text under key, empty when it is missing or no text.
std::u16string textOf(nlohmann::json const& object, char const* key);

}  // namespace nativeui
