#pragma once
// The meeting page built into the program: 201 the page, 202 its style
// sheet, 203 its script.
#include <string>

namespace nativeui {

// The resource's bytes, unchanged. Throws std::runtime_error
// "Toplantı kaynağı bulunamadı." for an id the program does not carry.
std::string resourceBytes(unsigned id);

}  // namespace nativeui
