// The core's first-use binding of a system library: what a caller gets when
// the library or one of its functions is missing, and a bound function that
// works.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "binding/late_library.h"
#include "support/cloud_server.h"

namespace {

// Whichever step fails, the library or the function, the caller sees only this text; the reason
// goes to the log.
constexpr char kFailure[] = "Özellik kullanılamıyor.";

struct MissingCase {
  const char* name;
  const char* soname;
  const char* function;
  const char* logged;  // what the core's log must name
};

void PrintTo(const MissingCase& value, std::ostream* out) { *out << value.name; }

// Reads the whole core log from the isolated user folder as text.
std::string logText(const std::filesystem::path& folder) {
  std::ifstream file(folder / "Halvio" / "Logs" / "native.log");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class LateLibraryMissing : public testing::TestWithParam<MissingCase> {
 protected:
  // Both cases share one isolated folder and one log, so the check searches for the name instead
  // of comparing the whole log.
  static void SetUpTestSuite() { userFolder = hv::test::isolateUserFolders(); }
  static inline std::filesystem::path userFolder;
};

// The constructor may throw for a missing library, or resolve may throw for a missing function, so
// one try covers both.
TEST_P(LateLibraryMissing, IsTheFeaturesOwnErrorWithTheReasonInTheLog) {
  const auto& test = GetParam();
  try {
    const hv::LateLibrary library(test.soname, kFailure);
    double (*function)(double) = nullptr;
    library.resolve(function, test.function);
    ADD_FAILURE() << "bound " << test.soname << " " << test.function;
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), kFailure);
  }
  EXPECT_NE(logText(userFolder).find(test.logged), std::string::npos) << logText(userFolder);
}

INSTANTIATE_TEST_SUITE_P(
    LateLibrary, LateLibraryMissing,
    testing::Values(MissingCase{"LibraryNotInstalled", "libhalvio-no-such-library.so.0", "cos",
                                "libhalvio-no-such-library.so.0"},
                    MissingCase{"FunctionNotInTheLibrary", "libm.so.6", "hv_no_such_function", "hv_no_such_function"}),
    [](const testing::TestParamInfo<MissingCase>& info) { return std::string(info.param.name); });

TEST(LateLibrary, ABoundFunctionIsTheLibrarysOwn) {
  const hv::LateLibrary library("libm.so.6", kFailure);
  double (*cosine)(double) = nullptr;
  library.resolve(cosine, "cos");
  ASSERT_NE(cosine, nullptr);
  // volatile stops the compiler from folding the call at compile time, so the bound pointer really
  // runs.
  volatile double angle = 0.5;
  EXPECT_DOUBLE_EQ(cosine(angle), std::cos(angle));
}

}  // namespace
