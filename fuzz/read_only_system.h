#pragma once
// Confinement of fuzz targets whose code acts on what an input names.
//
// For targets that reach code able to write anywhere (the host's full file
// access): the process moves into a user and mount namespace of its own in
// which every mount is read-only except the folders named here (its scratch
// folder, the corpus and the artifact folder). A run can then change nothing
// outside them, whatever paths the inputs name.
#include <filesystem>
#include <vector>

namespace hv::fuzz {

// Call before any thread starts. Ends the process with a message when the
// namespaces cannot be made: the target must not run unconfined.
void makeSystemReadOnly(const std::vector<std::filesystem::path>& writable);

// For targets whose code may send what an input names (ICE candidates): the
// process moves into a user and network namespace of its own, with no
// interface but a loopback that is down, so nothing it sends leaves it.
// Call before any thread starts; ends the process when it cannot.
void leaveNetwork();

// The folders libFuzzer writes to, from its arguments: the first corpus
// folder and the artifact prefix's folder.
std::vector<std::filesystem::path> fuzzerOutputFolders(int argc, char** argv);

}  // namespace hv::fuzz
