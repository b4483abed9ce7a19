#pragma once
// What ties a web sign-in to the process that started it. The nonce travels
// through the browser, where its address and history can show it to others;
// the verifier never leaves this process except in the poll, and the login
// function hands the token only to a poll that proves it. The verifier is
// derived from the nonce under a key made once per process, so no sign-in
// table is kept here.
#include <string>
#include <string_view>

namespace hv {

// HMAC-SHA-256 of the nonce under this process's key, 64 lower-case hex digits.
std::string loginVerifier(std::string_view nonce);
// SHA-256 of the verifier's text, 64 lower-case hex digits: sent with "start".
std::string loginChallenge(std::string_view verifier);
// 64 lower-case hexadecimal digits from 32 random bytes.
std::string newLoginNonce();

}  // namespace hv
