#pragma once
// The document database below "projects/Halvio/": get, create-if-absent,
// full write, masked update and delete in the REST forms of the cloud
// document database, with typed field values stored and returned as written.
// Every call needs a signed-in caller and passes the access rules.
#include <httplib.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "address_limits.h"
#include "database.h"
#include "deployment.h"
#include "identity.h"
#include "refusal_log.h"
#include "request_counters.h"
#include "routes.h"

namespace halvio_cloud {

class Documents {
 public:
  Documents(Database& database, const Deployment& deployment, Identity& identity, RequestCounters& counters,
            AddressLimits limits, RefusalLog& refusals);

  void registerRoutes(Routes& server);

  // The stored fields of a document ("projects/Halvio/..."); only inside a
  // database transaction or read. For other services of the back end.
  std::optional<nlohmann::json> fieldsOf(const std::string& path);

 private:
  void handle(const httplib::Request& request, httplib::Response& response, const std::string& project,
              const std::string& path);
  void dropUnreachable();

  Database& database_;
  const Deployment& deployment_;
  Identity& identity_;
  RequestCounters& counters_;
  const AddressLimits limits_;
  RefusalLog& refusals_;
};

}  // namespace halvio_cloud
