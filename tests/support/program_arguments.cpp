/*
 * Command-line checks shared by the test and benchmark programs. checkArguments records the
 * program's base name for messages and answers a help request before any other check. It then
 * rejects options the usage line does not name as whole words, and finally checks the argument
 * count. integerArgument parses strictly, and every failure goes through usageError, which exits
 * with status 2.
 */
#include "support/program_arguments.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace hv::test {
namespace {

std::string programName = "program";

// Characters that may continue an option name, so "-n" is not found inside "-name".
bool optionCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; }

// "-5" is a number, "-" alone a file name; anything else with a dash in
// front is an option.
bool looksLikeOption(std::string_view argument) {
  // Example: "-5" gives false because a digit follows the dash, and "-" gives false because of its
  // size.
  return argument.size() > 1 && argument[0] == '-' && !std::isdigit(static_cast<unsigned char>(argument[1]));
}

// The usage line is the one list of a program's options: an option is known
// when the usage names it as a whole word.
bool namedInUsage(std::string_view usage, std::string_view option) {
  // The search goes on past matches that are parts of longer words: for "-v" in "[-verbose] [-v]",
  // the first hit is followed by 'e' and is rejected, and the next hit ends at ']'.
  for (auto at = usage.find(option); at != std::string_view::npos; at = usage.find(option, at + 1)) {
    const auto end = at + option.size();
    if ((at == 0 || !optionCharacter(usage[at - 1])) && (end == usage.size() || !optionCharacter(usage[end])))
      return true;
  }
  return false;
}

}  // namespace

void usageError(const char* usage, const std::string& reason) {
  std::fprintf(stderr, "%s: %s\n%s\n", programName.c_str(), reason.c_str(), usage);
  std::exit(2);
}

void checkArguments(int argc, char** argv, const char* usage, int least, int most) {
  if (argc > 0) {
    // Only the base name is kept, so "/build/tests/probe" is reported as "probe".
    programName = argv[0];
    if (const auto slash = programName.rfind('/'); slash != std::string::npos) programName.erase(0, slash + 1);
  }
  for (int i = 1; i < argc; ++i) {
    // Help is answered before options are checked, so "--help" works even beside a wrong argument.
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::printf("%s\n", usage);
      std::exit(0);
    }
  }
  for (int i = 1; i < argc; ++i) {
    if (looksLikeOption(argv[i]) && !namedInUsage(usage, argv[i]))
      usageError(usage, std::string("unknown option ") + argv[i]);
  }
  if (argc - 1 < least || argc - 1 > most) {
    const std::string wanted = least == most ? std::to_string(least) : std::to_string(least) + " to " + std::to_string(most);
    // With least 1, most 2 and three arguments, the message reads "takes 1 to 2 arguments, not 3".
    usageError(usage, "takes " + wanted + (most == 1 ? " argument" : " arguments") + ", not " + std::to_string(argc - 1));
  }
}

int integerArgument(const char* text, const char* usage) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  // Rejects an empty or digitless text (end == text), trailing characters such as "12x",
  // out-of-range values for long (errno), and values that fit a long but not an int.
  if (end == text || *end != '\0' || errno != 0 || value < INT_MIN || value > INT_MAX)
    usageError(usage, std::string("not a whole number: ") + text);
  return static_cast<int>(value);
}

// Line buffering writes out each line as soon as its newline is printed, even when output is
// redirected.
void flushEveryLine() { std::setvbuf(stdout, nullptr, _IOLBF, 0); }

}  // namespace hv::test
