#include "account_function.h"

namespace halvio_cloud {

AccountFunction::AccountFunction(Users& users) : users_(users) {
  // Until notifications and support tickets are kept, the account has none.
  addProfileSection("notifications", [](const User&, std::size_t) { return nlohmann::json::array(); });
  addProfileSection("support", [](const User&, std::size_t) { return nlohmann::json::array(); });
  add("profile", [this](const AccountCall& call) { return profile(call.user); });
}

void AccountFunction::add(const std::string& action, AccountAction handler) { actions_[action] = std::move(handler); }

void AccountFunction::addProfileSection(const std::string& key, ProfileSection section) {
  sections_[key] = std::move(section);
}

nlohmann::json AccountFunction::operator()(const FunctionCall& call) {
  // Anonymous accounts (devices, rendezvous) and callers without a token are
  // nobody's Google account: the desktop program reads this as signed out.
  if (!call.caller || call.caller->anonymous) throw FunctionError("GOOGLE_LOGIN_REQUIRED", 401);
  const auto user = users_.byUid(call.caller->uid);
  if (!user) throw FunctionError("GOOGLE_LOGIN_REQUIRED", 401);
  std::string action;
  if (call.data.is_object()) {
    const auto found = call.data.find("action");
    if (found != call.data.end() && found->is_string()) action = found->get<std::string>();
  }
  // The profile still answers: it is how the desktop program learns of the
  // block; and the support form stays open to a blocked account (ten a day),
  // its one way to reach the administrator.
  if (user->blocked && action != "profile" && action != "support") throw FunctionError(accountBlocked);
  const auto handler = actions_.find(action);
  if (handler == actions_.end()) throw FunctionError("Bilinmeyen hesap işlemi.");
  return handler->second(AccountCall{call, *user, call.data});
}

nlohmann::json AccountFunction::profile(const User& user) const {
  nlohmann::json answer = {{"profile",
                            {{"name", user.name},
                             {"email", user.email},
                             {"photoURL", user.photoUrl},
                             {"blocked", user.blocked}}}};
  // The body is {"result":<answer>}; each section adds ,"<key>":<value>.
  std::size_t used = answer.dump().size() + 11;
  for (const auto& [key, section] : sections_) {
    const std::size_t overhead = key.size() + 4;
    const std::size_t budget = used + overhead < profileReplyLimit ? profileReplyLimit - used - overhead : 0;
    auto value = section(user, budget);
    used += overhead + value.dump().size();
    answer[key] = std::move(value);
  }
  return answer;
}

}  // namespace halvio_cloud
