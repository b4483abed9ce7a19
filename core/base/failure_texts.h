#pragma once
// The person's words for failures that the system or the TLS library report
// by number. Their own texts are English and name nothing a person could act
// on; they go to the native log instead, where whoever looks into a fault
// finds them.
#include <string>
#include <string_view>
#include <system_error>

namespace hv {

// A Turkish sentence for an error of the operating system (a file, a folder,
// a socket); logs `doing` and the system's own text.
std::string systemFailureText(const std::error_code& error, std::string_view doing);

// A Turkish sentence for an error code of the TLS library; logs the library's
// own text and the code.
std::string tlsFailureText(int code);

}  // namespace hv
