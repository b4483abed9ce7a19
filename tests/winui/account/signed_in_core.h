#pragma once
// The main window's end-to-end set-up: the real core library, signed in to the
// local back end as a person who signed in earlier, in this process's own user
// folders.
#include <string>

#include "google_users.h"

namespace accounttest {

// Gives this process its own user folders, signs a new Google user named `name`
// in on the local back end and stores that sign-in in the account file, as the
// program keeps it; the core library reads it from there when loaded.
hv::test::GoogleUser storeNewSignIn(std::string const& name);

// Loads the real core library for the window. Whatever the core reads when it
// starts (the stored sign-in, the back end's configuration) must be in place.
void loadRealCore();

}  // namespace accounttest
