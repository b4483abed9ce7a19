#pragma once
// The connect step of the end-to-end tests that view a real host: a new
// session of the main window connected through the real core library.
#include <string>

#include "main_window/main_window.h"
#include "viewer/viewer.h"

namespace viewertest {

// hv_connect to the host with this code on a job, then the page opened on
// the UI thread, as the connect step does it. The session stays the
// window's; its connection is null when the core could not connect.
nativeui::Viewer* connectThroughCore(nativeui::Main& main, std::string const& code);

}  // namespace viewertest
