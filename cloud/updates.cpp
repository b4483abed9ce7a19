/*
 * Publishes and serves program updates. The "update publish" command parses its arguments and
 * checks the version. It reads the package and builds a JSON manifest with the package's name,
 * SHA-256 and size. It signs that exact manifest text with an Ed25519 key and writes package,
 * signature and manifest into the data folder's updates directory. registerUpdateRoutes hands
 * those files out to anyone, as they lie on disk, under /updates/<name>. The two sides share only
 * that folder and its file names.
 */
#include "updates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_line.h"
#include "http_json.h"
#include "platform/platform.h"

namespace halvio_cloud {
namespace {

constexpr char usageText[] =
    "kullanım: halvio-cloud update publish [--data KLASÖR] --key ANAHTAR.pem --version S [--display-version METİN] PAKET\n"
    "  ANAHTAR.pem  genel yarısı programın yanında update-key.pem olarak duran Ed25519 özel anahtarı\n"
    "  S            noktalarla ayrılmış en çok dört sayı, ör. 1.4.2\n"
    "  PAKET        programın klasörünün tar.gz arşivi\n";

int refuse(const std::string& reason) { return refuseCommandLine(reason, usageText); }

bool asciiDigit(char c) { return c >= '0' && c <= '9'; }
bool asciiLetterOrDigit(char c) { return asciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A letter or digit, then letters, digits, ".", "_" and "-".
bool plainFileName(std::string_view name) {
  // Requiring a letter or digit first rules out hidden files, "." and "..". With no slash allowed,
  // the name cannot leave the updates folder: "manifest.json" passes, "../key" and ".env" do not.
  if (name.empty() || !asciiLetterOrDigit(name.front())) return false;
  for (const char c : name)
    if (!asciiLetterOrDigit(c) && c != '.' && c != '_' && c != '-') return false;
  return true;
}

// One to four numbers of one to nine digits, separated by dots.
bool versionText(std::string_view version) {
  int numbers = 0;
  while (true) {
    // Each pass takes the text up to the next dot. "1.4.2" yields 1, 4, 2 and ends at npos with
    // three numbers. "1..2" and "1." leave an empty piece and fail, and "1.2.3.4.5" fails on its
    // fifth number.
    const auto dot = version.find('.');
    const std::string_view number = version.substr(0, dot);
    if (number.empty() || number.size() > 9 || !std::all_of(number.begin(), number.end(), asciiDigit)) return false;
    if (++numbers > 4) return false;
    if (dot == std::string_view::npos) return true;
    version.remove_prefix(dot + 1);
  }
}

std::string readAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A missing or unreadable file throws; the route turns that into 404 and the command into exit
  // code 1.
  if (!in) throw std::runtime_error(file.string() + " okunamadı");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes beside the target, then renames: a reader sees the old or the new file.
void writeAtomically(const std::filesystem::path& file, const std::string& bytes) {
  // The ".new" suffix is also what the route refuses, so a half-written file is not served.
  const auto temporary = file.string() + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) throw std::runtime_error(temporary + " yazılamadı");
  }
  // rename replaces an existing target. A failed write has already thrown, so the old file stays
  // in place.
  std::filesystem::rename(temporary, file);
}

std::string sha256Hex(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : digest) {
    text += hex[byte >> 4];
    text += hex[byte & 15];
  }
  return text;
}

std::string signEd25519(const std::filesystem::path& keyFile, const std::string& message) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(keyFile.c_str(), "rb"), &std::fclose);
  if (!file) throw std::runtime_error("anahtar okunamadı: " + keyFile.string());
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr),
                                                     &EVP_PKEY_free);
  // A file that is not a PEM private key, or a key of any other type, is refused before anything
  // is signed.
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
    throw std::runtime_error("anahtar PEM biçiminde bir Ed25519 özel anahtarı değil");
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::string signature(64, '\0');
  std::size_t length = signature.size();
  // Ed25519 signs the whole message in one call with no separate digest, hence the null digest in
  // EVP_DigestSignInit and a single EVP_DigestSign. The result must be exactly 64 bytes.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      length != 64)
    throw std::runtime_error("imzalama başarısız");
  return signature;
}

}  // namespace

void registerUpdateRoutes(Routes& server, const std::filesystem::path& dataFolder) {
  const auto folder = dataFolder / "updates";
  server.Get("/updates/*", [folder](const httplib::Request&, httplib::Response& response, const Routes::Parts& parts) {
    const std::string name(parts[0]);
    // Plain names only: no folder, no hidden or half-written file.
    if (!plainFileName(name) || name.ends_with(".new")) return sendError(response, 404, "NOT_FOUND", "NOT_FOUND");
    std::string bytes;
    try {
      // Any read failure, a missing file included, answers the same 404.
      bytes = readAll(folder / name);
    } catch (const std::exception&) {
      return sendError(response, 404, "NOT_FOUND", "NOT_FOUND");
    }
    response.status = 200;
    response.set_content(std::move(bytes), name.ends_with(".json") ? "application/json" : "application/octet-stream");
  });
}

bool isUpdateCommand(int argc, char** argv) { return argc >= 2 && std::string(argv[1]) == "update"; }

int runUpdateCommand(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[2]) == "--help") {
    std::fputs(usageText, stdout);
    return 0;
  }
  if (argc < 3) return refuse("update için işlem eksik");
  if (std::string(argv[2]) != "publish") return refuse(std::string("bilinmeyen işlem: update ") + argv[2]);
  std::filesystem::path data, key, package;
  std::string version, display;
  for (int i = 3; i < argc; ++i) {
    const std::string argument = argv[i];
    // A value flag given as the last argument has no value and falls through to the refusal below,
    // e.g. a trailing "--key" gives "--key için değer eksik".
    const bool hasValue = i + 1 < argc;
    if (argument == "--help") {
      std::fputs(usageText, stdout);
      return 0;
    } else if (argument == "--data" && hasValue) {
      data = argv[++i];
    } else if (argument == "--key" && hasValue) {
      key = argv[++i];
    } else if (argument == "--version" && hasValue) {
      version = argv[++i];
    } else if (argument == "--display-version" && hasValue) {
      display = argv[++i];
    } else if (argument.starts_with("-")) {
      const bool takesValue =
          argument == "--data" || argument == "--key" || argument == "--version" || argument == "--display-version";
      return refuse(takesValue ? argument + " için değer eksik" : "bilinmeyen seçenek: " + argument);
    } else if (package.empty()) {
      package = argument;
    } else {
      return refuse("tek paket verilir, fazlası: " + argument);
    }
  }
  if (key.empty()) return refuse("--key eksik");
  if (version.empty()) return refuse("--version eksik");
  // The version names a folder of the installed program: digits and dots only.
  if (!versionText(version))
    return refuse("geçersiz sürüm \"" + version + "\": noktalarla ayrılmış en çok dört sayı olmalı, ör. 1.4.2");
  if (package.empty()) return refuse("paket dosyası eksik");
  // Without --data, the data folder is halvio-cloud inside the platform's local application data
  // folder. If the platform has none, the command exits with 2 before touching disk.
  if (data.empty()) {
    const auto base = hv::platform::localAppDataFolder();
    if (!base) {
      std::fputs("halvio-cloud: --data klasörü verilmedi ve kullanıcı klasörü bulunamadı\n", stderr);
      return 2;
    }
    data = *base / "halvio-cloud";
  }
  try {
    ::umask(022);
    const auto folder = data / "updates";
    std::filesystem::create_directories(folder);
    const std::string bytes = readAll(package);
    // The stored name comes from the version, not the source file: 1.4.2 gives
    // halvio-1.4.2.tar.gz. versionText has already kept slashes out of it.
    const std::string packageName = "halvio-" + version + ".tar.gz";
    const nlohmann::json manifest = {{"Version", version},
                                     {"DisplayVersion", display.empty() ? version : display},
                                     {"Package", packageName},
                                     {"Sha256", sha256Hex(bytes)},
                                     {"Size", bytes.size()}};
    const std::string manifestText = manifest.dump();
    // The signature covers manifestText itself, the same bytes written below, so a client must
    // verify the file exactly as served.
    const std::string signature = signEd25519(key, manifestText);
    // The package is written before the manifest that names it, and the manifest last of all. A
    // reader who sees the new manifest therefore already finds its package.
    writeAtomically(folder / packageName, bytes);
    writeAtomically(folder / "manifest.json.sig", signature);
    writeAtomically(folder / "manifest.json", manifestText);
    std::printf("yayımlandı: %s (%s)\n", version.c_str(), packageName.c_str());
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "halvio-cloud: %s\n", error.what());
    return 1;
  }
}

}  // namespace halvio_cloud
