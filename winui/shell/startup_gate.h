#pragma once
// Start-up work that runs beside the building of the main window (the local
// back end coming up) and must be over before the core is asked anything
// that may read the back end's configuration, which it reads once.
#include <functional>

// Sets the wait; main thread, before the window is built.
void setCoreCallGate(std::function<void()> wait);
// Runs the wait the first time; later calls, and calls without a wait, return
// at once. One thread at a time: the one that makes the sharing host.
void passCoreCallGate();
