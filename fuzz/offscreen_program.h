#pragma once
// The desktop program's start as the fuzz targets that drive its controllers
// make it: Qt's offscreen platform, no high-contrast theme, the settings,
// diagnostics and Qt's runtime folder in a folder of this run (removed when
// the run ends), no profile pictures fetched, and the application object,
// kept for the whole run as a program keeps its own.

namespace hv::fuzz {

// `target` names the fuzz target (halvio-fuzz-<target>). Call once, from
// LLVMFuzzerInitialize.
void startOffscreenProgram(char const* target);

}  // namespace hv::fuzz
