#pragma once
// halvioAccount: the account service. Every call needs a valid ID token of a
// signed-in (non-anonymous) user who has a local account; the data's "action"
// picks the handler. Handlers are added per action by the file that owns the
// action ("profile" here; tickets, devices, support and notifications by
// their own files), and the profile answer is assembled from sections that
// those files add too.
#include <cstddef>
#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "functions.h"
#include "users.h"

namespace halvio_cloud {

struct AccountCall {
  const FunctionCall& call;
  const User& user;             // the signed-in caller
  const nlohmann::json& data;   // the whole data object, "action" (and "Kind") included
};

using AccountAction = std::function<nlohmann::json(const AccountCall& call)>;
// One top-level member of the "profile" answer ("notifications", "support"):
// a value whose JSON text takes at most `budget` bytes.
using ProfileSection = std::function<nlohmann::json(const User& user, std::size_t budget)>;

// The whole "profile" reply body stays within this many bytes, well below the
// 262,144 the client accepts: a reply over that would make every refresh of
// the account fail for good.
inline constexpr std::size_t profileReplyLimit = 200'000;

class AccountFunction {
 public:
  explicit AccountFunction(Users& users);

  // Registers a handler for one action; a second registration replaces the first.
  void add(const std::string& action, AccountAction handler);
  // Registers the member `key` of the profile answer; replaces the default.
  void addProfileSection(const std::string& key, ProfileSection section);

  // The function as the registry calls it.
  nlohmann::json operator()(const FunctionCall& call);

  // {"profile": {"name", "email", "photoURL", "blocked"}, <sections>...};
  // the sections share what the limit leaves, in the order of their keys.
  nlohmann::json profile(const User& user) const;

 private:
  Users& users_;
  std::map<std::string, AccountAction> actions_;
  std::map<std::string, ProfileSection> sections_;
};

}  // namespace halvio_cloud
