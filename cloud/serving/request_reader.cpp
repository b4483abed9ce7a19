#include "request_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

namespace halvio_cloud {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;

// The first read of a request; later ones take the room the buffer has.
constexpr std::size_t kFirstRead = 512;

// The transfer codings the header names, all its Transfer-Encoding lines
// together, in order; empty list elements count for nothing.
std::vector<beast::string_view> transferCodings(const http::request_header<>& header) {
  std::vector<beast::string_view> codings;
  const auto [first, last] = header.equal_range(http::field::transfer_encoding);
  for (auto line = first; line != last; ++line) {
    const beast::string_view value = line->value();
    for (std::size_t at = 0; at <= value.size();) {
      const std::size_t comma = std::min(value.find(',', at), value.size());
      beast::string_view element = value.substr(at, comma - at);
      const std::size_t start = element.find_first_not_of(" \t");
      element = start == beast::string_view::npos
                    ? beast::string_view()
                    : element.substr(start, element.find_last_not_of(" \t") - start + 1);
      if (!element.empty()) codings.push_back(element);
      at = comma + 1;
    }
  }
  return codings;
}

// Whether these bytes of a header or trailer hold a line that begins with a
// space or a tab. `lineEnded`: the bytes before them ended a line; set to
// whether these do. A line ends at its LF, with or without the CR before it.
bool foldedLine(const char* first, const char* last, bool& lineEnded) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  if (first == last) return false;
  if (lineEnded && blank(*first)) return true;
  for (const char* end = first;
       (end = static_cast<const char*>(std::memchr(end, '\n', static_cast<std::size_t>(last - end)))) != nullptr;) {
    if (++end == last) {
      lineEnded = true;
      return false;
    }
    if (blank(*end)) return true;
  }
  lineEnded = false;
  return false;
}

}  // namespace

RequestReader::RequestReader(const ServingLimits& limits) : limits_(limits), buffer_(limits.headerBytes) {}

void RequestReader::next() {
  // An idle kept-alive connection then holds no buffer.
  if (buffer_.size() == 0) buffer_.shrink_to_fit();
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(limits_.headerBytes, UINT32_MAX)));
  parser_->body_limit(limits_.bodyBytes);
  header_ = http::fields();
  headerSeen_ = false;
  lineEnded_ = false;
  refusal_ = http::status::bad_request;
}

asio::mutable_buffer RequestReader::space() {
  // The buffer never grows past the header's limit: the body goes into the
  // request as it comes, so only a header, a chunk's line or a trailer can
  // fill it, and parse() refuses those before that.
  const std::size_t room = buffer_.max_size() - buffer_.size();
  const std::size_t free = buffer_.capacity() - buffer_.size();
  return buffer_.prepare(std::min(room, std::max(free, kFirstRead)));
}

void RequestReader::received(std::size_t bytes) { buffer_.commit(bytes); }

RequestReader::Progress RequestReader::refuse(http::status status) {
  refusal_ = status;
  return Progress::refused;
}

// A body is read one way only: by its length, or by chunks that end it. A
// request that could be read another way (a coding other than chunked last,
// both a length and a coding, a coding on HTTP/1.0, which knows none) is
// refused and its connection closed, never guessed at: a proxy in front that
// read it the other way would be out of step with us, and bytes it passed as
// one request's body would be answered here as a request of their own.
std::optional<http::status> RequestReader::framingFault() const {
  const auto& header = parser_->get();
  if (header.count(http::field::transfer_encoding) == 0) return std::nullopt;
  if (header.count(http::field::content_length) != 0 || header.version() < 11) return http::status::bad_request;
  const auto codings = transferCodings(header);
  const auto chunked = [](beast::string_view coding) { return beast::iequals(coding, "chunked"); };
  if (codings.empty() || !chunked(codings.back()) || std::count_if(codings.begin(), codings.end(), chunked) != 1)
    return http::status::bad_request;
  // Chunks are the one coding undone here: a body in another beneath them
  // could be framed but not read.
  if (codings.size() != 1) return http::status::not_implemented;
  // Where the parser would read the body otherwise, it goes no further.
  if (!parser_->chunked()) return http::status::bad_request;
  return std::nullopt;
}

RequestReader::Progress RequestReader::headerDone() {
  headerSeen_ = true;
  if (const auto fault = framingFault()) return refuse(*fault);
  auto& header = parser_->get();
  if (header.target().size() > limits_.targetBytes) return refuse(http::status::uri_too_long);
  const bool goAhead = !parser_->is_done() && beast::iequals(header[http::field::expect], "100-continue");
  // Moved, not copied, with the method and target the fields hold too, and
  // put back in take(); the parser needs none of them for the body.
  header_ = std::move(static_cast<http::fields&>(header));
  // A body by its length as far as the bytes go in each call; chunks one
  // step at a time, so that the step that ends them holds the last chunk's
  // line and the trailer alone, whose lines parse() looks at.
  parser_->eager(!parser_->chunked());
  return goAhead ? Progress::goAhead : Progress::more;
}

RequestReader::Progress RequestReader::parse() {
  while (!parser_->is_done()) {
    if (buffer_.size() == 0) return Progress::more;
    error_code error;
    std::size_t used = 0;
    const auto* bytes = static_cast<const char*>(buffer_.data().data());
    try {
      used = parser_->put(buffer_.data(), error);
    } catch (const std::length_error&) {
      // A field longer than a message's field can hold.
      return refuse(http::status::request_header_fields_too_large);
    } catch (const std::bad_alloc&) {
      return refuse(http::status::service_unavailable);
    } catch (const std::exception&) {
      return refuse(http::status::bad_request);
    }
    // The parser joins a folded line to the field before it; a proxy in
    // front may read it as a field of its own (a Transfer-Encoding, say) and
    // frame the body otherwise. The header's lines are parsed in steps,
    // each ending with a whole field; the trailer's in the step that ends
    // the chunks, with the last chunk's line before them.
    bool folded = false;
    if (!headerSeen_) {
      folded = foldedLine(bytes, bytes + used, lineEnded_);
    } else if (parser_->is_done() && parser_->chunked()) {
      bool lineEnded = false;
      folded = foldedLine(bytes, bytes + used, lineEnded);
    }
    buffer_.consume(used);
    if (error == http::error::body_limit) return refuse(http::status::payload_too_large);
    if (error == http::error::header_limit) return refuse(http::status::request_header_fields_too_large);
    if (error && error != http::error::need_more) return refuse(http::status::bad_request);
    if (folded) return refuse(http::status::bad_request);
    if (error == http::error::need_more) {
      // What is still wanted does not fit: a header, a chunk's line or a
      // trailer past the limit.
      if (buffer_.size() >= buffer_.max_size()) return refuse(http::status::request_header_fields_too_large);
      return Progress::more;
    }
    if (!headerSeen_ && parser_->is_header_done()) {
      const Progress progress = headerDone();
      if (progress != Progress::more) return progress;
    } else if (used == 0) {
      return Progress::more;
    }
  }
  return Progress::whole;
}

ReadRequest RequestReader::take(const asio::ip::tcp::endpoint& remote, const asio::ip::tcp::endpoint& local) {
  auto message = parser_->release();
  parser_.reset();
  // The header as it came; the trailer's fields, all that the message holds
  // of fields now, go with it.
  static_cast<http::fields&>(message) = std::move(header_);

  ReadRequest read;
  read.version = message.version() == 10 ? 10 : 11;
  read.head = message.method() == http::verb::head;
  read.keepAlive = message.keep_alive();
  httplib::Request& request = read.request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  const auto mark = request.target.find('?');
  request.path = httplib::detail::decode_url(request.target.substr(0, mark), false);
  if (mark != std::string::npos) httplib::detail::parse_query_text(request.target.substr(mark + 1), request.params);
  request.version = message.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
  for (const auto& header : message)
    request.headers.emplace(std::string(header.name_string()), std::string(header.value()));
  request.body = std::move(message.body());
  request.remote_addr = remote.address().to_string();
  request.remote_port = remote.port();
  request.local_addr = local.address().to_string();
  request.local_port = local.port();
  return read;
}

}  // namespace halvio_cloud
