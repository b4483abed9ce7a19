#pragma once
// The host command of kind "account": sign-out, the meeting relay and the web
// sign-in handled here; every other action goes whole to the account function.
#include <nlohmann/json.hpp>

namespace hv {

// Runs one account command ({"Kind": "account", "action": ..., ...}) and returns its reply.
nlohmann::json accountCommand(const nlohmann::json& command);

// {"token": idToken, "refresh": refreshToken} of a custom-token sign-in reply;
// fails unless both are non-empty texts.
nlohmann::json accountFromSignIn(const nlohmann::json& reply);

}  // namespace hv
