#pragma once
// What makes one back end's data its own: the project identifier, the web API
// key clients must send, and the secret that signs ID tokens. Made at random
// on first start and kept in the database, so a restart changes none of them.
#include <string>

#include "database.h"

namespace halvio_cloud {

struct Deployment {
  std::string project;
  std::string webApiKey;
  std::string tokenSecret;  // hexadecimal, never leaves the server
};

Deployment loadDeployment(Database& database);

}  // namespace halvio_cloud
