#include "access_rules.h"

#include <string_view>

namespace halvio_cloud {
namespace {

// A text field's value, or nothing when the field or its text is missing.
std::optional<std::string> textField(const nlohmann::json* fields, const char* name) {
  if (fields == nullptr) return std::nullopt;
  const auto field = fields->find(name);
  if (field == fields->end() || !field->is_object()) return std::nullopt;
  const auto value = field->find("stringValue");
  if (value == field->end() || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

bool names(const nlohmann::json* fields, const char* field, const Caller& caller) {
  const auto value = textField(fields, field);
  return value && *value == caller.uid;
}

// A document owned through one of its fields: created only naming the caller,
// changed only by that owner (who cannot hand it over), deleted only by it.
bool ownedDocument(const AccessRequest& request, const char* ownerField) {
  switch (request.access) {
    case Access::read:
      return true;
    case Access::write:
      if (request.before == nullptr) return names(request.after, ownerField, *request.caller);
      return names(request.before, ownerField, *request.caller) && names(request.after, ownerField, *request.caller);
    case Access::remove:
      return request.before == nullptr || names(request.before, ownerField, *request.caller);
  }
  return false;
}

bool device(const AccessRequest& request) { return ownedDocument(request, "ownerUid"); }

bool room(const AccessRequest& request) { return ownedDocument(request, "hostUid"); }

bool sameExceptAnswer(const nlohmann::json& before, const nlohmann::json& after) {
  auto a = before;
  auto b = after;
  a.erase("answer");
  b.erase("answer");
  return a == b;
}

// One viewer's offer and the host's answer: created by the viewer it names
// while the room exists; only the room's host writes the answer; the two of
// them read and delete it.
bool signal(const AccessRequest& request) {
  const Caller& caller = *request.caller;
  const auto roomFields = request.lookup("invitations/" + request.path[1]);
  const bool isHost = roomFields && names(&*roomFields, "hostUid", caller);
  switch (request.access) {
    case Access::read:
      return request.before == nullptr || isHost || names(request.before, "callerUid", caller);
    case Access::write:
      if (!roomFields) return false;
      if (request.before == nullptr) return names(request.after, "callerUid", caller);
      return isHost && sameExceptAnswer(*request.before, *request.after);
    case Access::remove:
      return request.before == nullptr || isHost || names(request.before, "callerUid", caller);
  }
  return false;
}

struct Rule {
  std::vector<std::string_view> pattern;  // "*" stands for any one segment
  bool (*check)(const AccessRequest&);
};

const std::vector<Rule>& rules() {
  static const std::vector<Rule> table = {
      {{"devices", "*"}, device},
      {{"invitations", "*"}, room},
      {{"invitations", "*", "signal", "connection"}, signal},
  };
  return table;
}

bool matches(const std::vector<std::string_view>& pattern, const std::vector<std::string>& path) {
  if (pattern.size() != path.size()) return false;
  for (std::size_t i = 0; i < path.size(); ++i)
    if (pattern[i] != "*" && pattern[i] != path[i]) return false;
  return true;
}

}  // namespace

bool accessAllowed(const AccessRequest& request) {
  if (request.caller == nullptr || request.caller->uid.empty()) return false;
  for (const auto& rule : rules())
    if (matches(rule.pattern, request.path)) return rule.check(request);
  return false;
}

void redactForReader(const AccessRequest& request, nlohmann::json& fields) {
  // A device's connection code holds its PIN. Anyone signed in may see
  // whether a computer is online and what it is called, but an anonymous
  // account costs nothing to make: the code goes only to the computer itself
  // and to signed-in people, who are named to the host's user when they
  // connect and can be blocked. The field stays, empty, as in a freshly
  // claimed entry, so that readers find the form they know.
  if (request.path.size() == 2 && request.path[0] == "devices" && request.caller != nullptr &&
      request.caller->anonymous && !names(request.before, "ownerUid", *request.caller) && fields.contains("invitation"))
    fields["invitation"] = {{"stringValue", ""}};
}

}  // namespace halvio_cloud
