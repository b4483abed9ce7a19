/*
 * Parses the account and ticket command lines, turns the two-word forms into single command names,
 * and checks how many positional words each command takes. It then opens state.sqlite in the data
 * folder and does one action: create an account with a password read from standard input, answer
 * or close a support ticket, or set or clear an account's block. Argument mistakes go through
 * refuseCommandLine with the usage text. Later failures print to standard error and exit 1, or
 * exit 2 when no data folder is found or the reply is not UTF-8.
 */
#include "account_command.h"

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "command_line.h"
#include "database.h"
#include "notifications.h"
#include "platform/platform.h"
#include "support_tickets.h"
#include "users.h"

namespace halvio_cloud {
namespace {

constexpr char usageText[] =
    "kullanım: halvio-cloud add-account [--data KLASÖR] E-POSTA [AD]   (parola standart girdiden)\n"
    "          halvio-cloud block-account [--data KLASÖR] E-POSTA\n"
    "          halvio-cloud unblock-account [--data KLASÖR] E-POSTA\n"
    "          halvio-cloud account block|unblock [--data KLASÖR] E-POSTA\n"
    "          halvio-cloud ticket reply [--data KLASÖR] NO METİN\n"
    "          halvio-cloud ticket close [--data KLASÖR] NO [METİN]\n"
    "          (NO: talebin tam kimliği ya da destek sayfasında görünen başı, \"#\" ile ya da olmadan)\n";

int refuse(const std::string& reason) { return refuseCommandLine(reason, usageText); }

std::string readPassword() {
  // Echo is switched off only when standard input is a terminal, so a password piped in from a
  // file or another program is read the same way without touching terminal settings.
  const bool terminal = ::isatty(STDIN_FILENO) != 0;
  termios saved{};
  if (terminal) {
    std::fputs("Parola: ", stderr);
    std::fflush(stderr);
    ::tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    // Only ECHO is cleared; the saved settings are put back after the line is read, and a newline
    // is printed because the user's Enter was not echoed.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string password;
  std::getline(std::cin, password);
  if (terminal) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fputs("\n", stderr);
  }
  // A line ending in "\r\n", such as "secret\r\n", leaves "secret\r" after getline; this drops the
  // "\r" so the password is "secret".
  if (!password.empty() && password.back() == '\r') password.pop_back();
  return password;
}

}  // namespace

bool isAccountCommand(int argc, char** argv) {
  if (argc < 2) return false;
  const std::string command = argv[1];
  return command == "add-account" || command == "block-account" || command == "unblock-account" ||
         command == "account" || command == "ticket";
}

int runAccountCommand(int argc, char** argv) {
  std::string command = argv[1];
  int first = 2;
  // "account block" is "block-account"; "ticket" names its verb the same way.
  if (command == "account" || command == "ticket") {
    const std::string verb = argc > 2 ? argv[2] : "";
    if (verb == "--help") {
      std::fputs(usageText, stdout);
      return 0;
    }
    // "account" takes only block and unblock, "ticket" only reply and close; a missing verb and an
    // unknown verb give different messages.
    const bool known = command == "account" ? verb == "block" || verb == "unblock" : verb == "reply" || verb == "close";
    if (!known) return refuse(verb.empty() ? command + " için işlem eksik" : "bilinmeyen işlem: " + command + " " + verb);
    // For example "account block" becomes "block-account" and "ticket close" becomes
    // "ticket-close"; first moves to 3 so the verb is not read as a positional word.
    command = command == "account" ? verb + "-account" : "ticket-" + verb;
    first = 3;
  }
  std::filesystem::path data;
  std::vector<std::string> words;
  for (int i = first; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help") {
      std::fputs(usageText, stdout);
      return 0;
    } else if (argument == "--data") {
      if (i + 1 >= argc) return refuse("--data için klasör eksik");
      data = argv[++i];
    } else if (argument.starts_with("--")) {
      return refuse("bilinmeyen seçenek: " + argument);
    } else {
      words.push_back(argument);
    }
  }
  // Allowed word counts: ticket-reply needs exactly two (id, text); ticket-close one or two;
  // add-account one or two (e-mail, name); block and unblock exactly one.
  const std::size_t least = command == "ticket-reply" ? 2 : 1;
  const std::size_t most = command == "add-account" || command.starts_with("ticket-") ? 2 : 1;
  if (words.size() < least) {
    if (!command.starts_with("ticket-")) return refuse("e-posta adresi eksik");
    return refuse(words.empty() ? "talep numarası eksik" : "yanıt metni eksik");
  }
  if (words.size() > most) return refuse("fazla bağımsız değişken: " + words[most]);
  // Without --data the folder is localAppDataFolder()/halvio-cloud; with no such base folder the
  // command stops with exit code 2.
  if (data.empty()) {
    const auto base = hv::platform::localAppDataFolder();
    if (!base) {
      std::fputs("halvio-cloud: --data klasörü verilmedi ve kullanıcı klasörü bulunamadı\n", stderr);
      return 2;
    }
    data = *base / "halvio-cloud";
  }
  try {
    ::umask(077);
    std::filesystem::create_directories(data);
    Database database(data / "state.sqlite");
    Clock clock;
    Users users(database, clock);
    if (command == "add-account") {
      // The password is read only after the database has opened, and only for add-account; a
      // missing name is passed as an empty string.
      const auto user = users.create(words[0], readPassword(), words.size() > 1 ? words[1] : std::string());
      std::printf("hesap açıldı: %s (%s)\n", user.uid.c_str(), user.email.c_str());
      return 0;
    }
    if (command.starts_with("ticket-")) {
      const std::string* reply = words.size() > 1 ? &words[1] : nullptr;
      // A reply that utf16Length cannot measure is refused before any ticket is looked up.
      if (reply && utf16Length(*reply) == std::string::npos) {
        std::fputs("halvio-cloud: yanıt UTF-8 metin değil\n", stderr);
        return 2;
      }
      SupportTickets tickets(database, clock);
      // The number the user reads out is the id's beginning, maybe with "#".
      const auto ids = tickets.matching(words[0]);
      // When the prefix matches several tickets, nothing is changed and every candidate id is
      // listed so the operator can type a longer one.
      if (ids.size() > 1) {
        std::string candidates;
        for (const auto& id : ids) candidates += "\n  #" + id;
        std::fprintf(stderr, "halvio-cloud: %s birden çok talebe uyuyor; kimliği daha uzun yazın:%s\n",
                     words[0].c_str(), candidates.c_str());
        return 1;
      }
      // For close without text, reply is null; a false result from answer is reported the same way
      // as no match.
      if (ids.empty() || !tickets.answer(ids[0], reply, command == "ticket-reply" ? "answered" : "closed")) {
        std::fprintf(stderr, "halvio-cloud: %s numaralı talep yok\n", words[0].c_str());
        return 1;
      }
      // The owner learns of the answer at the next refresh of the account.
      if (command == "ticket-reply") Notifications(database, clock).addSupportReply(ids[0]);
      return 0;
    }
    // Any command still left here is block-account or unblock-account; false from setBlocked means
    // no account has that e-mail.
    if (!users.setBlocked(words[0], command == "block-account")) {
      std::fprintf(stderr, "halvio-cloud: %s adresiyle bir hesap yok\n", words[0].c_str());
      return 1;
    }
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "halvio-cloud: %s\n", error.what());
    return 1;
  }
}

}  // namespace halvio_cloud
