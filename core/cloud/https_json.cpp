#include "cloud/https_json.h"

#include <arpa/inet.h>

#include <mbedtls/pk.h>
#include <mbedtls/sha256.h>
#include <mbedtls/x509_crt.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "base/utilities.h"
#include "cloud/cloud_config.h"
#include "cloud/curl_library.h"

namespace hv {
namespace {

constexpr char userAgent[] = "Halvio.Native/1";
constexpr long connectTimeoutMs = 20'000;    // name resolution and connect, 10 s each
constexpr long stallLimitSeconds = 15;       // no byte moving for this long ends the request
constexpr std::size_t errorMessageLimit = 160;

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// Owners that release each libcurl handle on every path out of a call.
struct EasyDeleter {
  void operator()(CURL* handle) const { curlLibrary().easy_cleanup(handle); }
};
struct UrlDeleter {
  void operator()(CURLU* handle) const { curlLibrary().url_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curlLibrary().slist_free_all(list); }
};
struct TextDeleter {
  void operator()(char* text) const { curlLibrary().free(text); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;
using CurlText = std::unique_ptr<char, TextDeleter>;

// TLS sessions are shared by all calls of the process, as a system TLS layer
// would share them: a new connection then resumes instead of repeating the
// full handshake. Nothing else is shared: each call still opens and
// closes its own connection.
class SessionCache {
 public:
  SessionCache() {
    const CurlLibrary& curl = curlLibrary();
    share_ = curl.share_init();
    if (share_ == nullptr) return;
    curl.share_setopt(share_, CURLSHOPT_LOCKFUNC, &SessionCache::lock);
    curl.share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &SessionCache::unlock);
    curl.share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl.share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  CURLSH* get() const { return share_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<SessionCache*>(self)->mutexes_[data % CURL_LOCK_DATA_LAST].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<SessionCache*>(self)->mutexes_[data % CURL_LOCK_DATA_LAST].unlock();
  }
  CURLSH* share_ = nullptr;
  std::mutex mutexes_[CURL_LOCK_DATA_LAST];
};

// Created once and never destroyed: calls may still run while the process exits.
CURLSH* sessionCache() {
  static SessionCache* cache = new SessionCache();
  return cache->get();
}

struct Reply {
  std::string body;
  bool tooLarge = false;
};

// The cap is enforced while reading, so an oversized reply never sits in memory.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* context) {
  auto* reply = static_cast<Reply*>(context);
  const std::size_t length = size * count;
  if (reply->body.size() + length > httpsReplyLimit) {
    reply->tooLarge = true;
    return 0;
  }
  reply->body.append(data, length);
  return length;
}

// Parses the URL without any traffic and refuses anything but https; true
// when its host is this computer.
bool checkUrlIsLoopback(std::string_view url) {
  const CurlLibrary& curl = curlLibrary();
  UrlHandle parsed(curl.url());
  if (!parsed) fail("HTTPS isteği başlatılamadı.");
  const std::string text(url);
  if (curl.url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) fail("HTTPS adresi geçersiz.");
  char* scheme = nullptr;
  if (curl.url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) fail("HTTPS adresi geçersiz.");
  CurlText schemeText(scheme);
  if (std::string_view(scheme) != "https") fail("HTTPS adresi geçersiz.");
  char* host = nullptr;
  if (curl.url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) fail("HTTPS adresi geçersiz.");
  CurlText hostText(host);
  const std::string_view name(host);
  in_addr v4{};
  return name == "localhost" || name == "[::1]" ||
         (inet_pton(AF_INET, host, &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127);
}

// Text that goes into a header line must not be able to add another one.
bool headerSafe(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

// Cuts at a byte limit without leaving half a UTF-8 character at the end.
std::string cutUtf8(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

std::string serviceMessage(const std::string& body) {
  try {
    const auto document = nlohmann::json::parse(body);
    if (!document.is_object()) return {};
    const auto error = document.find("error");
    if (error == document.end() || !error->is_object()) return {};
    const auto message = error->find("message");
    if (message == error->end()) return {};
    return message->get<std::string>();
  } catch (const std::exception&) {
    return {};
  }
}

template <class Value>
void setOption(CURL* handle, CURLoption option, Value value) {
  if (curlLibrary().easy_setopt(handle, option, value) != CURLE_OK) fail("HTTPS isteği başlatılamadı.");
}

// The person sees one text for every failed connection; the log says which
// it was, so that an administrator can tell a wrong name in the certificate
// from a server that is down or a name that does not resolve.
void logConnectionFailure(CURL* curl, CURLcode outcome, std::string_view url, const char* detail) {
  const std::string said(detail);
  std::string cause;
  switch (outcome) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      cause = "ad çözülemedi";
      break;
    case CURLE_COULDNT_CONNECT: {
      long error = 0;
      curlLibrary().easy_getinfo(curl, CURLINFO_OS_ERRNO, &error);
      cause = error == ECONNREFUSED ? "bağlantı reddedildi" : "bağlanılamadı";
      break;
    }
    case CURLE_OPERATION_TIMEDOUT:
      cause = "zaman aşımı";
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
      cause = said.find("subject name") != std::string::npos || said.find("host name") != std::string::npos
                  ? "sunucu sertifikası bu adı taşımıyor"
                  : "sunucu sertifikasının yetkilisi tanınmıyor";
      break;
    case CURLE_SSL_CACERT_BADFILE:
      cause = "CA dosyası okunamadı";
      break;
    default:
      cause = "bağlantı kurulamadı";
  }
  std::string host(url);
  if (const auto scheme = host.find("://"); scheme != std::string::npos) host.erase(0, scheme + 3);
  if (const auto path = host.find('/'); path != std::string::npos) host.erase(path);
  writeLog("HTTPS bağlantısı başarısız (" + host + "): " + cause + (said.empty() ? std::string() : " · " + said));
}

}  // namespace

nlohmann::json httpsJson(std::string_view method, std::string_view url,
                         const std::optional<nlohmann::json>& body, std::string_view bearer) {
  const bool loopback = checkUrlIsLoopback(url);
  if (method.empty() || !headerSafe(method) || method.find(' ') != std::string_view::npos || !headerSafe(bearer))
    fail("HTTPS isteği başlatılamadı.");
  const CloudConfig& config = cloudConfig();

  CURLSH* sessions = sessionCache();
  EasyHandle handle(curlLibrary().easy_init());
  if (!handle) fail("HTTPS isteği başlatılamadı.");
  CURL* curl = handle.get();

  const std::string urlText(url);
  const std::string methodText(method);
  setOption(curl, CURLOPT_URL, urlText.c_str());
  if (sessions != nullptr) setOption(curl, CURLOPT_SHARE, sessions);
  setOption(curl, CURLOPT_PROTOCOLS_STR, "https");
  setOption(curl, CURLOPT_FOLLOWLOCATION, 0L);
  setOption(curl, CURLOPT_USERAGENT, userAgent);
  setOption(curl, CURLOPT_NOSIGNAL, 1L);
  setOption(curl, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs);
  setOption(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  setOption(curl, CURLOPT_LOW_SPEED_TIME, stallLimitSeconds);
  setOption(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  setOption(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!config.caFile.empty()) setOption(curl, CURLOPT_CAINFO, config.caFile.c_str());
  // A proxy from the environment has no business with the computer's own services.
  if (loopback) setOption(curl, CURLOPT_PROXY, "");
  setOption(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(httpsReplyLimit));

  // libcurl copies each line; "Expect:" stops it waiting for "100 Continue" before larger bodies.
  HeaderList headers(curlLibrary().slist_append(nullptr, "Content-Type: application/json"));
  if (!headers || !curlLibrary().slist_append(headers.get(), "Expect:")) fail("HTTPS isteği başlatılamadı.");
  if (!bearer.empty() &&
      !curlLibrary().slist_append(headers.get(), ("Authorization: Bearer " + std::string(bearer)).c_str()))
    fail("HTTPS isteği başlatılamadı.");
  setOption(curl, CURLOPT_HTTPHEADER, headers.get());

  std::string payload;
  if (body) payload = body->dump();
  if (!payload.empty()) {
    setOption(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    setOption(curl, CURLOPT_POSTFIELDS, payload.c_str());
  } else if (method != "GET") {
    // A bodiless request other than GET still states its empty length.
    setOption(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    setOption(curl, CURLOPT_POSTFIELDS, "");
  }
  setOption(curl, CURLOPT_CUSTOMREQUEST, methodText.c_str());

  Reply reply;
  char detail[CURL_ERROR_SIZE] = {};
  setOption(curl, CURLOPT_ERRORBUFFER, detail);
  setOption(curl, CURLOPT_WRITEFUNCTION, &collect);
  setOption(curl, CURLOPT_WRITEDATA, &reply);

  const CURLcode outcome = curlLibrary().easy_perform(curl);
  long status = 0;
  curlLibrary().easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (outcome != CURLE_OK) {
    if (reply.tooLarge || outcome == CURLE_FILESIZE_EXCEEDED) fail("HTTPS yanıtı çok büyük.");
    // Once the status line has arrived, a failure is a cut-off body.
    if (status != 0 && (outcome == CURLE_RECV_ERROR || outcome == CURLE_PARTIAL_FILE ||
                        outcome == CURLE_OPERATION_TIMEDOUT || outcome == CURLE_WRITE_ERROR))
      fail("HTTPS yanıtı kesildi.");
    logConnectionFailure(curl, outcome, url, detail);
    fail("HTTPS bağlantısı başarısız / zaman aşımı.");
  }

  return readHttpsReply(status, reply.body);
}

nlohmann::json readHttpsReply(long status, const std::string& body) {
  if (status == 404) return nullptr;
  if (status < 200 || status > 299) {
    std::string text = "Firebase / HTTPS: HTTP " + std::to_string(status);
    std::string message = serviceMessage(body);
    const std::string shown = cutUtf8(message, errorMessageLimit);
    if (!shown.empty()) text += " \u00B7 " + shown;
    throw HttpsError(text, status, std::move(message));
  }
  if (body.empty()) return nlohmann::json::object();
  try {
    return nlohmann::json::parse(body);
  } catch (const nlohmann::json::out_of_range& tooLarge) {
    // A number no double can hold makes the body as unreadable as a syntax
    // error does, and callers wait for exactly that error.
    throw nlohmann::json::parse_error::create(101, 0, tooLarge.what(), nullptr);
  }
}

std::string serverKeyHash(std::string_view url) {
  const bool loopback = checkUrlIsLoopback(url);
  EasyHandle handle(curlLibrary().easy_init());
  if (!handle) fail("HTTPS isteği başlatılamadı.");
  CURL* curl = handle.get();
  const std::string urlText(url);
  const CloudConfig& config = cloudConfig();
  setOption(curl, CURLOPT_URL, urlText.c_str());
  setOption(curl, CURLOPT_PROTOCOLS_STR, "https");
  setOption(curl, CURLOPT_NOSIGNAL, 1L);
  setOption(curl, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs);
  setOption(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  setOption(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!config.caFile.empty()) setOption(curl, CURLOPT_CAINFO, config.caFile.c_str());
  if (loopback) setOption(curl, CURLOPT_PROXY, "");
  // The handshake is all that is needed: the chain it checked is kept.
  setOption(curl, CURLOPT_CONNECT_ONLY, 1L);
  setOption(curl, CURLOPT_CERTINFO, 1L);
  char detail[CURL_ERROR_SIZE] = {};
  setOption(curl, CURLOPT_ERRORBUFFER, detail);
  if (const CURLcode outcome = curlLibrary().easy_perform(curl); outcome != CURLE_OK) {
    logConnectionFailure(curl, outcome, url, detail);
    fail("HTTPS bağlantısı başarısız / zaman aşımı.");
  }
  curl_certinfo* chain = nullptr;
  if (curlLibrary().easy_getinfo(curl, CURLINFO_CERTINFO, &chain) != CURLE_OK || !chain || chain->num_of_certs < 1)
    fail("Sunucu sertifikası okunamadı.");
  std::string pem;
  for (curl_slist* field = chain->certinfo[0]; field; field = field->next)
    if (std::string_view(field->data).starts_with("Cert:")) pem = field->data + 5;
  mbedtls_x509_crt certificate;
  mbedtls_x509_crt_init(&certificate);
  unsigned char key[4096];
  int written = -1;
  if (!pem.empty() &&
      mbedtls_x509_crt_parse(&certificate, reinterpret_cast<const unsigned char*>(pem.c_str()), pem.size() + 1) == 0)
    written = mbedtls_pk_write_pubkey_der(&certificate.pk, key, sizeof key);  // written at the buffer's end
  mbedtls_x509_crt_free(&certificate);
  if (written <= 0) fail("Sunucu sertifikası okunamadı.");
  unsigned char digest[32];
  mbedtls_sha256_ret(key + sizeof key - written, static_cast<std::size_t>(written), digest, 0);
  return base64Encode(digest, sizeof digest);
}

std::string publicAddress() {
  const auto reply = httpsJson("GET", "https://" + cloudConfig().publicAddressHost + "?format=json", std::nullopt, {});
  const std::string ip = reply.at("ip").get<std::string>();
  in_addr address{};
  if (inet_pton(AF_INET, ip.c_str(), &address) != 1) throw std::runtime_error("Public IPv4 bulunamadı.");
  return ip;
}

}  // namespace hv
