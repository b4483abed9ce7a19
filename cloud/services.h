#pragma once
// What a callable function of the back end may use: the database (each
// function creates its own tables when it registers), the deployment, the
// identity service (tokens, custom tokens) and the document store.
#include "database.h"
#include "deployment.h"
#include "documents.h"
#include "functions.h"
#include "identity.h"

namespace halvio_cloud {

struct Services {
  Database& database;
  const Deployment& deployment;
  Identity& identity;
  Documents& documents;
};

// Adds the product's functions to the registry: one line per function here,
// each function in its own file (e.g. function_account.cpp).
void registerProductFunctions(FunctionRegistry& registry, Services& services);

}  // namespace halvio_cloud
