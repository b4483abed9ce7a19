/*
 * Stores account support tickets in one database table and serves them to the account function.
 * create checks the caller's subject and message, then counts the caller's recent tickets and
 * inserts the new one inside a single transaction, so the count and the insert see the same rows.
 * Each insert or answer gives its row the next change_order, one above the table's largest, and
 * list walks a caller's rows by that number, newest change first, until the byte budget runs out.
 * registerSupportTickets shares one instance between the "support" call and the profile section.
 */
#include "support_tickets.h"

#include <cstdint>
#include <memory>

#include "platform/platform.h"
#include "random_ids.h"

namespace halvio_cloud {
namespace {

// The text under name, or nothing when it is missing or no text.
const std::string* textOf(const nlohmann::json& data, const char* name) {
  // Missing data, a non-object or a non-string member all give null, which create treats the same
  // as an absent field.
  if (!data.is_object()) return nullptr;
  const auto found = data.find(name);
  // The pointer points into data, not a copy, so it is valid only while data lives unchanged.
  return found != data.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

std::size_t utf16Length(std::string_view utf8) {
  std::u16string wide;
  // npos is the largest size_t, so any text that fails conversion compares above every limit and
  // is refused as too long.
  if (!hv::platform::utf8ToUtf16(utf8, wide)) return std::string_view::npos;
  return wide.size();
}

SupportTickets::SupportTickets(Database& database, const Clock& clock) : database_(database), clock_(clock) {
  // change_order numbers every change, so "latest first" holds also for
  // changes within one second and whatever the clocks of the writers say.
  database_.exec(
      "CREATE TABLE IF NOT EXISTS support_tickets("
      " id TEXT PRIMARY KEY, uid TEXT NOT NULL, subject TEXT NOT NULL, message TEXT NOT NULL,"
      " reply TEXT NOT NULL, state TEXT NOT NULL, created INTEGER NOT NULL, updated INTEGER NOT NULL,"
      " change_order INTEGER NOT NULL)");
  // Serves list's lookup by uid with its ordering by change_order.
  database_.exec("CREATE INDEX IF NOT EXISTS support_tickets_by_user ON support_tickets(uid, change_order)");
}

std::string SupportTickets::create(const std::string& uid, const nlohmann::json& data) {
  const std::string* subject = textOf(data, "subject");
  const std::string* message = textOf(data, "message");
  // Empty texts are refused along with missing ones; whitespace-only texts pass, since nothing is
  // trimmed.
  if (!subject || !message || subject->empty() || message->empty()) throw FunctionError(supportFieldsRequired);
  // Limits count UTF-16 units: a character outside the basic plane counts as 2, so 60 such
  // characters already reach subjectLimit.
  if (utf16Length(*subject) > subjectLimit) throw FunctionError(supportSubjectTooLong);
  if (utf16Length(*message) > messageLimit) throw FunctionError(supportMessageTooLong);
  const long long now = clock_.now();
  const std::string id = randomAlphanumeric(SupportTickets::idLength);
  const bool stored = database_.transaction([&] {
    // With now = 100000 this counts the caller's tickets created after 13600; ten of them give 10
    // >= dailyLimit and the insert is skipped.
    auto recent = database_.prepare("SELECT COUNT(*) FROM support_tickets WHERE uid = ?1 AND created > ?2");
    recent.bind(1, uid).bind(2, static_cast<std::int64_t>(now - dayLength));
    // Returning false skips the insert; the error is thrown only after the transaction call
    // returns.
    if (recent.step() && recent.integer(0) >= dailyLimit) return false;
    database_
        .prepare("INSERT INTO support_tickets(id, uid, subject, message, reply, state, created, updated, change_order)"
                 " VALUES(?1, ?2, ?3, ?4, '', 'open', ?5, ?5,"
                 " (SELECT COALESCE(MAX(change_order), 0) + 1 FROM support_tickets))")
        .bind(1, id)
        .bind(2, uid)
        .bind(3, *subject)
        .bind(4, *message)
        .bind(5, static_cast<std::int64_t>(now))
        .run();
    return true;
  });
  if (!stored) throw FunctionError(supportDailyLimit);
  return id;
}

nlohmann::json SupportTickets::list(const std::string& uid, std::size_t budget) {
  nlohmann::json tickets = nlohmann::json::array();
  // The two bytes of the array's brackets; each ticket after the first adds one for its comma.
  std::size_t used = 2;  // "[]"
  if (budget < used) return tickets;
  database_.read([&] {
    auto rows = database_.prepare(
        "SELECT id, subject, message, reply, state, updated FROM support_tickets WHERE uid = ?1"
        " ORDER BY change_order DESC");
    rows.bind(1, uid);
    while (rows.step()) {
      nlohmann::json ticket = {{"id", rows.text(0)},
                               {"subject", rows.text(1)},
                               {"message", rows.text(2)},
                               {"reply", rows.text(3)},
                               {"state", rows.text(4)},
                               {"updatedAt", {{"_seconds", rows.integer(5)}}}};
      const std::size_t size = ticket.dump().size() + (tickets.empty() ? 0 : 1);
      // With budget 100 and a first ticket of 60 bytes, used is 62; a second of 40 needs 41 more
      // and stops the walk, so the list never skips a ticket to fit a later one.
      if (used + size > budget) break;
      used += size;
      tickets.push_back(std::move(ticket));
    }
  });
  return tickets;
}

bool SupportTickets::answer(const std::string& id, const std::string* reply, const std::string& state) {
  if (reply && utf16Length(*reply) > messageLimit) throw FunctionError(supportReplyTooLong);
  const long long now = clock_.now();
  return database_.transaction([&] {
    auto found = database_.prepare("SELECT reply FROM support_tickets WHERE id = ?1");
    found.bind(1, id);
    if (!found.step()) return false;
    // Without a new reply the stored reply is written back unchanged, so only the state and times
    // move.
    const std::string text = reply ? *reply : found.text(0);
    database_
        .prepare("UPDATE support_tickets SET reply = ?2, state = ?3, updated = ?4,"
                 " change_order = (SELECT MAX(change_order) + 1 FROM support_tickets) WHERE id = ?1")
        .bind(1, id)
        .bind(2, text)
        .bind(3, state)
        .bind(4, static_cast<std::int64_t>(now))
        .run();
    return true;
  });
}

std::vector<std::string> SupportTickets::matching(std::string shown) {
  // Only one leading "#" is removed.
  if (shown.starts_with('#')) shown.erase(0, 1);
  std::vector<std::string> ids;
  if (shown.empty()) return ids;
  database_.read([&] {
    auto whole = database_.prepare("SELECT id FROM support_tickets WHERE id = ?1");
    whole.bind(1, shown);
    // An exact id wins alone, so it never also lists longer ids that begin with it.
    if (whole.step()) {
      ids.push_back(whole.text(0));
      return;
    }
    // A plain comparison of the beginning: the typed text is no pattern.
    auto rows = database_.prepare(
        "SELECT id FROM support_tickets WHERE substr(id, 1, length(?1)) = ?1 ORDER BY id LIMIT 10");
    rows.bind(1, shown);
    while (rows.step()) ids.push_back(rows.text(0));
  });
  return ids;
}

void registerSupportTickets(Services& services) {
  // Both lambdas hold the shared pointer, so the tickets live as long as either registration.
  const auto tickets = std::make_shared<SupportTickets>(services.database, services.clock);
  services.account.add("support", [tickets](const AccountCall& call) {
    return nlohmann::json{{"id", tickets->create(call.user.uid, call.data)}};
  });
  services.account.addProfileSection(
      "support", [tickets](const User& user, std::size_t budget) { return tickets->list(user.uid, budget); });
}

}  // namespace halvio_cloud
