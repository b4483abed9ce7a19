#pragma once
// Programs the core starts for the user's desktop (the browser opener, the
// elevated firewall set-up): an argument vector and no shell, the standard
// streams on /dev/null, default signal handling, and a bounded wait.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace hv::platform {

// Starts arguments[0], looked up in PATH, with the rest as its arguments;
// nothing when it cannot be started.
std::optional<pid_t> startProgram(const std::vector<std::string>& arguments);

// Waits up to `wait` for the child to end; its waitpid status (-1 when the
// wait itself failed), or nothing while it still runs.
std::optional<int> waitForChild(pid_t child, std::chrono::milliseconds wait);

// Leaves a child that is still running to a thread that reaps it when it ends.
void reapLater(pid_t child);

}  // namespace hv::platform
