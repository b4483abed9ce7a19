#pragma once
// The program's command line, kept once from main's argv. Switches are whole
// arguments after the program's name: the executable's own path and longer
// words that merely contain a switch never select anything.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nativeui {

// Keeps argv[1..] (main calls it once, before any thread starts).
void setCommandLine(int argc, char const* const* argv);
// Replaces the kept arguments (tests).
void setCommandLine(std::vector<std::string> arguments);
// The arguments after the program's name.
std::vector<std::string> const& commandArguments();

// True when one argument is exactly `name`.
bool hasSwitch(std::vector<std::string> const& arguments, std::string_view name);
bool hasSwitch(std::string_view name);
// The text after "name=" of the last argument that starts with it.
std::optional<std::string> switchValue(std::vector<std::string> const& arguments, std::string_view name);
std::optional<std::string> switchValue(std::string_view name);

}  // namespace nativeui
