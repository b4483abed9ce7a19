// halvio-cloud's reading of requests: the bytes a client sends on one
// connection, parsed by the server's reader against the server's limits and
// fed in pieces as reads would deliver them. Nothing a client sends may throw
// out of the reader (a throw there once ended the whole back end); every
// request ends whole or refused with a status the server answers, a whole
// one had its body framed one way only, and what the reader holds never
// grows past the header's limit.
//
// Input: one byte that sets the size of the pieces, then the connection's
// bytes (requests one after another, as a kept-alive client sends them).
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "serving/request_reader.h"

namespace {

using halvio_cloud::RequestReader;
namespace http = boost::beast::http;

bool answeredRefusal(http::status status) {
  switch (status) {
    case http::status::bad_request:
    case http::status::payload_too_large:
    case http::status::uri_too_long:
    case http::status::request_header_fields_too_large:
    case http::status::not_implemented:
    case http::status::service_unavailable:
      return true;
    default:
      return false;
  }
}

// The one coding of all the request's Transfer-Encoding lines is chunked:
// what is left of them without list separators and spaces, in any case.
bool chunkedAlone(const httplib::Request& request) {
  std::string coding;
  for (std::size_t line = 0; line < request.get_header_value_count("Transfer-Encoding"); ++line)
    for (const char c : request.get_header_value("Transfer-Encoding", line))
      if (c != ',' && c != ' ' && c != '\t') coding += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return coding == "chunked";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + std::size_t(data[0]) * 61;
  ++data;
  --size;
  const halvio_cloud::ServingLimits limits;
  RequestReader reader(limits);
  reader.next();
  std::size_t at = 0;
  for (int requests = 0; requests < 64;) {
    switch (reader.parse()) {
      case RequestReader::Progress::more: {
        if (at == size) return 0;  // the client stops here
        const auto space = reader.space();
        if (space.size() == 0) std::abort();  // a read into nothing never ends
        const std::size_t n = std::min({space.size(), piece, size - at});
        std::memcpy(space.data(), data + at, n);
        at += n;
        reader.received(n);
        if (reader.held() > limits.headerBytes) std::abort();
        break;
      }
      case RequestReader::Progress::goAhead:
        break;
      case RequestReader::Progress::whole: {
        const auto read = reader.take({}, {});
        if (read.request.body.size() > limits.bodyBytes || read.request.target.size() > limits.targetBytes) std::abort();
        if (read.version != 10 && read.version != 11) std::abort();
        // Its body was framed one way only: a proxy reading the same bytes
        // could not have found another request's start elsewhere.
        if (read.request.has_header("Transfer-Encoding") &&
            (read.request.has_header("Content-Length") || read.version != 11 ||
             !chunkedAlone(read.request)))
          std::abort();
        ++requests;
        reader.next();
        break;
      }
      case RequestReader::Progress::refused:
        if (!answeredRefusal(reader.refusal())) std::abort();
        return 0;
    }
  }
  return 0;
}
