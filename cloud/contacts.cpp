#include "contacts.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>

#include "http_json.h"

namespace halvio_cloud {

Contacts::Contacts(Database& database) : database_(database) {
  database_.exec(
      "CREATE TABLE IF NOT EXISTS contacts(owner TEXT NOT NULL, contact TEXT NOT NULL, position INTEGER NOT NULL,"
      " PRIMARY KEY(owner, contact))");
}

bool Contacts::isContactWithin(const std::string& owner, const std::string& contact) {
  return database_.prepare("SELECT 1 FROM contacts WHERE owner = ?1 AND contact = ?2").bind(1, owner).bind(2, contact).step();
}

void Contacts::add(const std::string& owner, const std::string& contact) {
  database_.transaction([&] {
    database_
        .prepare("INSERT OR IGNORE INTO contacts(owner, contact, position)"
                 " VALUES(?1, ?2, (SELECT COALESCE(MAX(position), 0) + 1 FROM contacts WHERE owner = ?1))")
        .bind(1, owner)
        .bind(2, contact)
        .run();
  });
}

void registerContactControl(Routes& server, Database& database) {
  const auto contacts = std::make_shared<Contacts>(database);
  server.Post("/control/contact", [contacts, &database](const httplib::Request& request, httplib::Response& response) {
    const auto body = jsonObjectBody(request);
    if (!body) return sendError(response, 400, "JSON object required", "INVALID_ARGUMENT");
    // A uid as it stands, or the account of an e-mail.
    const auto account = [&](const char* name) {
      const auto found = body->find(name);
      if (found == body->end() || !found->is_string()) return std::string();
      std::string value = found->get<std::string>();
      std::string email = value;
      std::transform(email.begin(), email.end(), email.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      return database.read([&] {
        auto byEmail = database.prepare("SELECT uid FROM users WHERE email = ?1");
        byEmail.bind(1, email);
        if (byEmail.step()) return byEmail.text(0);
        auto byUid = database.prepare("SELECT uid FROM users WHERE uid = ?1");
        byUid.bind(1, value);
        return byUid.step() ? byUid.text(0) : std::string();
      });
    };
    const std::string owner = account("owner");
    const std::string contact = account("contact");
    if (owner.empty() || contact.empty()) return sendError(response, 404, "no such account", "NOT_FOUND");
    contacts->add(owner, contact);
    sendJson(response, 200, nlohmann::json::object());
  });
}

}  // namespace halvio_cloud
