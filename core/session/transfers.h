#pragma once
// The transfers of a viewer connection: one upload, one download, and the
// cancellation of the transfer that runs.
#include <nlohmann/json.hpp>

namespace hv {

struct Handle;

// Runs one transfer request to its end on the calling thread and answers it;
// a failure is raised with its text.
nlohmann::json transfer(Handle& handle, const nlohmann::json& request);

}  // namespace hv
