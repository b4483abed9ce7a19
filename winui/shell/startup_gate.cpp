/*
 * Holds a one-shot wait; the exchange empties it before it runs, so it runs once.
 */
#include "shell/startup_gate.h"

#include <utility>

namespace {

std::function<void()> g_wait;

}  // namespace

void setCoreCallGate(std::function<void()> wait) { g_wait = std::move(wait); }

void passCoreCallGate() {
  if (auto wait = std::exchange(g_wait, nullptr)) wait();
}
