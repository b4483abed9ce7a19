#pragma once
// Program updates, served without an account:
//   GET /updates/manifest.json       {"Version","DisplayVersion","Package","Sha256","Size"}
//   GET /updates/manifest.json.sig   the Ed25519 signature of those exact bytes (64 bytes)
//   GET /updates/<Package>           the package (a tar.gz of the program's folder)
// Published only from the command line:
//   halvio-cloud update publish [--data FOLDER] --key KEY.pem --version V
//                               [--display-version TEXT] PACKAGE
// The private key is read for the signature and never copied into the data
// folder: the server holds only what it hands out.
#include <httplib.h>

#include <filesystem>
#include "routes.h"

namespace halvio_cloud {

void registerUpdateRoutes(Routes& server, const std::filesystem::path& dataFolder);

// True when argv[1] is "update".
bool isUpdateCommand(int argc, char** argv);
// Exit code: 0 published, 1 failed, 2 wrong arguments.
int runUpdateCommand(int argc, char** argv);

}  // namespace halvio_cloud
