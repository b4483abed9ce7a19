#pragma once
// The host's side of clipboard files and drops: its clipboard's list for the
// viewer, a staging folder for the viewer's files, and those files pasted
// into the window in front or dropped onto a point of the screen.
#include <nlohmann/json.hpp>
#include <string>

namespace hv {

struct SessionState;

// Answers one request whose kind starts with "clipboard-", for a session
// that holds full file access; a failure is raised with its text.
nlohmann::json answerClipboardRequest(SessionState& session, const std::string& kind, const nlohmann::json& packet);

}  // namespace hv
