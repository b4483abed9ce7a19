#include "base/json_codec.h"

#include "platform/platform.h"

#include <charconv>
#include <stdexcept>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace hv {
namespace {

using nlohmann::json;

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

inline std::uint64_t load8(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

// Nonzero when any byte of the word needs attention inside a JSON string:
// a control character, '"', '\\' or a byte of a multi-byte UTF-8 sequence.
inline std::uint64_t special(std::uint64_t w) {
  const std::uint64_t quote = w ^ (kOnes * '"');
  const std::uint64_t slash = w ^ (kOnes * '\\');
  const std::uint64_t control = (w - kOnes * 0x20) & ~w;
  const std::uint64_t isQuote = (quote - kOnes) & ~quote;
  const std::uint64_t isSlash = (slash - kOnes) & ~slash;
  return (control | isQuote | isSlash | w) & kHighs;
}

// Length of the valid UTF-8 sequence starting at p (lead byte >= 0x80), or 0.
inline std::size_t utf8Sequence(const unsigned char* p, const unsigned char* end) {
  const unsigned char lead = *p;
  std::size_t extra;
  char32_t cp, minimum;
  if ((lead & 0xE0) == 0xC0)
    extra = 1, cp = lead & 0x1F, minimum = 0x80;
  else if ((lead & 0xF0) == 0xE0)
    extra = 2, cp = lead & 0x0F, minimum = 0x800;
  else if ((lead & 0xF8) == 0xF0)
    extra = 3, cp = lead & 0x07, minimum = 0x10000;
  else
    return 0;
  if (static_cast<std::size_t>(end - p) <= extra) return 0;
  for (std::size_t i = 1; i <= extra; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return extra + 1;
}

struct InvalidText {};

// Scans a run of plain characters (no quote, backslash or control byte;
// multi-byte UTF-8 validated) and returns where it stops.
const char* plainRun(const char* q, const char* const end) {
  for (;;) {
#ifdef __SSE2__
    // Sixteen bytes at a time: Base64 text runs for hundreds of kilobytes,
    // and this scan is a fifth of what a file block costs the reader.
    // Compared as signed bytes, those from 0x80 up count as below 0x20 too.
    const __m128i space = _mm_set1_epi8(0x20), quote = _mm_set1_epi8('"'), slash = _mm_set1_epi8('\\');
    while (end - q >= 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      const __m128i hit = _mm_or_si128(_mm_cmplt_epi8(bytes, space),
                                       _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, slash)));
      if (_mm_movemask_epi8(hit) != 0) break;
      q += 16;
    }
#endif
    while (end - q >= 8 && special(load8(q)) == 0) q += 8;
    // Byte by byte up to the next character of interest: text with many
    // escapes would otherwise pay for a word test at every character.
    while (q < end) {
      const auto c = static_cast<unsigned char>(*q);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++q;
    }
    if (q == end || static_cast<unsigned char>(*q) < 0x80) return q;
    const std::size_t length =
        utf8Sequence(reinterpret_cast<const unsigned char*>(q), reinterpret_cast<const unsigned char*>(end));
    if (length == 0) throw InvalidText{};
    q += length;
  }
}

// ---- writing ----

void writeString(std::string& out, const std::string& text) {
  out.push_back('"');
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char* run = p;
    p = plainRun(p, end);
    out.append(run, p);
    if (p == end) break;
    const auto c = static_cast<unsigned char>(*p);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        static constexpr char digits[] = "0123456789abcdef";
        const char escape[6] = {'\\', 'u', '0', '0', digits[c >> 4], digits[c & 15]};
        out.append(escape, 6);
      }
    }
    ++p;
  }
  out.push_back('"');
}

template <typename Number>
void writeInteger(std::string& out, Number n) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
  out.append(buffer, result.ptr);
}

void writeValue(std::string& out, const json& value) {
  switch (value.type()) {
    case json::value_t::null: out += "null"; break;
    case json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
    case json::value_t::number_integer: writeInteger(out, value.get<std::int64_t>()); break;
    case json::value_t::number_unsigned: writeInteger(out, value.get<std::uint64_t>()); break;
    case json::value_t::string: writeString(out, value.get_ref<const std::string&>()); break;
    case json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.push_back(',');
        first = false;
        writeValue(out, element);
      }
      out.push_back(']');
      break;
    }
    case json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, element] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        writeString(out, key);
        out.push_back(':');
        writeValue(out, element);
      }
      out.push_back('}');
      break;
    }
    default:  // floating point and the library's rarer kinds keep its exact form
      out += value.dump(-1, ' ', false, json::error_handler_t::strict);
  }
}

// ---- reading ----

// Long strings (file blocks, tiles) come one after another on a connection.
// Each one's memory, once given back, serves the next: a fresh allocation of
// that size is mapped page by page again, and freeing it on another thread
// than the one that parsed it contends for that thread's heap.
constexpr std::size_t kReusedFrom = 64 * 1024;
// A file block's text is 256 KiB; a larger one is rare and not worth holding.
constexpr std::size_t kReusedUpTo = 1024 * 1024;
constexpr std::size_t kTextsKept = 8;
std::mutex spareTextsLock;
std::vector<std::string> spareTexts;  // guarded by spareTextsLock

std::string longText(const char* from, const char* to) {
  const auto size = static_cast<std::size_t>(to - from);
  std::string text;
  if (size >= kReusedFrom) {
    std::lock_guard guard(spareTextsLock);
    if (!spareTexts.empty()) {
      text = std::move(spareTexts.back());
      spareTexts.pop_back();
    }
  }
  text.assign(from, size);
  return text;
}

class Reader {
 public:
  explicit Reader(std::string_view text)
      : p(text.data()), end(text.data() + text.size()) {}

  json document() {
    json value = parse(0);
    skipSpace();
    if (p != end) throw InvalidText{};
    return value;
  }

 private:
  // Deeper documents are left to the library, whose parser has no recursion.
  static constexpr int kMaxDepth = 256;

  void skipSpace() {
    while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
  }

  void expectWord(const char* word, std::size_t length) {
    if (static_cast<std::size_t>(end - p) < length || std::memcmp(p, word, length) != 0) throw InvalidText{};
    p += length;
  }

  json parse(int depth) {
    if (depth > kMaxDepth) throw InvalidText{};
    skipSpace();
    if (p == end) throw InvalidText{};
    switch (*p) {
      case '{': return parseObject(depth);
      case '[': return parseArray(depth);
      case '"': return json(parseString());
      case 't': expectWord("true", 4); return json(true);
      case 'f': expectWord("false", 5); return json(false);
      case 'n': expectWord("null", 4); return json(nullptr);
      default: return parseNumber();
    }
  }

  json parseObject(int depth) {
    ++p;
    json object = json::object();
    skipSpace();
    if (p < end && *p == '}') {
      ++p;
      return object;
    }
    for (;;) {
      skipSpace();
      if (p == end || *p != '"') throw InvalidText{};
      std::string key = parseString();
      skipSpace();
      if (p == end || *p != ':') throw InvalidText{};
      ++p;
      object[std::move(key)] = parse(depth + 1);  // a repeated key keeps the last value
      skipSpace();
      if (p == end) throw InvalidText{};
      if (*p == ',') {
        ++p;
        continue;
      }
      if (*p != '}') throw InvalidText{};
      ++p;
      return object;
    }
  }

  json parseArray(int depth) {
    ++p;
    json array = json::array();
    skipSpace();
    if (p < end && *p == ']') {
      ++p;
      return array;
    }
    for (;;) {
      array.push_back(parse(depth + 1));
      skipSpace();
      if (p == end) throw InvalidText{};
      if (*p == ',') {
        ++p;
        continue;
      }
      if (*p != ']') throw InvalidText{};
      ++p;
      return array;
    }
  }

  unsigned hex4() {
    if (end - p < 4) throw InvalidText{};
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *p++;
      value <<= 4;
      if (c >= '0' && c <= '9')
        value |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        value |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        value |= static_cast<unsigned>(c - 'A' + 10);
      else
        throw InvalidText{};
    }
    return value;
  }

  std::string parseString() {
    ++p;  // opening quote
    const char* run = p;
    const char* stop = plainRun(p, end);
    if (stop < end && *stop == '"') {  // the common case: one copy, no escapes
      p = stop + 1;
      return longText(run, stop);
    }
    std::string out(run, stop);
    p = stop;
    for (;;) {
      if (p == end) throw InvalidText{};
      const char c = *p;
      if (c == '"') {
        ++p;
        return out;
      }
      if (c != '\\') throw InvalidText{};  // a raw control character
      if (++p == end) throw InvalidText{};
      switch (*p++) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          char32_t cp = hex4();
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (end - p < 2 || p[0] != '\\' || p[1] != 'u') throw InvalidText{};
            p += 2;
            const unsigned low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) throw InvalidText{};
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            throw InvalidText{};
          }
          platform::appendUtf8(out, cp);
          break;
        }
        default: throw InvalidText{};
      }
      const char* next = plainRun(p, end);
      out.append(p, next);
      p = next;
    }
  }

  json parseNumber() {
    const char* start = p;
    bool negative = false, integral = true;
    if (p < end && *p == '-') negative = true, ++p;
    if (p == end) throw InvalidText{};
    if (*p == '0') {
      ++p;
    } else if (*p >= '1' && *p <= '9') {
      while (p < end && *p >= '0' && *p <= '9') ++p;
    } else {
      throw InvalidText{};
    }
    if (p < end && *p == '.') {
      integral = false;
      ++p;
      if (p == end || *p < '0' || *p > '9') throw InvalidText{};
      while (p < end && *p >= '0' && *p <= '9') ++p;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
      integral = false;
      ++p;
      if (p < end && (*p == '+' || *p == '-')) ++p;
      if (p == end || *p < '0' || *p > '9') throw InvalidText{};
      while (p < end && *p >= '0' && *p <= '9') ++p;
    }
    if (integral) {
      if (negative) {
        std::int64_t value;
        if (std::from_chars(start, p, value).ec == std::errc()) return json(value);
      } else {
        std::uint64_t value;
        if (std::from_chars(start, p, value).ec == std::errc()) return json(value);
      }
    }
    // Fractions, exponents and integers beyond 64 bits: the library decides
    // exactly as it would for the whole text.
    return json::parse(start, p);
  }

  const char* p;
  const char* const end;
};

}  // namespace

void writeJson(std::string& out, const nlohmann::json& value) {
  const std::size_t mark = out.size();
  try {
    writeValue(out, value);
  } catch (const InvalidText&) {
    out.resize(mark);
    out += value.dump(-1, ' ', false, json::error_handler_t::strict);  // throws the library's error
  }
}

void reuseText(std::string&& text) {
  if (text.capacity() < kReusedFrom || text.capacity() > kReusedUpTo) return;
  std::lock_guard guard(spareTextsLock);
  if (spareTexts.size() < kTextsKept) spareTexts.push_back(std::move(text));
}

std::string toJsonText(const nlohmann::json& value) {
  std::string out;
  writeJson(out, value);
  return out;
}

nlohmann::json parseJson(std::string_view text) {
  try {
    return Reader(text).document();
  } catch (const InvalidText&) {
    if (!jsonNestingWithin(text)) throw std::runtime_error("JSON metni çok derin iç içe.");
    return json::parse(text);  // reports the library's own error, or reads what only it can
  }
}

bool jsonNestingWithin(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;  // the escaped character cannot end the string
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace hv
