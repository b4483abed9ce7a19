#pragma once
// The back end's own certificate authority and its server certificate, made
// with OpenSSL and kept in the data folder; or a certificate the operator
// brings. The server certificate names 127.0.0.1, localhost and every
// address and name the back end is reached by; when those change it is made
// again under the same authority, so clients that trust the authority keep
// working. The authority's key stays in the data folder (0600, like the
// server's key) for that reason only.
#include <filesystem>
#include <string>
#include <vector>

namespace halvio_cloud {

struct CertificateFiles {
  std::filesystem::path authority;   // the CA certificate clients trust ("ca.pem"); empty for an operator's certificate
  std::filesystem::path server;      // server certificate
  std::filesystem::path serverKey;   // its private key
};

// Loads the files from the folder, makes them when any is missing, and makes
// the server certificate again when it does not carry exactly the names
// wanted (IP addresses or DNS names, besides 127.0.0.1 and localhost).
CertificateFiles ensureCertificates(const std::filesystem::path& folder, const std::vector<std::string>& names = {});

// The operator's certificate and key, checked: both readable, the key the
// certificate's own. Throws std::runtime_error with a Turkish text otherwise.
CertificateFiles operatorCertificate(const std::filesystem::path& certificate, const std::filesystem::path& key);

// The subject alternative names of a PEM certificate: IP addresses as text,
// DNS names as they stand. Sorted, without repeats; empty when unreadable.
std::vector<std::string> certificateNames(const std::filesystem::path& certificate);

// Whether text is an IP address (IPv4 or IPv6) or a DNS host name that may
// stand in a certificate: letters, digits, hyphens and dots, 253 characters
// at most, no empty label.
bool isCertificateName(const std::string& text);

}  // namespace halvio_cloud
