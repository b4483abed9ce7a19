#pragma once
// The back end's own certificate authority and its loopback server
// certificate, made on first start with OpenSSL and kept in the data folder.
// The authority's private key is used once, to sign the server certificate,
// and never stored: nobody can issue further certificates under it.
#include <filesystem>

namespace halvio_cloud {

struct CertificateFiles {
  std::filesystem::path authority;   // the CA certificate clients trust ("ca.pem")
  std::filesystem::path server;      // server certificate for 127.0.0.1 and localhost
  std::filesystem::path serverKey;   // its private key (0600)
};

// Loads the files from the folder, or makes all three anew when any is missing.
CertificateFiles ensureCertificates(const std::filesystem::path& folder);

}  // namespace halvio_cloud
