#pragma once
// Whom an account keeps as contacts: (owner uid, contact uid) in the order
// they were added. What the meeting function needs of the directory (who may
// be invited); the test control's POST /control/contact {"owner", "contact"}
// (each a uid or an e-mail) adds one.
#include <httplib.h>

#include <string>

#include "database.h"
#include "routes.h"

namespace halvio_cloud {

class Contacts {
 public:
  explicit Contacts(Database& database);

  // Only inside a transaction or read of the database.
  bool isContactWithin(const std::string& owner, const std::string& contact);
  // Adds contact to owner's contacts (once).
  void add(const std::string& owner, const std::string& contact);

 private:
  Database& database_;
};

void registerContactControl(Routes& server, Database& database);

}  // namespace halvio_cloud
