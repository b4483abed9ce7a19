#pragma once
// The back end deployed as for several computers, inside a NatLab: coturn
// (STUN only, through scripts/halvio-stun) on both service addresses and
// halvio-cloud --test listening on the first, with the client configuration
// it writes. The calling thread moves into the public namespace, next to
// the back end, and HALVIO_CLOUD_CONFIG names that configuration.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "network/nat_lab.h"
#include "support/child_process.h"

namespace hv::test {

class NatDeployment {
 public:
  // Throws std::runtime_error when any part does not come up.
  explicit NatDeployment(const std::filesystem::path& folder);
  ~NatDeployment();

  NatLab& lab() { return *lab_; }
  const std::string& baseUrl() const { return base_; }  // "https://198.18.0.1:<port>"
  std::filesystem::path data() const { return folder_ / "data"; }
  std::filesystem::path config() const { return folder_ / "client" / "cloud.json"; }
  std::filesystem::path caFile() const { return data() / "ca.pem"; }

  // A program started inside the namespace, ended by its pid with the object.
  static std::unique_ptr<ChildProcess> startIn(const std::string& space, const std::vector<std::string>& argv);

 private:
  std::filesystem::path folder_;
  std::unique_ptr<NatLab> lab_;
  std::unique_ptr<ChildProcess> stun_, cloud_;
  std::string base_;
};

}  // namespace hv::test
