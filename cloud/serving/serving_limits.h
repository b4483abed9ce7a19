#pragma once
// What one connection of the back end's HTTPS server may take of it.
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace halvio_cloud {

struct ServingLimits {
  // The time a connection has to deliver a complete request, from its accept
  // or its last answer; also the time it has to take an answer.
  std::chrono::milliseconds requestLimit{10000};
  std::size_t bodyBytes = 1 << 20;
  // The request line with the header fields; the fields of a chunked body's
  // trailer, with its last chunk's line, are held to it too.
  std::size_t headerBytes = 64 * 1024;
  // The request's target (path and query). The services' longest is a
  // document's path of a few segments; a longer one is answered 414 before
  // any handler sees it.
  std::size_t targetBytes = 8 * 1024;
  // Open connections of one caller (an IPv6 one by its /64); the ones past
  // it are closed at once. Well above what the programs of one computer open.
  std::size_t connectionsPerAddress = 512;
  // Addresses of proxies in front (as normalAddress spells them): their
  // connections carry the requests of many callers, so they count against
  // the server's cap on open connections alone, not a caller's.
  std::vector<std::string> proxies;
  // Threads that run handlers. Most of a write's time is the wait for the
  // disk's commit, which the writers of the moment share: enough workers let
  // them join one commit, and reads go on meanwhile.
  std::size_t workers = 32;
};

}  // namespace halvio_cloud
