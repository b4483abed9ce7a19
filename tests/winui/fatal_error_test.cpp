// How the entry point words a fatal error for "cpp-error.txt", stderr and
// the message box.
#include <gtest/gtest.h>

#include <stdexcept>

#include "shell/app.h"
#include "ui/foundation.h"

namespace {

// Rethrows the stored exception inside a catch-all, so describeCurrentException finds it as the
// exception currently being handled, just as it would in the entry point's own handler.
FatalError describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (...) {
    return describeCurrentException();
  }
}

TEST(FatalErrorTest, PlatformErrorsCarryTheirCodeInLowerCaseHex) {
  auto const failure = describe(std::make_exception_ptr(ui::hresult_error(static_cast<int32_t>(0x802B000A), u"Yüklenemedi.")));
  EXPECT_EQ(failure.caption, "Halvio · WinUI 3");
  EXPECT_EQ(failure.text, "Yüklenemedi. HRESULT=802b000a");
  // A small code prints as hex with no leading zeros, and an empty message still leaves the space
  // before HRESULT.
  auto const small = describe(std::make_exception_ptr(ui::hresult_error(5, u"")));
  EXPECT_EQ(small.text, " HRESULT=5");
}

TEST(FatalErrorTest, OtherErrorsCarryTheirText) {
  auto const failure = describe(std::make_exception_ptr(std::runtime_error("C++ çekirdek sürümü uyumsuz.")));
  EXPECT_EQ(failure.caption, "Halvio");
  EXPECT_EQ(failure.text, "C++ çekirdek sürümü uyumsuz.");
  // A thrown value that is no std::exception, here an int, gets only the generic text.
  EXPECT_EQ(describe(std::make_exception_ptr(42)).text, "Bilinmeyen hata.");
}

}  // namespace
