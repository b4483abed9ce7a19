#include "cloud/account_requests.h"

#include <stdexcept>
#include <string>

#include "cloud/account_store.h"
#include "cloud/cloud_config.h"
#include "cloud/firebase_client.h"
#include "cloud/https_json.h"
#include "cloud/login_verifier.h"
#include "platform/open_url.h"

namespace hv {
namespace {

nlohmann::json logout() {
  std::lock_guard lock(accountMutex);
  forgetAccount();
  return {{"ok", true}};
}

// The page goes to the default browser unless the back end's certificate
// comes from its own CA, which that browser does not know: it would show a
// certificate warning. Otherwise, and when the default browser cannot start,
// the program shows the page itself, trusting the key in "serverKey" (the
// login server's, checked here against the configured CA) and no other.
// "url" lets the user finish in a browser of their own choice.
nlohmann::json loginStart() {
  const std::string nonce = newLoginNonce();
  callFunction("halvioLogin",
               {{"action", "start"}, {"nonce", nonce}, {"challenge", loginChallenge(loginVerifier(nonce))}}, false);
  const std::string url = "https://" + cloudConfig().loginHost + "/login.html#" + nonce;
  const bool ownCa = !cloudConfig().caFile.empty();
  const bool opened = !ownCa && platform::openUrl(url);
  nlohmann::json reply = {{"nonce", nonce}, {"url", url}, {"opened", opened}};
  if (ownCa) reply["serverKey"] = serverKeyHash(url);
  return reply;
}

nlohmann::json loginPoll(const nlohmann::json& command) {
  const std::string nonce = command.at("nonce").get<std::string>();
  const auto result =
      callFunction("halvioLogin", {{"action", "poll"}, {"nonce", nonce}, {"verifier", loginVerifier(nonce)}}, false);
  if (!result.is_object() || !result.contains("token")) return result;

  const auto reply = httpsJson("POST", serviceUrl(cloudConfig().identityHost, "/v1/accounts:signInWithCustomToken"),
                               nlohmann::json{{"returnSecureToken", true}, {"token", result["token"]}}, {});
  nlohmann::json record = accountFromSignIn(reply);
  {
    std::lock_guard lock(accountMutex);
    accountRecord = std::move(record);
    accountLoaded = true;
    accountExpiry = monotonicNow() + idTokenLifetimeNs;
    saveAccount();
  }
  return callAccount({{"action", "profile"}});
}

}  // namespace

nlohmann::json accountFromSignIn(const nlohmann::json& reply) {
  const auto text = [&](const char* name) {
    const auto found = reply.is_object() ? reply.find(name) : reply.end();
    if (!reply.is_object() || found == reply.end() || !found->is_string() || found->get<std::string>().empty())
      throw std::runtime_error("Google giriş yanıtı eksik veya geçersiz. Lütfen yeniden giriş yapın.");
    return found->get<std::string>();
  };
  return {{"token", text("idToken")}, {"refresh", text("refreshToken")}};
}

nlohmann::json accountCommand(const nlohmann::json& command) {
  const std::string action = command.value("action", std::string());
  if (action == "logout") return logout();
  if (action == "meeting") return callFunction("halvioMeeting", command.at("request"), true);
  if (action == "login-start") return loginStart();
  if (action == "login-poll") return loginPoll(command);
  return callAccount(command);
}

}  // namespace hv
