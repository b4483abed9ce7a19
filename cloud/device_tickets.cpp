/*
 * Serves the account function's device actions over two tables: device_bindings records which
 * account may answer for each nine-digit device id, and session_tickets holds the hashes of
 * short-lived tickets that a viewer reserves for one device. registerDevice checks an ID token
 * against the ownerUid of the device's stored document before it upserts the binding. reserve
 * purges expired rows and stores a new ticket; cancel removes only the caller's own ticket.
 * authorize checks the binding and then the ticket in one transaction, optionally deleting the
 * ticket, and checks the viewer's account after that transaction ends.
 */
#include "device_tickets.h"

#include <memory>

#include "base/utilities.h"

namespace halvio_cloud {
namespace {

// Returns the member only when it is a JSON string. A missing, null or numeric member yields an
// empty string, which the later checks reject: deviceIdOf refuses it on length, and authorize
// refuses an empty ticket.
std::string text(const nlohmann::json& data, const char* name) {
  const auto found = data.find(name);
  return found != data.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Nine decimal digits, as the directory names devices.
std::string deviceIdOf(const nlohmann::json& data) {
  // For example, "12345678" fails the length check, and "12345678a" passes it but fails the digit
  // loop.
  std::string id = text(data, "deviceId");
  if (id.size() != 9) throw FunctionError(deviceIdInvalid);
  for (const char c : id)
    if (c < '0' || c > '9') throw FunctionError(deviceIdInvalid);
  return id;
}

// Tickets are stored as their hashes: the table alone admits nobody.
std::string ticketHash(const std::string& ticket) {
  // reserve, cancel and authorize all hash through this function, so a presented ticket finds the
  // row stored for it.
  return hv::sha256Hex(reinterpret_cast<const std::uint8_t*>(ticket.data()), ticket.size());
}

void refuseBlocked(const User& user) {
  if (user.blocked) throw FunctionError(accountBlocked);
}

}  // namespace

// The tables are created outside any transaction when the object is built; IF NOT EXISTS makes a
// restart harmless.
DeviceTickets::DeviceTickets(Services& services) : services_(services) {
  services_.database.exec(
      "CREATE TABLE IF NOT EXISTS device_bindings(device_id TEXT PRIMARY KEY, uid TEXT NOT NULL)");
  services_.database.exec(
      "CREATE TABLE IF NOT EXISTS session_tickets("
      " ticket_hash TEXT PRIMARY KEY, viewer_uid TEXT NOT NULL, device_id TEXT NOT NULL, expires INTEGER NOT NULL)");
}

void registerDeviceTickets(Services& services) {
  // Each of the five lambdas holds a copy of this pointer, so the object lives as long as any
  // registered action.
  const auto tickets = std::make_shared<DeviceTickets>(services);
  auto& account = services.account;
  account.add("registerDevice", [tickets](const AccountCall& call) { return tickets->registerDevice(call); });
  account.add("reserve", [tickets](const AccountCall& call) { return tickets->reserve(call); });
  account.add("cancel", [tickets](const AccountCall& call) { return tickets->cancel(call); });
  account.add("authorizeSession", [tickets](const AccountCall& call) { return tickets->authorize(call, false); });
  // Same method as authorizeSession; consume=true also deletes the ticket.
  account.add("commit", [tickets](const AccountCall& call) { return tickets->authorize(call, true); });
}

nlohmann::json DeviceTickets::registerDevice(const AccountCall& call) {
  refuseBlocked(call.user);
  const std::string deviceId = deviceIdOf(call.data);
  // Only the computer that owns the directory entry can prove it: its
  // anonymous account's live ID token. Whoever signs in on that computer
  // then owns the binding, also when another account held it before.
  const auto prover = services_.identity.verifyIdToken(text(call.data, "deviceProof"));
  if (!prover) throw FunctionError(deviceProofRefused);
  // The device document is read in its own snapshot, apart from the write transaction below.
  // Fields are stored as typed values, so ownerUid looks like {"stringValue": uid}.
  const auto fields = services_.database.read(
      [&] { return services_.documents.fieldsOf("projects/Halvio/devices/" + deviceId); });
  std::string owner;
  if (fields) {
    const auto field = fields->find("ownerUid");
    if (field != fields->end() && field->is_object()) owner = text(*field, "stringValue");
  }
  // An empty owner also refuses the request: no document, no ownerUid, or a non-string value. A
  // missing document therefore cannot be bound with any token.
  if (owner.empty() || owner != prover->uid) throw FunctionError(deviceProofRefused);
  services_.database.transaction([&] {
    services_.database
        .prepare("INSERT INTO device_bindings(device_id, uid) VALUES(?1, ?2)"
                 " ON CONFLICT(device_id) DO UPDATE SET uid = excluded.uid")
        .bind(1, deviceId)
        .bind(2, call.user.uid)
        .run();
  });
  return {{"ok", true}};
}

nlohmann::json DeviceTickets::reserve(const AccountCall& call) {
  refuseBlocked(call.user);
  const std::string deviceId = deviceIdOf(call.data);
  // Only the hash of this ticket is stored; the plain ticket exists only in the reply.
  const std::string ticket = hv::randomHex(32);
  const long long now = services_.clock.now();
  services_.database.transaction([&] {
    // Every viewer's expired rows are purged on each reservation. Expiry is exclusive: a row whose
    // expires equals now is already dropped.
    services_.database.prepare("DELETE FROM session_tickets WHERE expires <= ?1")
        .bind(1, static_cast<std::int64_t>(now))
        .run();
    services_.database
        .prepare("INSERT INTO session_tickets(ticket_hash, viewer_uid, device_id, expires) VALUES(?1, ?2, ?3, ?4)")
        .bind(1, ticketHash(ticket))
        .bind(2, call.user.uid)
        .bind(3, deviceId)
        .bind(4, static_cast<std::int64_t>(now + ticketSeconds))
        .run();
  });
  return {{"ticket", ticket}};
}

nlohmann::json DeviceTickets::cancel(const AccountCall& call) {
  const std::string ticket = text(call.data, "ticket");
  const bool removed = services_.database.transaction([&] {
    // Another viewer's ticket stays: knowing it gives no right to drop it.
    auto row = services_.database.prepare("SELECT viewer_uid FROM session_tickets WHERE ticket_hash = ?1");
    row.bind(1, ticketHash(ticket));
    // An unknown ticket and another viewer's ticket get the same refusal. Expiry is not checked,
    // so an expired ticket of the caller's own is still removed.
    if (!row.step() || row.text(0) != call.user.uid) return false;
    services_.database.prepare("DELETE FROM session_tickets WHERE ticket_hash = ?1").bind(1, ticketHash(ticket)).run();
    return true;
  });
  if (!removed) throw FunctionError(ticketRefused);
  return {{"ok", true}};
}

nlohmann::json DeviceTickets::authorize(const AccountCall& call, bool consume) {
  refuseBlocked(call.user);
  const std::string ticket = text(call.data, "ticket");
  const std::string deviceId = deviceIdOf(call.data);
  const long long now = services_.clock.now();
  // Refusals are returned as values and turned into FunctionErrors only after the transaction
  // ends.
  enum class Outcome { ok, notBound, refused };
  std::string viewerUid;
  const Outcome outcome = services_.database.transaction([&] {
    {
      // Each brace scope ends its Statement handle, which resets that cached statement, before the
      // next step runs.
      auto binding = services_.database.prepare("SELECT uid FROM device_bindings WHERE device_id = ?1");
      binding.bind(1, deviceId);
      // The binding is checked first, so a caller not bound to the device gets deviceNotBound even
      // when holding a valid ticket.
      if (!binding.step() || binding.text(0) != call.user.uid) return Outcome::notBound;
    }
    {
      auto row =
          services_.database.prepare("SELECT viewer_uid, device_id, expires FROM session_tickets WHERE ticket_hash = ?1");
      row.bind(1, ticketHash(ticket));
      // A ticket for another device is refused, and so is one with expires <= now (expires 1300,
      // now 1300 is refused). An empty ticket is refused whatever the table holds.
      if (ticket.empty() || !row.step() || row.text(1) != deviceId || row.integer(2) <= now) return Outcome::refused;
      viewerUid = row.text(0);
    }
    // The check and the delete run in the same transaction while it holds the connection, so two
    // commits with one ticket cannot both succeed.
    if (consume)
      services_.database.prepare("DELETE FROM session_tickets WHERE ticket_hash = ?1").bind(1, ticketHash(ticket)).run();
    return Outcome::ok;
  });
  if (outcome == Outcome::notBound) throw FunctionError(deviceNotBound);
  if (outcome == Outcome::refused) throw FunctionError(ticketRefused);
  // A viewer blocked (or removed) since the reservation is let in no more.
  const auto viewer = services_.users.byUid(viewerUid);
  // With consume, the ticket is already deleted when this refusal fires, so a refused commit still
  // uses the ticket up.
  if (!viewer || viewer->blocked) throw FunctionError(ticketRefused);
  if (consume) return {{"ok", true}};
  return {{"name", viewer->name}, {"email", viewer->email}};
}

long long liveTicketCount(Database& database, const Clock& clock, const std::string& viewerUid) {
  return database.read([&] {
    // Like authorize, this counts a ticket as live only while expires is greater than now;
    // COUNT(*) always yields a row.
    auto row = database.prepare("SELECT COUNT(*) FROM session_tickets WHERE viewer_uid = ?1 AND expires > ?2");
    row.bind(1, viewerUid).bind(2, static_cast<std::int64_t>(clock.now()));
    return row.step() ? static_cast<long long>(row.integer(0)) : 0LL;
  });
}

}  // namespace halvio_cloud
