#pragma once
// The first frame of every thread the core starts, and of every callback a
// library's own thread makes into it. An exception that leaves a thread ends
// the whole process (std::terminate), and the desktop program with it; one
// that crosses a C library's frames is no better. So each entry runs its body
// here: a failure of any kind is handed, as text, to the thread's own way of
// ending in error (closing its connection, reporting an event), once.
#include <exception>
#include <string>
#include <utility>

#include "base/utilities.h"

namespace hv {

// The text of the exception being handled; for one that is not a standard
// exception, a fixed sentence.
inline std::string currentFailureText() noexcept {
  try {
    throw;
  } catch (const std::exception& failure) {
    try {
      return failure.what();
    } catch (...) {
    }
  } catch (...) {
  }
  try {
    return "Beklenmeyen çekirdek hatası.";
  } catch (...) {
    return {};
  }
}

// Runs body(); a failure goes to failed(text). A failure of failed itself
// is only logged: the thread ends quietly rather than the process loudly.
template <class Body, class Failed>
void runThreadBody(Body&& body, Failed&& failed) noexcept {
  std::string why;
  try {
    std::forward<Body>(body)();
    return;
  } catch (...) {
    why = currentFailureText();
  }
  try {
    std::forward<Failed>(failed)(why);
  } catch (...) {
    writeLog(currentFailureText());
  }
}

// For a thread whose failure has nobody to tell: it goes to the log.
template <class Body>
void runThreadBody(Body&& body) noexcept {
  runThreadBody(std::forward<Body>(body), [](const std::string& why) { writeLog(why); });
}

}  // namespace hv
