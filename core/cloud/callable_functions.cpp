// The callable cloud functions, signed with the user's account when asked,
// and the refresh of the account's ID token that signing may need first.
#include <stdexcept>

#include "cloud/account_store.h"
#include "cloud/cloud_config.h"
#include "cloud/firebase_client.h"
#include "cloud/https_json.h"

namespace hv {
namespace {

std::string textOf(const nlohmann::json& record, const char* name) {
  const auto found = record.find(name);
  return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The caller holds accountMutex.
void refreshAccount(const std::string& refreshToken) {
  nlohmann::json reply;
  try {
    reply = httpsJson("POST", serviceUrl(cloudConfig().tokenHost, "/v1/token"),
                      nlohmann::json{{"grant_type", "refresh_token"}, {"refresh_token", refreshToken}}, {});
  } catch (const HttpsError& error) {
    if (!refreshTokenRefused(error)) throw;
    // Asking again would be refused again, every few seconds for ever: the
    // user has to sign in anew.
    try {
      forgetAccount();
    } catch (const std::exception&) {
      // The record is empty in memory; a file left behind is refused once more next run.
    }
    throw std::runtime_error(loginRequired);
  }
  nlohmann::json record = {{"token", reply.at("id_token").get<std::string>()},
                           {"refresh", reply.at("refresh_token").get<std::string>()},
                           {"uid", reply.at("user_id").get<std::string>()}};
  accountRecord = std::move(record);
  accountExpiry = monotonicNow() + idTokenLifetimeNs;
  saveAccount();
}

}  // namespace

std::string accountBearer() {
  std::lock_guard lock(accountMutex);
  loadAccount();
  const std::string refreshToken = textOf(accountRecord, "refresh");
  if (refreshToken.empty()) throw std::runtime_error(loginRequired);
  if (monotonicNow() >= accountExpiry) refreshAccount(refreshToken);
  return textOf(accountRecord, "token");
}

nlohmann::json callFunction(std::string_view name, const nlohmann::json& data, bool authenticated) {
  // The stored sign-in is looked for before the configuration is read: a
  // person who never signed in is asked to, whatever the configuration.
  const std::string bearer = authenticated ? accountBearer() : std::string();
  const std::string url = "https://" + cloudConfig().functionsHost + "/" + std::string(name);
  const nlohmann::json body = {{"data", data}};
  const auto reply = httpsJson("POST", url, body, bearer);
  if (reply.is_null()) throw std::runtime_error("Hesap servisi henüz yayımlanmamış.");
  if (reply.is_object()) {
    const auto error = reply.find("error");
    if (error != reply.end()) {
      if (error->is_object()) {
        const auto message = error->find("message");
        if (message != error->end() && message->is_string() && !message->get<std::string>().empty())
          throw std::runtime_error(message->get<std::string>());
      }
      throw std::runtime_error("Hesap servisi başarısız.");
    }
  }
  return reply.at("result");
}

nlohmann::json callAccount(const nlohmann::json& data) { return callFunction("halvioAccount", data, true); }

}  // namespace hv
