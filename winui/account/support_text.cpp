/*
 * Turns ticket JSON into the support centre's labels, card counts and last-change text, alongside
 * UTF-16 helpers for cutting, lowering and blank checks. The effective state from ticketState is
 * mapped to a category, and countTickets tallies those categories into the summary cards. No state
 * is shared between calls.
 */
#include "account/support_text.h"

#include <ctime>
#include <limits>

#include "common.h"

namespace nativeui {

std::u16string textOf(nlohmann::json const& object, char const* key) {
  if (!object.is_object()) return {};
  auto const found = object.find(key);
  if (found == object.end() || !found->is_string()) return {};
  return fromUtf8(found->get_ref<std::string const&>());
}

std::string ticketState(nlohmann::json const& ticket) {
  std::string state = "open";
  if (ticket.is_object()) {
    auto const found = ticket.find("state");
    if (found != ticket.end() && found->is_string()) state = found->get<std::string>();
  }
  // A reply that is only spaces still makes an open ticket answered, because only an empty text is
  // rejected here.
  if (state == "open" && !textOf(ticket, "reply").empty()) return "answered";
  return state;
}

TicketCategory ticketCategory(std::string_view state) {
  if (state == "waiting" || state == "pending") return TicketCategory::awaitingReply;
  if (state == "answered") return TicketCategory::answered;
  if (state == "closed") return TicketCategory::closed;
  // Any other state text, including an unknown one, falls back to open.
  return TicketCategory::open;
}

std::array<std::size_t, 4> countTickets(nlohmann::json const& support) {
  std::array<std::size_t, 4> counts{};
  if (!support.is_array()) return counts;
  for (auto const& ticket : support) {
    if (!ticket.is_object()) continue;
    switch (ticketCategory(ticketState(ticket))) {
      case TicketCategory::open:
        // Index 0 is the open card and index 1 the awaiting card, so an open ticket lands in both:
        // {open, waiting} gives {1, 2, 0, 0}.
        ++counts[0];
        ++counts[1];
        break;
      case TicketCategory::awaitingReply:
        ++counts[1];
        break;
      case TicketCategory::answered:
        ++counts[2];
        break;
      case TicketCategory::closed:
        ++counts[3];
        break;
    }
  }
  return counts;
}

std::u16string cutUnits(std::u16string_view text, std::size_t units) {
  if (text.size() <= units) return std::u16string(text);
  std::size_t end = units;
  // A trailing high surrogate is dropped. Cutting u"a😀" (3 units) to 2 gives "a", not a lone half.
  if (end > 0 && text[end - 1] >= 0xD800 && text[end - 1] <= 0xDBFF) --end;
  return std::u16string(text.substr(0, end));
}

std::u16string toLower(std::u16string_view text) {
  static constexpr auto table = [] {
    std::array<char16_t, 128> lower{};
    for (char16_t c = 0; c < 128; ++c) lower[c] = c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c;
    return lower;
  }();
  std::u16string out(text);
  // Units of 128 and above pass through unchanged, so letters outside ASCII keep their case.
  for (char16_t& c : out)
    if (c < 128) c = table[c];
  return out;
}

bool hasText(std::u16string_view text) {
  for (char16_t const c : text) {
    // These are the Unicode White_Space characters, each of which fits in one UTF-16 unit. An
    // empty text gives false.
    bool const space = (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
                       (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
                       c == 0x3000;
    if (!space) return true;
  }
  return false;
}

namespace {

constexpr char16_t kDash[] = u"—";

// Whole seconds as a time_t, or nothing for a fraction or a value out of range.
bool wholeSeconds(nlohmann::json const& value, std::time_t& out) {
  if (value.is_number_unsigned()) {
    auto const v = value.get<std::uint64_t>();
    // time_t is signed, so a larger unsigned value would wrap negative; it is refused instead.
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::time_t>::max())) return false;
    out = static_cast<std::time_t>(v);
    return true;
  }
  if (value.is_number_integer()) {
    out = static_cast<std::time_t>(value.get<std::int64_t>());
    return true;
  }
  return false;
}

}  // namespace

std::u16string lastChangeText(nlohmann::json const& ticket) {
  if (!ticket.is_object()) return kDash;
  auto const found = ticket.find("updatedAt");
  if (found == ticket.end()) return kDash;
  nlohmann::json const& value = *found;
  // Texts and integers are shown as they stand, not as dates. A fractional number reaches none of
  // these branches and gives the dash.
  if (value.is_string()) return fromUtf8(value.get_ref<std::string const&>());
  if (value.is_number_unsigned()) return fromUtf8(std::to_string(value.get<std::uint64_t>()));
  if (value.is_number_integer()) return fromUtf8(std::to_string(value.get<std::int64_t>()));
  if (!value.is_object()) return kDash;
  nlohmann::json const* seconds = nullptr;
  // A "_seconds" that holds a fraction is still picked here, then refused by wholeSeconds, without
  // falling back to "seconds".
  for (char const* key : {"_seconds", "seconds"}) {
    auto const number = value.find(key);
    if (number != value.end() && number->is_number()) {
      seconds = &*number;
      break;
    }
  }
  std::time_t when = 0;
  if (!seconds || !wholeSeconds(*seconds, when)) return kDash;
  std::tm local{};
  if (!localtime_r(&when, &local)) return kDash;
  char buffer[64];
  std::size_t const length = std::strftime(buffer, sizeof buffer, "%d.%m.%Y · %H:%M", &local);
  // strftime returns 0 when the text does not fit in the buffer.
  if (length == 0) return kDash;
  return fromUtf8(std::string_view(buffer, length));
}

}  // namespace nativeui
