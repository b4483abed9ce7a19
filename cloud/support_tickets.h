#pragma once
// The account function's support tickets:
//   "support" {subject, message} -> {"id"}: a new open ticket of the caller.
//       Both texts must be non-empty and at most subjectLimit / messageLimit
//       UTF-16 units; they are stored exactly as sent (never trimmed). An
//       account sends at most dailyLimit tickets in any 24 hours. Blocked
//       accounts may send: support is how they reach the administrator.
//   "profile"'s "support": the caller's tickets, the latest change first,
//       {"id","subject","message","reply","state","updatedAt":{"_seconds"}},
//       cut off before the reply would outgrow its byte budget.
// The administrator answers and closes tickets with `halvio-cloud ticket`.
#include <cstddef>
#include <string>
#include <vector>
#include <string_view>

#include "services.h"

namespace halvio_cloud {

inline constexpr char supportFieldsRequired[] = "Konu ve talep alanları gereklidir.";
inline constexpr char supportSubjectTooLong[] = "Konu en fazla 120 karakter olabilir.";
inline constexpr char supportMessageTooLong[] = "Talep en fazla 4000 karakter olabilir.";
inline constexpr char supportDailyLimit[] =
    "Son 24 saatte en fazla 10 destek talebi gönderilebilir. Lütfen daha sonra yeniden deneyin.";
inline constexpr char supportReplyTooLong[] = "Yanıt en fazla 4000 karakter olabilir.";

class SupportTickets {
 public:
  static constexpr std::size_t subjectLimit = 120;
  static constexpr std::size_t messageLimit = 4000;
  static constexpr int dailyLimit = 10;
  static constexpr long long dayLength = 24 * 60 * 60;
  static constexpr std::size_t idLength = 20;

  SupportTickets(Database& database, const Clock& clock);

  // A new open ticket for uid; FunctionError with the text for the user.
  std::string create(const std::string& uid, const nlohmann::json& data);
  // The tickets of uid, latest change first, whose JSON text (an array) fits
  // in budget bytes.
  nlohmann::json list(const std::string& uid, std::size_t budget);
  // The administrator's answer: the reply text (when given) and the state.
  // False when no ticket has that id.
  bool answer(const std::string& id, const std::string* reply, const std::string& state);
  // The ids the administrator may mean by `shown`: the support page shows a
  // ticket as "#" and the first characters of its id, so a leading "#" is
  // dropped and the rest is the whole id or its beginning. A whole id names
  // only itself; an empty text names none.
  std::vector<std::string> matching(std::string shown);

 private:
  Database& database_;
  const Clock& clock_;
};

// Adds "support" and the profile section to the account function.
void registerSupportTickets(Services& services);

// UTF-16 units of a UTF-8 text; npos for text that is not strict UTF-8.
std::size_t utf16Length(std::string_view utf8);

}  // namespace halvio_cloud
