#pragma once
// The message of what a call throws, for comparing Turkish error texts.
#include <exception>
#include <functional>
#include <string>

inline std::string errorOf(std::function<void()> const& call) {
  try {
    call();
  } catch (std::exception const& error) {
    return error.what();
  }
  return "(no error)";
}
