#pragma once
// Posting work to the UI thread from inside the layer.
#include <exception>
#include <functional>

namespace ui::detail {

// Queues fn on the UI thread's dispatcher; false once it has shut down.
bool postToUi(std::function<void()> fn);

// Reports an exception that left an event handler or a coroutine.
void reportUnhandled(std::exception_ptr e) noexcept;

}  // namespace ui::detail
