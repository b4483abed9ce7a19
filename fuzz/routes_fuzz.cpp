// halvio-cloud's router: which handler a request's path reaches and what the
// pattern's "*" and "**" stood for. The path is the client's, up to the
// server's header limit, so the matcher must neither recurse nor backtrack
// over it.
//
// Input: the pattern, a line break, then the path (any bytes: a decoded path
// may hold line breaks too). Every match is checked two ways: against a
// matcher written differently (the pattern and the path cut into segments
// first), and by putting the parts back into the pattern, which must give the
// path again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "routes.h"

namespace {

using halvio_cloud::Routes;

std::vector<std::string_view> segments(std::string_view text) {
  std::vector<std::string_view> out;
  while (true) {
    const auto slash = text.find('/');
    out.push_back(text.substr(0, slash));
    if (slash == std::string_view::npos) return out;
    text.remove_prefix(slash + 1);
  }
}

bool referenceMatch(std::string_view pattern, std::string_view path, Routes::Parts& parts) {
  parts.clear();
  if (pattern.empty() || path.empty() || pattern.front() != '/' || path.front() != '/') return false;
  const auto wanted = segments(pattern.substr(1));
  const auto have = segments(path.substr(1));
  const bool rest = wanted.back() == "**";
  const std::size_t fixed = rest ? wanted.size() - 1 : wanted.size();
  if (rest ? have.size() < wanted.size() : have.size() != wanted.size()) return false;
  std::size_t used = 1;
  for (std::size_t i = 0; i < fixed; ++i) {
    if (wanted[i] == "*") {
      if (have[i].empty()) return false;
      parts.push_back(have[i]);
    } else if (wanted[i] != have[i]) {
      return false;
    }
    used += have[i].size() + 1;
  }
  if (!rest) return true;
  const std::string_view remainder = path.substr(used);
  if (remainder.empty()) return false;
  parts.push_back(remainder);
  return true;
}

// The pattern with each "*" and a last "**" replaced by its part.
std::string rebuilt(std::string_view pattern, const Routes::Parts& parts) {
  const auto wanted = segments(pattern.substr(1));
  std::string path;
  std::size_t next = 0;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    path += '/';
    const bool wildcard = wanted[i] == "*" || (wanted[i] == "**" && i + 1 == wanted.size());
    if (!wildcard) {
      path += wanted[i];
    } else {
      if (next >= parts.size()) std::abort();
      path += parts[next++];
    }
  }
  if (next != parts.size()) std::abort();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  const std::string_view pattern = input.substr(0, newline);
  const std::string_view path = input.substr(newline + 1);

  Routes::Parts parts, expected;
  const bool matched = Routes::match(pattern, path, parts);
  if (matched != referenceMatch(pattern, path, expected) || (matched && parts != expected)) std::abort();
  if (matched && rebuilt(pattern, parts) != path) std::abort();
  for (std::size_t i = 0; matched && i < parts.size(); ++i)
    if (parts[i].empty()) std::abort();

  // The same through dispatch, as the server calls it: the handler sees the
  // same parts, and HEAD is served by GET.
  Routes routes;
  bool reached = false;
  routes.Get(pattern, [&](const httplib::Request&, httplib::Response&, const Routes::Parts& seen) {
    reached = true;
    if (seen != parts) std::abort();
  });
  httplib::Request request;
  httplib::Response response;
  request.method = size % 2 ? "GET" : "HEAD";
  request.path = std::string(path);
  if (routes.dispatch(request, response) != matched || reached != matched) std::abort();
  return 0;
}
