#include "routes.h"

namespace halvio_cloud {

bool Routes::match(std::string_view pattern, std::string_view path, Parts& parts) {
  parts.clear();
  if (pattern.empty() || path.empty() || pattern.front() != '/' || path.front() != '/') return false;
  pattern.remove_prefix(1);
  path.remove_prefix(1);
  // One segment of each at a time; every character of the path is looked at
  // once, whatever the pattern.
  while (true) {
    const auto patternEnd = pattern.find('/');
    const std::string_view wanted = pattern.substr(0, patternEnd);
    const bool lastWanted = patternEnd == std::string_view::npos;
    if (lastWanted && wanted == "**") {
      if (path.empty()) return false;
      parts.push_back(path);
      return true;
    }
    const auto pathEnd = path.find('/');
    const std::string_view segment = path.substr(0, pathEnd);
    if (wanted == "*") {
      if (segment.empty()) return false;
      parts.push_back(segment);
    } else if (wanted != segment) {
      return false;
    }
    const bool lastSegment = pathEnd == std::string_view::npos;
    if (lastWanted || lastSegment) return lastWanted && lastSegment;
    pattern.remove_prefix(patternEnd + 1);
    path.remove_prefix(pathEnd + 1);
  }
}

bool Routes::dispatch(const httplib::Request& request, httplib::Response& response) const {
  const std::string_view method = request.method == "HEAD" ? std::string_view("GET") : request.method;
  Parts parts;
  for (const auto& route : routes_) {
    if (route.method != method || !match(route.pattern, request.path, parts)) continue;
    route.handler(request, response, parts);
    return true;
  }
  return false;
}

}  // namespace halvio_cloud
