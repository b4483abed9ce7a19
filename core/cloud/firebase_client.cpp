/*
 * Talks to the cloud's token, identity and document services on behalf of one FirebaseClient.
 * ensureSignedIn obtains an ID token, either by refreshing the stored refresh token or by creating
 * a new anonymous account, and records when it must be renewed. Each document call first builds
 * and checks its URL with documentUrl, then signs in if needed, sends the request with the token,
 * and returns only the document's fields. The refresh helpers sort a 400 refusal by the code at
 * the start of the service's message.
 */
#include "cloud/firebase_client.h"

#include <chrono>
#include <optional>
#include <stdexcept>

#include "base/utilities.h"
#include "cloud/cloud_config.h"
#include "cloud/https_json.h"

namespace hv {
namespace {

// ASCII letters and digits, plus the characters in `extra`.
bool onlyPlainCharacters(std::string_view text, std::string_view extra) {
  for (const char c : text) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && extra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// A path segment as the system makes them: device identifiers, room codes and
// fixed names. Anything else ("..", "%2F", an empty segment) is refused, since
// a room code comes from a connection code that someone else wrote.
bool plainSegment(std::string_view segment) { return !segment.empty() && onlyPlainCharacters(segment, "-_"); }

}  // namespace

namespace {

// The service's error code: the message's first word.
std::string refusalCode(const HttpsError& error) {
  // Only 400 replies are read for a code; any other status gives the empty text.
  if (error.status() != 400) return {};
  const std::string& message = error.serviceMessage();
  // The code is cut at the first blank or colon, so "TOKEN_EXPIRED : details" gives
  // "TOKEN_EXPIRED". A message with neither is returned whole.
  return message.substr(0, message.find_first_of(" :"));
}

}  // namespace

bool refreshTokenUnknown(const HttpsError& error) {
  const std::string code = refusalCode(error);
  return code == "INVALID_REFRESH_TOKEN" || code == "TOKEN_EXPIRED" || code == "USER_NOT_FOUND";
}

bool refreshTokenRefused(const HttpsError& error) {
  return refreshTokenUnknown(error) || refusalCode(error) == "USER_DISABLED";
}

std::int64_t monotonicNow() {
  // Nanoseconds of the steady clock, unaffected by changes to the wall clock; expiry holds a value
  // in the same unit.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string serviceUrl(const std::string& host, std::string_view operation) {
  return "https://" + host + std::string(operation) + "?key=" + webApiKey();
}

const std::string& webApiKey() { return cloudConfig().webApiKey; }

const std::string& documentBase() {
  // Built once from the configuration. If cloudConfig throws, the static stays unset and the next
  // call fails again with the same stored message.
  static const std::string base = [] {
    const auto& config = cloudConfig();
    return "https://" + config.documentHost + "/v1/projects/" + config.project +
           "/databases/(default)/documents/projects/Halvio/";
  }();
  return base;
}

std::string documentUrl(std::string_view path) {
  const auto queryStart = path.find('?');
  const std::string_view documentPath = path.substr(0, queryStart);
  const std::string_view query = queryStart == std::string_view::npos ? std::string_view() : path.substr(queryStart);
  std::size_t start = 0;
  while (true) {
    const auto slash = documentPath.find('/', start);
    // Each '/'-separated segment must be non-empty and plain: "devices/123456789" passes, while
    // "devices//x" and "devices/.." throw. On the last segment slash is npos, and substr clamps
    // the resulting huge count to the rest of the text.
    if (!plainSegment(documentPath.substr(start, slash - start))) throw std::runtime_error("Belge yolu geçersiz.");
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // Only the characters of the field masks and preconditions used below may appear, as in
  // "?updateMask.fieldPaths=answer"; an empty query passes.
  if (!onlyPlainCharacters(query, "?&=._-")) throw std::runtime_error("Belge yolu geçersiz.");
  std::string url = documentBase();
  // Device documents sit directly under the base, and every other path is placed under
  // "invitations/".
  if (!path.starts_with("devices/")) url += "invitations/";
  url += documentPath;
  url += query;
  return url;
}

nlohmann::json stringValue(std::string_view text) { return {{"stringValue", std::string(text)}}; }

nlohmann::json timestampValue(long long secondsFromNow) { return {{"timestampValue", isoTimeIn(secondsFromNow)}}; }

void FirebaseClient::ensureSignedIn() {
  if (monotonicNow() < expiry) return;
  if (!refreshToken.empty()) {
    const auto reply = httpsJson(
        "POST", serviceUrl(cloudConfig().tokenHost, "/v1/token"),
        nlohmann::json{{"grant_type", "refresh_token"}, {"refresh_token", refreshToken}}, {});
    // The token service answers in snake_case and the sign-up service in camelCase. A missing
    // field makes at() throw before expiry is set, so the next call tries again.
    idToken = reply.at("id_token").get<std::string>();
    refreshToken = reply.at("refresh_token").get<std::string>();
    uid = reply.at("user_id").get<std::string>();
  } else {
    const auto reply = httpsJson("POST", serviceUrl(cloudConfig().identityHost, "/v1/accounts:signUp"),
                                 nlohmann::json{{"returnSecureToken", true}}, {});
    idToken = reply.at("idToken").get<std::string>();
    refreshToken = reply.at("refreshToken").get<std::string>();
    uid = reply.at("localId").get<std::string>();
  }
  // The service's own lifetime is not read: 3000 s stays well inside it.
  expiry = monotonicNow() + idTokenLifetimeNs;
}

void FirebaseClient::deleteAccount() noexcept {
  // A device-bound account belongs to the stored identity and is kept; with no token there is no
  // account to delete.
  if (deviceBound || idToken.empty()) return;
  try {
    httpsJson("POST", serviceUrl(cloudConfig().identityHost, "/v1/accounts:delete"),
              nlohmann::json{{"idToken", idToken}}, {});
  } catch (...) {
    // A failed deletion only leaves an unused anonymous account behind.
  }
}

namespace {

nlohmann::json documentRequest(FirebaseClient& client, std::string_view method, std::string_view path,
                               const nlohmann::json* fields) {
  // The path is checked before anything is sent, sign-up included.
  const std::string url = documentUrl(path);
  client.ensureSignedIn();
  std::optional<nlohmann::json> body;
  if (fields) body = nlohmann::json{{"fields", *fields}};
  return documentFields(httpsJson(method, url, body, client.idToken));
}

}  // namespace

nlohmann::json documentFields(const nlohmann::json& reply) {
  // A null reply gives null, and a document without fields gives an empty object, so callers can
  // tell the two apart.
  if (reply.is_null()) return nullptr;
  const auto found = reply.find("fields");
  return found == reply.end() ? nlohmann::json::object() : *found;
}

nlohmann::json FirebaseClient::document(std::string_view method, std::string_view path) {
  return documentRequest(*this, method, path, nullptr);
}

nlohmann::json FirebaseClient::document(std::string_view method, std::string_view path,
                                        const nlohmann::json& fields) {
  return documentRequest(*this, method, path, &fields);
}

nlohmann::json FirebaseClient::getDocument(std::string_view path) { return document("GET", path); }

void FirebaseClient::createDocument(std::string_view path, const nlohmann::json& fields) {
  // The precondition makes the write fail, rather than overwrite, when the document already
  // exists.
  document("PATCH", std::string(path) + "?currentDocument.exists=false", fields);
}

void FirebaseClient::writeAnswer(std::string_view path, std::string_view answer) {
  // The update mask limits the write to "answer", leaving the document's other fields as they are.
  document("PATCH", std::string(path) + "?updateMask.fieldPaths=answer", nlohmann::json{{"answer", stringValue(answer)}});
}

void FirebaseClient::deleteDocument(std::string_view path) { document("DELETE", path); }

}  // namespace hv
