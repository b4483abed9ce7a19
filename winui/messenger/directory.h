#pragma once
// The contact directory as the messenger reads it: every key with its
// default, whatever type the service sent, and the people list a page draws.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nativeui::messenger {

// A text member, "" when missing or not a text.
std::string text(nlohmann::json const& entry, char const* key);
// A flag, false when missing or not a boolean.
bool flag(nlohmann::json const& entry, char const* key);
// An array member, empty when missing or not an array.
nlohmann::json const& list(nlohmann::json const& entry, char const* key);
// Whether the directory's "contacts" hold a person with this "id".
bool hasContact(nlohmann::json const& directory, std::string_view id);
// A contact's "uid", its "id" when it has none.
std::string uidOf(nlohmann::json const& contact);

// Turns A–Z into a–z and nothing else: the search must not depend on the
// locale (in Turkish "I" lowers to "ı") nor match "İ" with "i".
std::string foldAscii(std::string_view text);
// Whether the person's name + " " + e-mail holds the folded query.
bool matchesQuery(nlohmann::json const& person, std::string_view foldedQuery);

// The people of the directory as a page draws them: its contacts, objects
// only, and on the messenger page the conversations merged in.
nlohmann::json drawnPeople(nlohmann::json const& directory, bool messenger);

// The self-test's drag fixture: one contact and one empty group.
nlohmann::json dragFixtureDirectory();

}  // namespace nativeui::messenger
