#pragma once
// Google accounts of the local back end for tests: a local account made on the
// login page and signed in through the web sign-in as the page and the core
// would, yielding the tokens the core's account store keeps. The core's store
// of this process can then be switched between accounts at will.
#include <cctype>
#include <string>

#include <nlohmann/json.hpp>

#include "base/utilities.h"
#include "cloud/account_store.h"
#include "cloud/cloud_config.h"
#include "cloud/firebase_client.h"
#include "cloud/https_json.h"
#include "cloud/login_verifier.h"
#include "support/child_process.h"
#include "support/cloud_server.h"

namespace hv::test {

struct GoogleUser {
  std::string uid;
  std::string email;
  std::string name;
  std::string token;    // ID token
  std::string refresh;  // refresh token
  nlohmann::json record() const { return {{"token", token}, {"refresh", refresh}}; }
};

// The password of every account newGoogleUser makes.
inline constexpr char googleUserPassword[] = "parola-1234";

// The back end is the one the core's configuration names; baseUrl and
// caFile reach its login page.
inline GoogleUser newGoogleUser(const std::string& baseUrl, const std::filesystem::path& caFile,
                                const std::string& name) {
  static int counter = 0;
  std::string email = "kisi" + std::to_string(++counter) + "-" + randomHex(4) + "@example.com";
  for (char& c : email) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string password = googleUserPassword;
  const auto page = [&](const std::string& path, const nlohmann::json& body) {
    const auto reply = rawRequest("POST", baseUrl + path, body.dump(), caFile);
    if (reply.status != 200) throw std::runtime_error(path + ": " + reply.body);
  };
  page("/login/register", {{"email", email}, {"password", password}, {"name", name}});
  const std::string nonce = newLoginNonce();
  callFunction("halvioLogin", {{"action", "start"}, {"nonce", nonce}, {"challenge", loginChallenge(loginVerifier(nonce))}},
               false);
  page("/login/complete", {{"nonce", nonce}, {"email", email}, {"password", password}, {"confirmed", true}});
  const auto polled =
      callFunction("halvioLogin", {{"action", "poll"}, {"nonce", nonce}, {"verifier", loginVerifier(nonce)}}, false);
  const auto signedIn = httpsJson("POST", serviceUrl(cloudConfig().identityHost, "/v1/accounts:signInWithCustomToken"),
                                  nlohmann::json{{"returnSecureToken", true}, {"token", polled.at("token")}}, {});
  // The token service names the account's uid.
  const auto refreshed =
      httpsJson("POST", serviceUrl(cloudConfig().tokenHost, "/v1/token"),
                nlohmann::json{{"grant_type", "refresh_token"}, {"refresh_token", signedIn.at("refreshToken")}}, {});
  return {refreshed.at("user_id").get<std::string>(), email, name, refreshed.at("id_token").get<std::string>(),
          refreshed.at("refresh_token").get<std::string>()};
}

inline GoogleUser newGoogleUser(CloudServer& cloud, const std::string& name) {
  return newGoogleUser(cloud.baseUrl(), cloud.caFile(), name);
}

// The login page's own request when the person confirms, with the e-mail
// address and password of an account made here, the sign-in that `nonce`
// waits for.
inline RawReply completeLoginPage(CloudServer& cloud, const std::string& nonce, const std::string& email) {
  return rawRequest("POST", cloud.baseUrl() + "/login/complete",
                    nlohmann::json{{"nonce", nonce}, {"email", email}, {"password", googleUserPassword}, {"confirmed", true}}
                        .dump(),
                    cloud.caFile());
}

// Makes `user` the signed-in account of this process's core (nobody for null).
inline void signInAs(const GoogleUser* user) {
  std::lock_guard lock(accountMutex);
  accountRecord = user ? user->record() : nlohmann::json::object();
  accountLoaded = true;
  accountExpiry = user ? monotonicNow() + idTokenLifetimeNs : 0;
}

// An account call made as `user`: its reply, or the text it fails with ("" on success).
inline nlohmann::json accountReply(const GoogleUser& user, const nlohmann::json& data) {
  signInAs(&user);
  return callAccount(data);
}
inline std::string accountFailure(const GoogleUser& user, const nlohmann::json& data) {
  try {
    accountReply(user, data);
    return "";
  } catch (const std::exception& failure) {
    return failure.what();
  }
}

// A "halvioMeeting" call made as `user` (nobody for null): its reply, or the
// text it fails with ("" on success).
inline nlohmann::json meetingReply(const GoogleUser* user, const nlohmann::json& data) {
  signInAs(user);
  return callFunction("halvioMeeting", data, true);
}
inline std::string meetingFailure(const GoogleUser* user, const nlohmann::json& data) {
  try {
    meetingReply(user, data);
    return "";
  } catch (const std::exception& failure) {
    return failure.what();
  }
}

// Blocks or unblocks the account as the back end's administrator does.
inline void setBlocked(CloudServer& cloud, const GoogleUser& user, bool blocked) {
  ChildProcess change("halvio-cloud", {blocked ? "block-account" : "unblock-account", "--data",
                                      cloud.dataFolder().string(), user.email});
  if (change.wait() != 0) throw std::runtime_error("halvio-cloud could not change " + user.email);
}

}  // namespace hv::test
