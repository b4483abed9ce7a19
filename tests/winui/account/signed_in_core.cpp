/*
 * Sets up end-to-end runs against the real core. storeNewSignIn points HOME at the parent of the
 * isolated user folders, creates a new Google user on the shared local cloud server and saves that
 * user's record as the account under the account mutex. loadRealCore loads the core library, so it
 * comes after the sign-in is stored.
 */
#include "signed_in_core.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

#include "cloud/account_store.h"
#include "shell/core_library.h"
#include "shell/user_folders.h"
#include "support/cloud_server.h"

namespace accounttest {

hv::test::GoogleUser storeNewSignIn(std::string const& name) {
  auto const local = hv::test::isolateUserFolders();
  auto& cloud = hv::test::CloudServer::shared();
  ::setenv("HOME", local.parent_path().c_str(), 1);
  resolveSettingsFolder();
  auto user = hv::test::newGoogleUser(cloud, name);
  {
    std::lock_guard lock(hv::accountMutex);
    hv::accountRecord = user.record();
    hv::accountLoaded = true;
    hv::saveAccount();
  }
  return user;
}

void loadRealCore() {
  // An unset or empty HALVIO_BIN_DIR falls back to the build's default binary folder.
  char const* bin = std::getenv("HALVIO_BIN_DIR");
  coreLibrary = std::make_unique<CoreLibrary>(std::filesystem::path(bin && *bin ? bin : HALVIO_DEFAULT_BIN_DIR) /
                                              "Halvio.Core.so");
}

}  // namespace accounttest
