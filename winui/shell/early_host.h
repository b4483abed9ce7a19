#pragma once
// The sharing host of the main window, made on a thread of its own
// while the UI starts: its key pair is the slowest step of the start, so the
// window is shown without it and takes it when it comes. The core's callbacks
// go through a relay that reaches the window once it is built: events before
// that are handed over in order when it is, and a permission asked waits for
// it (refused when no window comes).
#include <filesystem>
#include <future>
#include <optional>
#include <string>

namespace nativeui {
class Main;
}

// The folder the window shares unless the user picks another: the profile
// folder (else ".") joined with "Halvio Paylaşım". Created with its parents;
// a failure is thrown.
std::filesystem::path defaultShareFolder();

// Makes the host with the core bound at `core` on the calling thread, then
// passes passCoreCallGate and hands the host over; with findAddress, then
// asks the host for the public address, the last text of the first screen,
// so that the lookup runs while the window is built rather than after it.
// Returns after all of these. Call once, before the window is built.
void makeEarlyHost(struct CoreLibrary const& core, bool findAddress);
// Returns once that lookup, if any, no longer uses the host: whoever closes
// an early host calls this first.
void awaitEarlyAddress();
// What a lookup of the public address gave: the address, or the error's text.
struct EarlyAddress {
  std::string address;
  std::string error;
};
// Asks the host for its public address, on the calling thread.
EarlyAddress askPublicAddress(struct CoreLibrary const& core, void* host);
// What the early host's lookup gave, once it ended. Given once, to the first
// lookup of the window that took the host; nothing when there was no such
// lookup or it was given already.
std::optional<EarlyAddress> takeEarlyAddress();
// Marks that an early host will be made (main, before the window is built),
// so that the window takes it when it comes instead of making its own.
void expectEarlyHost();

// For the window's construction: the early host attached to `main`, or an
// invalid future when none was expected (the window then makes its own). The
// window need not wait for it: its events wait in the relay meanwhile.
std::future<void*> takeEarlyHost(nativeui::Main* main);
// Closes the early host when no window took it; after makeEarlyHost has
// returned (shutdown, main thread).
void closeUntakenEarlyHost(struct CoreLibrary const& core);
