#include "login_page.h"

#include "http_json.h"

namespace halvio_cloud {
namespace {

// The page runs only its own script and talks only to its own origin; it
// cannot be framed (a hidden frame could trick the confirmation), and no
// address with the nonce leaves in a Referer.
void pageHeaders(httplib::Response& response) {
  response.set_header("Cache-Control", "no-store");
  response.set_header("Content-Security-Policy",
                      "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
                      "img-src 'self'; form-action 'none'; frame-ancestors 'none'; base-uri 'none'");
  response.set_header("X-Frame-Options", "DENY");
  response.set_header("Referrer-Policy", "no-referrer");
  response.set_header("X-Content-Type-Options", "nosniff");
}

void refuse(httplib::Response& response, int status, const std::string& message) {
  pageHeaders(response);
  sendJson(response, status, {{"error", {{"message", message}}}});
}

std::string text(const nlohmann::json& body, const char* name) {
  const auto found = body.find(name);
  return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A JSON body, which a page of another site cannot send without the browser
// asking this server first (and this server never agrees).
std::optional<nlohmann::json> pageCall(const httplib::Request& request, httplib::Response& response) {
  if (request.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
    refuse(response, 415, "İstek biçimi geçersiz.");
    return std::nullopt;
  }
  auto body = jsonObjectBody(request);
  if (!body) refuse(response, 400, "İstek biçimi geçersiz.");
  return body;
}

void serve(Routes& server, const char* path, const char* content, const char* type) {
  server.Get(path, [content, type](const httplib::Request&, httplib::Response& response) {
    pageHeaders(response);
    response.set_content(content, type);
  });
}

}  // namespace

void registerLoginPage(Routes& server, LoginSessions& sessions, Users& users) {
  serve(server, "/login.html", loginPageHtml, "text/html; charset=utf-8");
  serve(server, "/login.js", loginPageScript, "text/javascript; charset=utf-8");
  serve(server, "/login.css", loginPageStyle, "text/css; charset=utf-8");

  server.Post("/login/state", [&sessions](const httplib::Request& request, httplib::Response& response) {
    const auto body = pageCall(request, response);
    if (!body) return;
    const auto started = sessions.startedAt(text(*body, "nonce"));
    if (!started) return refuse(response, 410, loginExpired);
    pageHeaders(response);
    sendJson(response, 200, {{"startedAt", *started}});
  });

  server.Post("/login/complete", [&sessions, &users](const httplib::Request& request, httplib::Response& response) {
    const auto body = pageCall(request, response);
    if (!body) return;
    const std::string nonce = text(*body, "nonce");
    const auto confirmed = body->find("confirmed");
    if (confirmed == body->end() || !confirmed->is_boolean() || !confirmed->get<bool>())
      return refuse(response, 400, "Girişi kendi bilgisayarınızda başlattığınızı onaylayın.");
    // An expired link is told before any password is checked.
    if (!sessions.startedAt(nonce)) return refuse(response, 410, loginExpired);
    auto& attempts = sessions.attempts();
    const std::string email = text(*body, "email");
    const auto caller = attempts.callerOf(request);
    // Refused before the password is looked at: the right one gets the same
    // answer as a wrong one while the account or the caller waits. The limits
    // come before the turn at the hashes, so that a caller they refuse takes
    // no place that another is waiting for.
    const auto outlook = attempts.passwordCheckOutlook(email, caller);
    if (outlook.refusal) return refuse(response, 429, *outlook.refusal);
    // A request the server cannot check in time is turned away before the
    // hash, and counts as no try. An address that has guessed wrong lately
    // waits behind those that have not.
    auto place = users.passwordPlace(caller, outlook.callerGuessed);
    if (!place) return refuse(response, 503, passwordChecksBusy);
    LoginAttempts::PasswordCheck check;
    if (const auto refusal = attempts.admitPasswordCheck(email, caller, check))
      return refuse(response, 429, *refusal);
    std::optional<User> user;
    try {
      user = users.authenticate(email, text(*body, "password"), *place);
    } catch (...) {
      // Not checked after all: the try does not count.
      attempts.withdraw(check);
      throw;
    }
    if (!user) return refuse(response, 401, "E-posta adresi veya parola yanlış.");
    attempts.recordSuccess(check);
    if (!sessions.complete(nonce, user->uid)) return refuse(response, 410, loginExpired);
    pageHeaders(response);
    sendJson(response, 200, {{"ok", true}, {"name", user->name}});
  });

  server.Post("/login/register", [&sessions, &users](const httplib::Request& request, httplib::Response& response) {
    const auto body = pageCall(request, response);
    if (!body) return;
    auto& attempts = sessions.attempts();
    const auto caller = attempts.callerOf(request);
    if (!attempts.registrationLeft(caller)) return refuse(response, 429, registrationLimited);
    auto place = users.passwordPlace(caller);
    if (!place) return refuse(response, 503, passwordChecksBusy);
    if (!attempts.allowRegistration(caller)) return refuse(response, 429, registrationLimited);
    try {
      users.create(text(*body, "email"), text(*body, "password"), text(*body, "name"), *place);
    } catch (const UserError& error) {
      return refuse(response, error.httpStatus(), error.what());
    }
    pageHeaders(response);
    sendJson(response, 200, {{"ok", true}});
  });
}

}  // namespace halvio_cloud
