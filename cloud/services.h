#pragma once
// What a callable function of the back end may use: the database (each
// function creates its own tables when it registers), the deployment, the
// identity service (tokens, custom tokens), the document store, the clock of
// what expires, the local user accounts, the web sign-in and the account
// function's actions.
#include "account_function.h"
#include "clock.h"
#include "database.h"
#include "deployment.h"
#include "documents.h"
#include "functions.h"
#include "identity.h"
#include "login_sessions.h"
#include "users.h"

namespace halvio_cloud {

struct Services {
  Database& database;
  const Deployment& deployment;
  Identity& identity;
  Documents& documents;
  const Clock& clock;
  Users& users;
  LoginSessions& login;
  AccountFunction& account;  // add account actions and profile sections here
};

// Adds the product's functions to the registry: one line per function here,
// each function in its own file (e.g. function_account.cpp).
void registerProductFunctions(FunctionRegistry& registry, Services& services);

}  // namespace halvio_cloud
