#pragma once
// The page's camera and microphone ids across browser runs. The browser
// derives the ids it gives a page from salts it keeps in its profile, and
// every run of the meeting browser has a profile of its own that goes when
// the run ends: without the salts a device chosen in one run has another id
// in the next, and the choice saved by its id points at nothing. The salts
// are kept beside the profiles, in the per-user product folder, and each
// new profile starts with them.
#include <filesystem>

namespace browser {

// Puts the kept salts into a new profile before the browser first runs on
// it. Nothing kept, or a failure: the browser makes new ones.
void seedDeviceIdSalts(std::filesystem::path const& productFolder, std::filesystem::path const& profile);

// Keeps the salts of a profile whose browser has ended: replacing the kept
// ones, or only when none are kept yet (the profile of a program that was
// killed before it could keep them). A profile without them, or with an
// unfinished write of them (the browser was killed in the middle), keeps
// nothing; failures are skipped.
enum class KeepSalts { replacing, unlessKept };
void keepDeviceIdSalts(std::filesystem::path const& productFolder, std::filesystem::path const& profile,
                       KeepSalts how);

}  // namespace browser
