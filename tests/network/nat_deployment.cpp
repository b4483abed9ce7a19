/*
 * Brings up the back end inside a fresh NatLab: coturn on both service addresses, then
 * halvio-cloud in the public namespace with both as STUN servers. The cloud's base URL is read
 * from its output, and the client configuration it writes is exported; the destructor ends the
 * cloud, then coturn, then the namespaces.
 */
#include "network/nat_deployment.h"

#include <cstdlib>
#include <stdexcept>

namespace hv::test {

NatDeployment::NatDeployment(const std::filesystem::path& folder) : folder_(folder), lab_(std::make_unique<NatLab>()) {
  stun_ = startIn(lab_->publicSide(), {"/bin/sh", HALVIO_SOURCE_DIR "/scripts/halvio-stun", NatLab::kServiceA,
                                       NatLab::kServiceB, (folder_ / "stun").string()});
  // The probes below open their sockets from this thread, so it must be in the public namespace to
  // reach the service addresses.
  lab_->enter(lab_->publicSide());
  // coturn is up once both listeners answer (bounded: 100 tries of 0.3 s).
  for (int i = 0; i < 100 && stunMappedAddress(NatLab::kServiceB, 19302, 300).empty(); ++i) {
  }
  // Without NAT in between, coturn must report the service address itself.
  if (stunMappedAddress(NatLab::kServiceA, 19302, 3000) != NatLab::kServiceA)
    throw std::runtime_error("coturn does not answer");
  cloud_ = startIn(lab_->publicSide(), {binaryPath("halvio-cloud"), "--test", "--data", data().string(), "--listen",
                                        NatLab::kServiceA, "--stun", NatLab::kServiceA, "--stun", NatLab::kServiceB,
                                        "--write-config", config().string()});
  base_ = cloud_->expect("halvio-cloud listening on ");
  ::setenv("HALVIO_CLOUD_CONFIG", config().c_str(), 1);
}

NatDeployment::~NatDeployment() {
  cloud_.reset();
  stun_.reset();
  lab_.reset();
}

std::unique_ptr<ChildProcess> NatDeployment::startIn(const std::string& space, const std::vector<std::string>& argv) {
  const auto line = NatLab::inside(space, argv);
  return std::make_unique<ChildProcess>(line.front(), std::vector<std::string>(line.begin() + 1, line.end()));
}

}  // namespace hv::test
