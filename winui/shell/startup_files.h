#pragma once
// The diagnostic files every start writes beside the executable: the start-up
// trace "cpp-startup.txt" (one line per step, kept across runs), the report of
// the last fatal error "cpp-error.txt", and the self-test's "cpp-winui-smoke.txt"
// when the UI cannot start at all. Writing them never fails the caller.
#include <string_view>

// Appends text and a CR LF line break to "cpp-startup.txt".
void traceStartup(char const* text);
// Rewrites "cpp-error.txt" with text, UTF-8, no line break.
void writeErrorFile(std::string_view text);
// Rewrites "cpp-winui-smoke.txt" with text, no line break.
void writeSmokeFile(std::string_view text);
