#pragma once
// Command lines of the programs built for tests and benchmarks: "--help"
// prints the usage line on standard output and exits 0; a wrong command line
// prints why and the usage on standard error and exits 2.
#include <string>

namespace hv::test {

// Answers "--help"/"-h" anywhere in the arguments; exits 2 on an option the
// usage does not name, or unless the number of arguments after the
// program's name lies within [least, most].
void checkArguments(int argc, char** argv, const char* usage, int least, int most);

// The argument as a whole decimal number, or a usage error (exit 2).
int integerArgument(const char* text, const char* usage);

// Prints the reason and the usage on standard error and exits 2.
[[noreturn]] void usageError(const char* usage, const std::string& reason = "the arguments do not fit the usage");

// Standard output written out line by line, so that a run redirected to a
// file shows its progress.
void flushEveryLine();

}  // namespace hv::test
