/*
 * Serves a REST document store over GET, PATCH and DELETE, keeping each document as a JSON text
 * row keyed by its full path. handle checks the project, the path, the caller's token and whether
 * the account is blocked. It then builds an AccessRequest for accessRallowed, holding the fields
 * before and, for writes, after; the request's lookup reads other documents through fieldsOf. GET
 * runs in a read snapshot, while DELETE and PATCH run in transactions, where load, rule check,
 * limits and upsert happen together. Writes also enforce value types, size, an update mask and two
 * creation quotas, one per creating account and one per sign-up caller of anonymous accounts.
 */
#include "documents.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <set>

#include "access_rules.h"
#include "http_json.h"
#include "platform/platform.h"
#include "users.h"

namespace halvio_cloud {
namespace {

constexpr char rootCollection[] = "projects";
constexpr char rootDocument[] = "Halvio";
// One segment longer than this rejects the whole path.
constexpr std::size_t maxSegmentBytes = 1500;
constexpr int maxValueDepth = 20;
// The documents of this product are a device's entry, a rendezvous room and
// its signal (an offer and an answer of a few kilobytes): far below these.
constexpr std::size_t maxDocumentBytes = 64 * 1024;
// Counted through the creator column; rows whose creator is '' count for nobody.
constexpr std::int64_t maxDocumentsPerAccount = 50;

struct Stored {
  nlohmann::json fields;
  std::string createTime;
  std::string updateTime;
};

struct Outcome {
  int status = 200;
  nlohmann::json body;
};

Outcome error(int status, std::string_view message, std::string_view statusText) {
  return {status, errorBody(status, message, statusText)};
}

Outcome denied() { return error(403, "PERMISSION_DENIED", "PERMISSION_DENIED"); }

// Unlike the fixed per-account count, this limit comes from AddressLimits.
Outcome tooManyDocumentsFromCaller(std::int64_t limit) {
  return error(429,
               "The anonymous accounts of this address already have " + std::to_string(limit) +
                   " documents; delete one before creating another.",
               "RESOURCE_EXHAUSTED");
}

Outcome tooManyDocuments() {
  return error(429,
               "This account already has " + std::to_string(maxDocumentsPerAccount) +
                   " documents; delete one before creating another.",
               "RESOURCE_EXHAUSTED");
}

// Microsecond UTC time. For example, micros % 1'000'000 = 42 gives ".000042Z" after the seconds,
// because the fraction is zero-padded to six digits.
std::string timestampNow() {
  const auto now = std::chrono::system_clock::now();
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  // 19 characters from strftime, 9 for the fraction and Z, and a NUL fit in 40 for four-digit
  // years.
  char text[40];
  const auto length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  std::snprintf(text + length, sizeof text - length, ".%06lldZ", static_cast<long long>(micros % 1'000'000));
  return text;
}

// Declared ahead because validValue and validMap call each other.
bool validValue(const nlohmann::json& value, int depth);

bool validMap(const nlohmann::json& fields, int depth) {
  if (!fields.is_object()) return false;
  for (const auto& [name, value] : fields.items())
    if (name.empty() || !validValue(value, depth + 1)) return false;
  return true;
}

bool validValue(const nlohmann::json& value, int depth) {
  // Each typed value is an object with exactly one key naming its kind. validFields starts at 0
  // and every field or array element adds one, so values nested deeper than 20 are refused.
  if (depth > maxValueDepth || !value.is_object() || value.size() != 1) return false;
  const auto only = value.begin();
  const std::string& kind = only.key();
  const nlohmann::json& content = only.value();
  if (kind == "stringValue" || kind == "timestampValue" || kind == "bytesValue" || kind == "referenceValue")
    return content.is_string();
  if (kind == "booleanValue") return content.is_boolean();
  if (kind == "nullValue") return content.is_null() || content == "NULL_VALUE";
  // Integers may arrive as strings, which keeps large 64-bit values exact, or as JSON integers.
  if (kind == "integerValue") return content.is_string() || content.is_number_integer();
  if (kind == "doubleValue") return content.is_number() || content.is_string();
  // The content of a geo point is not checked beyond being an object.
  if (kind == "geoPointValue") return content.is_object();
  if (kind == "mapValue") {
    if (!content.is_object()) return false;
    const auto inner = content.find("fields");
    // A mapValue without "fields" is an empty map.
    return inner == content.end() || validMap(*inner, depth);
  }
  if (kind == "arrayValue") {
    if (!content.is_object()) return false;
    const auto values = content.find("values");
    if (values == content.end()) return true;
    if (!values->is_array()) return false;
    for (const auto& item : *values)
      if (!validValue(item, depth + 1)) return false;
    return true;
  }
  // Any other kind makes the whole body invalid.
  return false;
}

// True when every value is a typed value of the document database.
bool validFields(const nlohmann::json& fields) { return validMap(fields, 0); }

// Ids and names are text: a document stored under bytes that are not would
// be written, and then no answer naming it could be.
bool wellFormedUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    // Takes the length of one whole sequence; 0 means a malformed or truncated sequence.
    const std::size_t length = hv::platform::utf8SequenceLength(text.substr(at));
    if (length == 0) return false;
    at += length;
  }
  return true;
}

// For example, "a/b/c/d" gives four segments. "a//b", a trailing slash, ".", "..", control bytes
// or bad UTF-8 in any segment yield nullopt.
std::optional<std::vector<std::string>> splitPath(const std::string& path) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (true) {
    const auto slash = path.find('/', start);
    std::string segment = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (segment.empty() || segment == "." || segment == ".." || segment.size() > maxSegmentBytes ||
        !wellFormedUtf8(segment))
      return std::nullopt;
    for (const char c : segment)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
    segments.push_back(std::move(segment));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return segments;
}

// Mask entries are limited to identifier-like top-level names: "2x", "a.b" and "" are refused.
bool plainFieldName(const std::string& name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (const char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

std::optional<Stored> load(Database& database, const std::string& path) {
  auto select = database.prepare("SELECT fields, create_time, update_time FROM documents WHERE path = ?1");
  select.bind(1, path);
  if (!select.step()) return std::nullopt;
  // The fields column holds the dumped JSON of the fields map.
  return Stored{nlohmann::json::parse(select.text(0)), select.text(1), select.text(2)};
}

nlohmann::json documentReply(const std::string& name, const Stored& stored) {
  nlohmann::json reply = {{"name", name}, {"createTime", stored.createTime}, {"updateTime", stored.updateTime}};
  // The database leaves out "fields" for a document without any.
  if (!stored.fields.empty()) reply["fields"] = stored.fields;
  return reply;
}

}  // namespace

Documents::Documents(Database& database, const Deployment& deployment, Identity& identity,
                     RequestCounters& counters, AddressLimits limits, RefusalLog& refusals)
    : database_(database),
      deployment_(deployment),
      identity_(identity),
      counters_(counters),
      limits_(limits),
      refusals_(refusals) {
  database_.exec(
      "CREATE TABLE IF NOT EXISTS documents("
      " path TEXT PRIMARY KEY, fields TEXT NOT NULL, create_time TEXT NOT NULL, update_time TEXT NOT NULL)");
  // Who created each document, for the limit per account; documents stored
  // before the column existed count for nobody.
  const bool hasCreator = database_.read([&] {
    auto column = database_.prepare("SELECT 1 FROM pragma_table_info('documents') WHERE name = 'creator'");
    return column.step();
  });
  // The default fills rows stored before this column, which is why they count for nobody.
  if (!hasCreator) database_.exec("ALTER TABLE documents ADD COLUMN creator TEXT NOT NULL DEFAULT ''");
  database_.exec("CREATE INDEX IF NOT EXISTS documents_by_creator ON documents(creator)");
  dropUnreachable();
}

// Earlier servers stored a document under a path that is no text before
// failing its request: no call reaches it, yet it counts against its
// creator's documents. Looked for once.
void Documents::dropUnreachable() {
  // A marker row in meta makes later starts skip the scan.
  database_.transaction([&] {
    constexpr std::string_view checked = "documentPathsAreText";
    if (database_.prepare("SELECT 1 FROM meta WHERE key = ?1").bind(1, checked).step()) return;
    std::vector<std::string> unreachable;
    auto paths = database_.prepare("SELECT path FROM documents");
    while (paths.step())
      if (std::string path = paths.text(0); !wellFormedUtf8(path)) unreachable.push_back(std::move(path));
    for (const auto& path : unreachable) database_.prepare("DELETE FROM documents WHERE path = ?1").bind(1, path).run();
    database_.prepare("INSERT INTO meta(key, value) VALUES(?1, '1')").bind(1, checked).run();
  });
}

void Documents::registerRoutes(Routes& server) {
  // The project, then the document's path below the database.
  const std::string pattern = "/v1/projects/*/databases/(default)/documents/**";
  auto handler = [this](const httplib::Request& request, httplib::Response& response, const Routes::Parts& parts) {
    // parts[0] is the project matched by the single star; parts[1] is the rest of the path after
    // "documents/".
    handle(request, response, std::string(parts[0]), std::string(parts[1]));
  };
  server.Get(pattern, handler);
  server.Patch(pattern, handler);
  server.Delete(pattern, handler);
}

// Opens no transaction of its own; callers run it inside read() or transaction().
std::optional<nlohmann::json> Documents::fieldsOf(const std::string& path) {
  auto stored = load(database_, path);
  if (!stored) return std::nullopt;
  return std::move(stored->fields);
}

void Documents::handle(const httplib::Request& request, httplib::Response& response, const std::string& project,
                       const std::string& path) {
  const std::string& method = request.method;
  // Counted before any check, so refused requests are counted too.
  counters_.add(method == "GET" ? "documentGet" : method == "PATCH" ? "documentPatch" : "documentDelete");
  if (project != deployment_.project) return sendError(response, 400, "Unknown project.", "INVALID_ARGUMENT");
  const auto segments = splitPath(path);
  // A document path has an even number of segments, collection and id in pairs; "a/b/c" is
  // refused.
  if (!segments || segments->size() % 2 != 0)
    return sendError(response, 400, "Invalid document path.", "INVALID_ARGUMENT");

  const auto authentication = identity_.authenticate(request);
  // A bad token gets 401; no token at all falls through to 403 below.
  if (authentication.state == Authentication::State::invalid)
    return sendError(response, 401, "UNAUTHENTICATED", "UNAUTHENTICATED");
  if (authentication.state == Authentication::State::none || segments->size() < 4 ||
      (*segments)[0] != rootCollection || (*segments)[1] != rootDocument)
    return sendError(response, 403, "PERMISSION_DENIED", "PERMISSION_DENIED");

  const bool blocked = database_.read([&] { return blockedWithin(database_, authentication.caller.uid); });
  if (blocked) return sendError(response, 403, accountBlocked, "PERMISSION_DENIED");

  AccessRequest access;
  // The rules see the path without its two root segments, for example ["devices", "123456789"];
  // lookup adds the prefix back.
  access.path.assign(segments->begin() + 2, segments->end());
  access.caller = &authentication.caller;
  const std::string prefix = std::string(rootCollection) + "/" + rootDocument + "/";
  access.lookup = [&](const std::string& relative) { return fieldsOf(prefix + relative); };
  const std::string name =
      "projects/" + deployment_.project + "/databases/(default)/documents/" + path;

  Outcome outcome;
  if (method == "GET") {
    outcome = database_.read([&] {
      const auto stored = load(database_, path);
      access.access = Access::read;
      access.before = stored ? &stored->fields : nullptr;
      // Permission is checked before existence, so a caller who is denied cannot learn whether the
      // document exists.
      if (!accessAllowed(access)) return denied();
      if (!stored) return error(404, "Document \"" + name + "\" not found.", "NOT_FOUND");
      Stored shown = *stored;
      // Redaction works on a copy; the loaded fields stay unchanged.
      redactForReader(access, shown.fields);
      return Outcome{200, documentReply(name, shown)};
    });
  } else if (method == "DELETE") {
    outcome = database_.transaction([&] {
      const auto stored = load(database_, path);
      access.access = Access::remove;
      access.before = stored ? &stored->fields : nullptr;
      if (!accessAllowed(access)) return denied();
      // Deleting a document that does not exist is no error.
      if (stored) database_.prepare("DELETE FROM documents WHERE path = ?1").bind(1, path).run();
      return Outcome{200, nlohmann::json::object()};
    });
  } else {
    const auto body = jsonObjectBody(request);
    nlohmann::json fields = nlohmann::json::object();
    // A body without "fields" writes an empty document.
    if (body && body->contains("fields")) fields = (*body)["fields"];
    if (!body || !validFields(fields)) return sendError(response, 400, "Invalid document body.", "INVALID_ARGUMENT");
    // Measured on the compact dump; 65537 bytes is refused.
    if (fields.dump().size() > maxDocumentBytes)
      return sendError(response, 400,
                       "Document too large: at most " + std::to_string(maxDocumentBytes) + " bytes of fields.",
                       "INVALID_ARGUMENT");

    std::optional<bool> mustExist;
    std::set<std::string> mask;
    bool masked = false;
    // Repeated mask parameters accumulate in a set, so duplicates collapse. An unknown key, an
    // exists value other than true or false, or a mask name that is not plain answers 400. The key
    // is echoed only when it is UTF-8.
    for (const auto& [key, value] : queryParams(request)) {
      if (key == "currentDocument.exists" && (value == "true" || value == "false")) {
        mustExist = value == "true";
      } else if (key == "updateMask.fieldPaths" && plainFieldName(value)) {
        masked = true;
        mask.insert(value);
      } else {
        return sendError(response, 400, wellFormedUtf8(key) ? "Invalid query parameter: " + key : "Invalid query parameter.",
                         "INVALID_ARGUMENT");
      }
    }

    // The address whose anonymous accounts are full, when that refuses the write.
    std::optional<std::string> fullAddress;
    outcome = database_.transaction([&] {
      // Cleared when the work starts, so an address is reported only when this work sets it.
      fullAddress.reset();
      const auto stored = load(database_, path);
      // exists=true on a missing document gives 404, and exists=false on an existing one gives
      // 409; without the parameter the write is an upsert.
      if (mustExist && *mustExist != stored.has_value()) {
        if (stored) return error(409, "Document already exists: " + name, "ALREADY_EXISTS");
        return error(404, "No document to update: " + name, "NOT_FOUND");
      }
      nlohmann::json after = fields;
      if (masked) {
        // Only the named fields change; a named field missing from the body is removed.
        after = stored ? stored->fields : nlohmann::json::object();
        for (const auto& field : mask) {
          if (fields.contains(field)) after[field] = fields[field];
          else after.erase(field);
        }
      }
      access.access = Access::write;
      access.before = stored ? &stored->fields : nullptr;
      access.after = &after;
      if (!accessAllowed(access)) return denied();
      // A masked update can grow a document past the limit too.
      if (after.dump().size() > maxDocumentBytes)
        return error(400, "Document too large: at most " + std::to_string(maxDocumentBytes) + " bytes of fields.",
                     "INVALID_ARGUMENT");
      // Quotas apply only to creation. With 50 documents already created by the caller, the 51st
      // is refused because the check is >= 50.
      if (!stored) {
        auto owned = database_.prepare("SELECT COUNT(*) FROM documents WHERE creator = ?1");
        owned.bind(1, authentication.caller.uid);
        if (owned.step() && owned.integer(0) >= maxDocumentsPerAccount) return tooManyDocuments();
        if (const auto signedUpBy = signUpCallerWithin(database_, authentication.caller.uid)) {
          // Counts every document created by anonymous accounts whose recorded caller matches the
          // one this account was signed up by.
          auto shared = database_.prepare(
              "SELECT COUNT(*) FROM accounts a JOIN documents d ON d.creator = a.uid"
              " WHERE a.caller = ?1 AND a.anonymous = 1");
          shared.bind(1, *signedUpBy);
          if (shared.step() && shared.integer(0) >= limits_.documents) {
            // Kept so the refusal is logged after the transaction has finished.
            fullAddress = *signedUpBy;
            return tooManyDocumentsFromCaller(limits_.documents);
          }
        }
      }
      const std::string now = timestampNow();
      // An update keeps the original createTime; only updateTime becomes now.
      const Stored written{std::move(after), stored ? stored->createTime : now, now};
      // On conflict, creator and create_time keep their old values, so an update by another
      // account leaves the document on its creator's count.
      database_
          .prepare(
              "INSERT INTO documents(path, fields, create_time, update_time, creator) VALUES(?1, ?2, ?3, ?4, ?5)"
              " ON CONFLICT(path) DO UPDATE SET fields = excluded.fields, update_time = excluded.update_time")
          .bind(1, path)
          .bind(2, written.fields.dump())
          .bind(3, written.createTime)
          .bind(4, written.updateTime)
          .bind(5, authentication.caller.uid)
          .run();
      return Outcome{200, documentReply(name, written)};
    });
    // Logged outside the transaction, only when the per-address quota refused the write.
    if (fullAddress)
      refusals_.refused(*fullAddress, "bu adresten açılan anonim hesapların birlikte " +
                                          std::to_string(limits_.documents) +
                                          " belgesi var (sınır: --documents-per-address)");
  }
  sendJson(response, outcome.status, outcome.body);
}

}  // namespace halvio_cloud
