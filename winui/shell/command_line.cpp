/*
 * Keeps the program's arguments after its name in one function-local static vector and answers
 * switch queries against that list or a given one. setCommandLine fills or replaces the list;
 * hasSwitch and switchValue each have an overload that reads the kept list.
 */
#include "shell/command_line.h"

#include <algorithm>

namespace nativeui {

namespace {
std::vector<std::string>& kept() {
  static std::vector<std::string> arguments;
  return arguments;
}
}  // namespace

void setCommandLine(int argc, char const* const* argv) {
  std::vector<std::string> arguments;
  // A null argv entry is kept as an empty string.
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i] ? argv[i] : "");
  kept() = std::move(arguments);
}

void setCommandLine(std::vector<std::string> arguments) { kept() = std::move(arguments); }

std::vector<std::string> const& commandArguments() { return kept(); }

bool hasSwitch(std::vector<std::string> const& arguments, std::string_view name) {
  return std::find(arguments.begin(), arguments.end(), name) != arguments.end();
}

bool hasSwitch(std::string_view name) { return hasSwitch(kept(), name); }

std::optional<std::string> switchValue(std::vector<std::string> const& arguments, std::string_view name) {
  std::optional<std::string> value;
  // Later matches overwrite earlier ones, so the last wins: for "--out", "--out=a --out=b" gives
  // "b", "--out=" gives "", and "--output=x" matches nothing.
  for (auto const& argument : arguments)
    if (argument.size() > name.size() && argument.starts_with(name) && argument[name.size()] == '=')
      value = argument.substr(name.size() + 1);
  return value;
}

std::optional<std::string> switchValue(std::string_view name) { return switchValue(kept(), name); }

}  // namespace nativeui
