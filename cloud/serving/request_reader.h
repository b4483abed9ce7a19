#pragma once
// One connection's requests, read from the bytes it delivers against the
// server's limits. Whatever a client sends ends in a request, a wait for
// more bytes, or a refusal with its HTTP status: nothing it sends throws out
// of here. A body is framed one way only: by its length, or by chunks alone
// (HTTP/1.1); a request whose header frames it otherwise, or both ways, is
// refused and its connection closed, and so is one with a header or trailer
// line that begins with a space or a tab (the obsolete folding, which joins
// it to the line before): a proxy in front that took it for a field of its
// own would frame the request otherwise. A chunked body's trailer is held to
// the header's limit and its fields are dropped: the handlers read the
// header's fields exactly as they came, whatever names the trailer repeats,
// since a header a proxy wrote must not be changed by what its client put
// after the body.
//
//   RequestReader reader(limits);
//   reader.next();
//   for (;;) switch (reader.parse()) {
//     case more: read up to reader.space(), then reader.received(n);
//     case goAhead: write "100 Continue", then go on;
//     case whole: handle reader.take(...); reader.next();
//     case refused: answer reader.refusal() and close.
//   }
#include <httplib.h>

// Before Boost 1.74's Asio, which uses std::exchange without including it.
#include <utility>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <optional>

#include "serving_limits.h"

namespace halvio_cloud {

// A whole request as the handlers take it, with what its answer needs.
struct ReadRequest {
  httplib::Request request;
  unsigned version = 11;  // 10 or 11
  bool head = false;
  bool keepAlive = true;
};

class RequestReader {
 public:
  // The limits are the server's and outlive the reader.
  explicit RequestReader(const ServingLimits& limits);

  enum class Progress {
    more,     // read into space(), then received()
    goAhead,  // the header asks for "100 Continue" before its body is sent
    whole,    // take() the request
    refused,  // answer refusal() and close: the rest is not read
  };

  // Starts the next request; bytes received past the last one are its start.
  // Between requests nothing but those bytes is held.
  void next();
  // Where the next read goes; never empty while parse() answers more.
  boost::asio::mutable_buffer space();
  // After a read into space().
  void received(std::size_t bytes);
  // What the bytes received so far make of the request.
  Progress parse();
  boost::beast::http::status refusal() const { return refusal_; }
  // The request parse() found whole, with the caller's and our own address.
  ReadRequest take(const boost::asio::ip::tcp::endpoint& remote, const boost::asio::ip::tcp::endpoint& local);
  // Bytes held: the received ones not yet parsed, the part of a request.
  std::size_t held() const { return buffer_.capacity(); }

 private:
  Progress refuse(boost::beast::http::status status);
  std::optional<boost::beast::http::status> framingFault() const;
  Progress headerDone();

  const ServingLimits& limits_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  // The header's fields, taken out of the parser's message once the header
  // is read: the parser files a trailer's fields among them, a repeated name
  // next to the header's field of that name.
  boost::beast::http::fields header_;
  bool headerSeen_ = false;
  // The header's bytes parsed so far end a line.
  bool lineEnded_ = false;
  boost::beast::http::status refusal_ = boost::beast::http::status::bad_request;
};

}  // namespace halvio_cloud
