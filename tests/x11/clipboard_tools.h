#pragma once
// What the clipboard tests do as other X clients would: read a display's
// clipboard with xclip, and have xclip own it with a content of the test's.
#include <X11/Xlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace hv::test {

// Runs the program (found on PATH) to its end and returns its standard output.
std::string runTool(const std::vector<std::string>& arguments);

// The clipboard's content in target as xclip reads it; empty when none.
std::string readClipboardWithXclip(const std::string& display, const std::string& target);

// xclip owning the display's clipboard with content in target, until it is
// ended or another client takes the clipboard. Returns once it owns it.
std::unique_ptr<ChildProcess> ownClipboardWithXclip(Display* connection, const std::string& display,
                                                    const std::string& target, const std::string& content,
                                                    const std::filesystem::path& scratch);

// Waits until the clipboard's owner is not previous (or, with None, until
// there is one); false after the timeout.
bool waitForClipboardOwner(Display* connection, Window previous);

}  // namespace hv::test
