// halvio-cloud's request handling in process: every service of the back end
// over one database made once per run (documents with their paths, typed
// values, update masks and access rules; the identity and token service;
// callable functions with their bodies, the messenger's Base64 files
// included; the login page's calls; the update files), called through the
// routes the services register, without a server or a socket.
//
// Input: up to four requests, each "METHOD TARGET", header lines, a blank
// line and the body, separated by a line "--". Before reading, "$KEY" becomes
// the deployment's web API key, "$PROJECT" its project, "$A" and "$B" ID
// tokens of two signed-in callers (A anonymous, B with an account), "$UIDA"
// and "$UIDB" their uids, "$UIDC" a third account's, "$CONV" a messenger
// conversation of B and C, "$ROOM" a meeting room B made, "$CUSTOM"
// a fresh single-use custom token and "$REFRESH" a refresh token of A.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "access_rules.h"
#include "account_function.h"
#include "base/utilities.h"
#include "clock.h"
#include "database.h"
#include "deployment.h"
#include "documents.h"
#include "functions.h"
#include "identity.h"
#include "login_page.h"
#include "login_sessions.h"
#include "memory_channel.h"
#include "public_address.h"
#include "refusal_log.h"
#include "request_counters.h"
#include "routes.h"
#include "services.h"
#include "updates.h"
#include "users.h"

// The password hash is Argon2id with 64 MiB per call, which would spend the
// run in libsodium; the handlers around it are what is fuzzed, so here a
// plain digest stands in, with the same string form and the same answers.
extern "C" int crypto_pwhash_str(char out[crypto_pwhash_STRBYTES], const char* const password,
                                 unsigned long long length, unsigned long long, size_t) {
  const std::string text = "$fuzz$" + hv::sha256Hex(reinterpret_cast<const std::uint8_t*>(password), length);
  std::memset(out, 0, crypto_pwhash_STRBYTES);
  std::memcpy(out, text.data(), text.size());
  return 0;
}
extern "C" int crypto_pwhash_str_verify(const char* hash, const char* const password, unsigned long long length) {
  char expected[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(expected, password, length, 0, 0) != 0) return -1;
  return std::strncmp(hash, expected, crypto_pwhash_STRBYTES) == 0 ? 0 : -1;
}

namespace {

namespace fs = std::filesystem;
using namespace halvio_cloud;

struct Cloud {
  Cloud()
      : folder(hv::fuzz::fuzzUserFolder() / "cloud"),
        database((fs::create_directories(folder), folder / "state.sqlite")),
        deployment(loadDeployment(database)),
        identity(database, deployment, counters, {}, refusals),
        documents(database, deployment, identity, counters, {}, refusals),
        users(database, clock),
        login(database, clock, identity),
        account(users),
        functions(identity, counters),
        services{database, deployment, identity, documents, clock, users, login, account} {
    registerProductFunctions(functions, services);
    identity.registerRoutes(routes);
    documents.registerRoutes(routes);
    functions.registerRoutes(routes);
    registerPublicAddress(routes, counters);
    registerLoginPage(routes, login, users);
    registerUpdateRoutes(routes, folder);
    users.create("b@example.com", "parola123", "Bora");
    users.create("c@example.com", "parola456", "Cem");
    uidC = users.authenticate("c@example.com", "parola456")->uid;
  }

  // Runs the request as the server would: the first route of its method
  // whose pattern matches the whole path, else the services' 404.
  void dispatch(httplib::Request& request, httplib::Response& response) {
    if (!routes.dispatch(request, response)) response.status = 404;
  }

  nlohmann::json call(const std::string& method, const std::string& target, const std::string& body,
                      const std::string& bearer = {}) {
    httplib::Request request;
    request.method = method;
    request.target = target;
    request.path = target.substr(0, target.find('?'));
    request.body = body;
    if (!bearer.empty()) request.headers.emplace("Authorization", "Bearer " + bearer);
    httplib::Response response;
    dispatch(request, response);
    return nlohmann::json::parse(response.body, nullptr, false);
  }

  // The two callers' tokens, made again when an input deleted an account
  // (checked only then: two token checks per input cost a tenth of the run).
  void signIn() {
    if (!recheck) return;
    recheck = false;
    if (tokenA.empty() || !identity.verifyIdToken(tokenA)) {
      const auto session = call("POST", "/v1/accounts:signUp?key=" + deployment.webApiKey, "{}");
      tokenA = session.value("idToken", "");
      refreshA = session.value("refreshToken", "");
      uidA = session.value("localId", "");
    }
    if (tokenB.empty() || !identity.verifyIdToken(tokenB)) {
      const auto uid = users.authenticate("b@example.com", "parola123");
      const auto session = call("POST", "/v1/accounts:signInWithCustomToken?key=" + deployment.webApiKey,
                                nlohmann::json({{"token", identity.mintCustomToken(uid->uid)}}).dump());
      tokenB = session.value("idToken", "");
      uidB = uid->uid;
    }
    if (tokenA.empty() || tokenB.empty()) std::abort();  // the harness itself is broken
    if (conversation.empty()) {
      // C signs in once, so that an account stands behind the uid.
      call("POST", "/v1/accounts:signInWithCustomToken?key=" + deployment.webApiKey,
           nlohmann::json({{"token", identity.mintCustomToken(uidC)}}).dump());
      call("POST", "/functions/halvioMeeting",
           nlohmann::json({{"data", {{"action", "addContact"}, {"email", "c@example.com"}}}}).dump(), tokenB);
      const auto opened = call("POST", "/functions/halvioMeeting",
                               nlohmann::json({{"data", {{"action", "messengerOpen"}, {"person", uidC}}}}).dump(), tokenB);
      conversation = opened.is_object() ? opened.value("result", nlohmann::json::object()).value("conversation", "") : "";
    }
    if (room.empty()) {
      const auto created = call("POST", "/functions/halvioMeeting",
                                nlohmann::json({{"data", {{"action", "create"}, {"title", "Toplantı"}}}}).dump(), tokenB);
      room = created.is_object() ? created.value("result", nlohmann::json::object()).value("room", "") : "";
    }
  }

  fs::path folder;
  Database database;
  Deployment deployment;
  RequestCounters counters;
  Clock clock;
  RefusalLog refusals{clock};
  Identity identity;
  Documents documents;
  Users users;
  LoginSessions login;
  AccountFunction account;
  FunctionRegistry functions;
  Services services;
  Routes routes;
  bool recheck = true;  // an input may have deleted a caller's account
  std::string tokenA, tokenB, refreshA, uidA, uidB, uidC, conversation, room;
};

Cloud& cloud() {
  static Cloud* made = new Cloud();  // lives until the process ends
  return *made;
}

void replaceAll(std::string& text, std::string_view from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// One request of the input: "METHOD TARGET", headers, blank line, body.
httplib::Request parseRequest(std::string_view block) {
  httplib::Request request;
  auto line = [&]() {
    const auto end = block.find('\n');
    std::string_view taken = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 1);
    return std::string(taken);
  };
  const std::string first = line();
  const auto space = first.find(' ');
  request.method = first.substr(0, space);
  request.target = space == std::string::npos ? std::string("/") : first.substr(space + 1);
  // As the server does: the path before the query, with its escapes undone.
  request.path = httplib::detail::decode_url(request.target.substr(0, request.target.find('?')), false);
  request.remote_addr = "127.0.0.1";
  request.remote_port = 40000;
  while (!block.empty()) {
    const std::string header = line();
    if (header.empty()) break;
    const auto colon = header.find(':');
    if (colon == std::string::npos) continue;
    std::size_t value = colon + 1;
    while (value < header.size() && header[value] == ' ') ++value;
    request.headers.emplace(header.substr(0, colon), header.substr(value));
  }
  request.body = std::string(block);
  return request;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  cloud().signIn();
  return 0;
}

// HALVIO_FUZZ_TRACE=1: every request and its answer on stderr, to see what
// an input reaches.
const bool trace = std::getenv("HALVIO_FUZZ_TRACE") != nullptr;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& c = cloud();
  c.signIn();
  std::string text(reinterpret_cast<const char*>(data), size);
  replaceAll(text, "$KEY", c.deployment.webApiKey);
  replaceAll(text, "$PROJECT", c.deployment.project);
  replaceAll(text, "$UIDA", c.uidA);
  replaceAll(text, "$UIDB", c.uidB);
  replaceAll(text, "$UIDC", c.uidC);
  replaceAll(text, "$CONV", c.conversation);
  replaceAll(text, "$ROOM", c.room);
  replaceAll(text, "$A", c.tokenA);
  replaceAll(text, "$B", c.tokenB);
  replaceAll(text, "$REFRESH", c.refreshA);
  if (text.find("$CUSTOM") != std::string::npos) replaceAll(text, "$CUSTOM", c.identity.mintCustomToken("fuzz-c"));
  std::size_t start = 0;
  for (int i = 0; i < 4 && start <= text.size(); ++i) {
    const std::size_t end = text.find("\n--\n", start);
    auto request = parseRequest(std::string_view(text).substr(start, end == std::string::npos ? end : end - start));
    httplib::Response response;
    if (request.path.find("accounts:delete") != std::string::npos) c.recheck = true;
    try {
      c.dispatch(request, response);
    } catch (const nlohmann::json::type_error& error) {
      // A text that is no UTF-8 reached an answer: it was taken in as it came,
      // and what the request wrote stays while its caller is told it failed.
      if (error.id == 316) std::abort();
    } catch (const std::exception&) {
      // The server answers 500 "INTERNAL" and goes on serving.
    }
    if (trace)
      std::fprintf(stderr, "%s %s -> %d %.300s\n", request.method.c_str(), request.target.c_str(), response.status,
                   response.body.c_str());
    // Every answer of the services is JSON or one of the page's own files.
    const std::string type = response.get_header_value("Content-Type");
    if (type.starts_with("application/json") && !nlohmann::json::accept(response.body)) std::abort();
    if (end == std::string::npos) break;
    start = end + 4;
  }
  return 0;
}
