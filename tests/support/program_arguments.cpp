#include "support/program_arguments.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace hv::test {

void usageError(const char* usage) {
  std::fprintf(stderr, "%s\n", usage);
  std::exit(2);
}

void checkArguments(int argc, char** argv, const char* usage, int least, int most) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::printf("%s\n", usage);
      std::exit(0);
    }
  }
  if (argc - 1 < least || argc - 1 > most) usageError(usage);
}

int integerArgument(const char* text, const char* usage) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || value < INT_MIN || value > INT_MAX) usageError(usage);
  return static_cast<int>(value);
}

void flushEveryLine() { std::setvbuf(stdout, nullptr, _IOLBF, 0); }

}  // namespace hv::test
