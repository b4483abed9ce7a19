#pragma once
// Who may read, write and delete which document: the rules a real deployment
// of the document database carries. Every document call is made by a
// signed-in caller; these rules then decide per document. Anything no rule
// names is refused.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "identity.h"

namespace halvio_cloud {

enum class Access { read, write, remove };

struct AccessRequest {
  Access access = Access::read;
  std::vector<std::string> path;        // segments below "projects/Halvio/"
  const Caller* caller = nullptr;
  const nlohmann::json* before = nullptr;  // stored fields; null when the document does not exist
  const nlohmann::json* after = nullptr;   // the fields a write would leave (write only)
  // Fields of another document below "projects/Halvio/" ("invitations/<room>"), if it exists.
  std::function<std::optional<nlohmann::json>(const std::string& path)> lookup;
};

bool accessAllowed(const AccessRequest& request);

// Takes out of a document's fields what this reader, although allowed to
// read the document, may not see.
void redactForReader(const AccessRequest& request, nlohmann::json& fields);

}  // namespace halvio_cloud
