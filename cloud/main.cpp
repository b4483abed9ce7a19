// halvio-cloud: the local cloud back end.
//
//   halvio-cloud [--data FOLDER] [--port N] [--listen ADDRESS[:PORT]]... [--name HOST]...
//                [--cert FILE --key FILE] [--stun HOST[:PORT]]... [--trusted-proxy ADDRESS]...
//                [--write-config FILE] [--test] [--request-limit-ms N]
//                [--sign-ups-per-address N] [--documents-per-address N]
//   halvio-cloud add-account | block-account | unblock-account | account | ticket ...  (account_command.h)
//   halvio-cloud update publish ...  (updates.h)
//
// Serves HTTPS on 127.0.0.1 by default, or on every --listen address. On first
// start it makes its own CA and a server certificate naming every listen
// address and --name (made again when they change); --cert and --key serve
// the operator's certificate instead. --write-config writes the client
// configuration (hosts, project, web API key, CA file, STUN servers) that the
// core library reads. When listening it prints one line per address,
// "halvio-cloud listening on https://<address>:<port>", the first one first.
// The limits of one caller address are options, since every computer behind
// one NAT shares them; a request they refuse is written to standard error.
// SIGTERM or SIGINT end it cleanly.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <optional>
#include <thread>
#include <vector>

#include "account_command.h"
#include "back_end.h"
#include "certificates.h"
#include "client_config.h"
#include "public_address.h"
#include "updates.h"
#include "platform/platform.h"

namespace {

const char* const kUsage =
    "kullanım: halvio-cloud [--data KLASÖR] [--port N] [--listen ADRES[:PORT]]... [--name SUNUCU]...\n"
    "                       [--cert DOSYA --key DOSYA] [--stun SUNUCU[:PORT]]... [--trusted-proxy ADRES]...\n"
    "                       [--write-config DOSYA] [--test] [--request-limit-ms N]\n"
    "                       [--sign-ups-per-address N] [--documents-per-address N]\n"
    "          halvio-cloud add-account | block-account | unblock-account | account | ticket | update ...  (her biri --help ile)\n"
    "  --data KLASÖR         durum, sertifikalar ve CA (varsayılan: kullanıcı klasöründeki halvio-cloud)\n"
    "  --port N              HTTPS bağlantı noktası (varsayılan 0: boş olan herhangi biri)\n"
    "  --listen ADRES[:PORT] bu IPv4 ya da IPv6 adresinde dinler ([::1]:443), tekrarlanabilir\n"
    "                        (varsayılan 127.0.0.1; bağlantı noktası verilmezse --port)\n"
    "  --name SUNUCU         istemcilerin kullandığı, sertifikada adı geçen sunucu adı, tekrarlanabilir\n"
    "  --cert DOSYA --key DOSYA  bu sertifikayı ve anahtarı sunar (istemciler onu sistemin\n"
    "                        sertifika deposuyla doğrular)\n"
    "  --stun SUNUCU[:PORT]  istemci yapılandırmasına yazılan STUN sunucusu (19302), tekrarlanabilir\n"
    "  --trusted-proxy ADRES X-Forwarded-For başlığına güvenilen ters vekil sunucu, tekrarlanabilir\n"
    "  --write-config DOSYA  çekirdek kitaplığın okuduğu istemci yapılandırmasını yazar\n"
    "  --test                test denetim ucunu ve test işlevlerini açar\n"
    "  --request-limit-ms N  bir bağlantının isteğini iletme süresi, ms (varsayılan 10000)\n"
    "  --sign-ups-per-address N  bir adresten bir saatte açılabilecek anonim hesap (varsayılan 100)\n"
    "  --documents-per-address N bir adresten açılan anonim hesapların birlikte tutabileceği belge\n"
    "                        (varsayılan 1000)\n";

[[noreturn]] void usage(const char* message) {
  std::fprintf(stderr, "halvio-cloud: %s\n%s", message, kUsage);
  std::exit(2);
}

// A whole decimal number within [low, high], or a usage error.
long number(const std::string& text, long low, long high, const char* what) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high) usage(what);
  return value;
}

// "ADDRESS", "ADDRESS:PORT", "[IPv6]" or "[IPv6]:PORT"; a bare IPv6 address
// has no port (-1 here: --port decides it later).
std::optional<halvio_cloud::Endpoint> endpoint(const std::string& text) {
  halvio_cloud::Endpoint parsed{{}, -1};
  std::string port;
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string::npos) return std::nullopt;
    parsed.address = text.substr(1, close - 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') return std::nullopt;
      port = text.substr(close + 2);
      if (port.empty()) return std::nullopt;
    }
    if (parsed.address.find(':') == std::string::npos) return std::nullopt;
  } else if (const auto colon = text.find(':');
             colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
    parsed.address = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (port.empty()) return std::nullopt;
  } else {
    parsed.address = text;
  }
  const std::string address = halvio_cloud::normalAddress(parsed.address);
  if (address.empty()) return std::nullopt;
  parsed.address = address;
  if (!port.empty()) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(port.c_str(), &end, 10);
    if (*end != '\0' || errno != 0 || value < 0 || value > 65535 || !std::isdigit(static_cast<unsigned char>(port[0])))
      return std::nullopt;
    parsed.port = static_cast<int>(value);
  }
  return parsed;
}

halvio_cloud::Options parseOptions(int argc, char** argv) {
  halvio_cloud::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage((argument + " için değer eksik").c_str());
      return argv[++i];
    };
    if (argument == "--help" || argument == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (argument == "--data") {
      options.dataFolder = value();
    } else if (argument == "--port") {
      options.port = static_cast<int>(number(value(), 0, 65535, "geçersiz bağlantı noktası (0 ile 65535 arası)"));
    } else if (argument == "--listen") {
      const std::string text = value();
      const auto parsed = endpoint(text);
      if (!parsed) usage(("--listen için geçersiz adres: " + text + " (ADRES[:PORT] bekleniyor)").c_str());
      options.listen.push_back(*parsed);
    } else if (argument == "--name") {
      const std::string name = value();
      if (!halvio_cloud::isCertificateName(name)) usage(("--name için geçersiz ad: " + name).c_str());
      options.names.push_back(name);
    } else if (argument == "--cert") {
      options.certificateFile = value();
    } else if (argument == "--key") {
      options.keyFile = value();
    } else if (argument == "--stun") {
      const std::string server = value();
      const std::string url = halvio_cloud::stunUrl(server);
      if (url.empty()) usage(("--stun için geçersiz sunucu: " + server + " (SUNUCU[:PORT] bekleniyor)").c_str());
      options.stunServers.push_back(url);
    } else if (argument == "--trusted-proxy") {
      const std::string proxy = value();
      if (halvio_cloud::normalAddress(proxy).empty())
        usage(("--trusted-proxy için geçersiz adres: " + proxy).c_str());
      options.trustedProxies.push_back(proxy);
    } else if (argument == "--write-config") {
      options.configFile = value();
    } else if (argument == "--request-limit-ms") {
      options.requestLimit = std::chrono::milliseconds(number(value(), 100, 3'600'000, "geçersiz istek süresi (100 ile 3600000 ms arası)"));
    } else if (argument == "--sign-ups-per-address") {
      options.addressLimits.signUpsPerHour =
          static_cast<int>(number(value(), 1, 1'000'000, "geçersiz anonim hesap sınırı (1 ile 1000000 arası)"));
    } else if (argument == "--documents-per-address") {
      options.addressLimits.documents = number(value(), 1, 100'000'000, "geçersiz belge sınırı (1 ile 100000000 arası)");
    } else if (argument == "--test") {
      options.testMode = true;
    } else {
      usage(("bilinmeyen seçenek: " + argument).c_str());
    }
  }
  // An address given without a port takes --port, wherever --port stands.
  for (auto& listen : options.listen)
    if (listen.port < 0) listen.port = options.port;
  if (options.certificateFile.empty() != options.keyFile.empty())
    usage("--cert ve --key birlikte verilmeli");
  // Clients elsewhere cannot be told "every address": they need one.
  if (!options.configFile.empty() && options.names.empty() && !options.listen.empty() &&
      std::all_of(options.listen.begin(), options.listen.end(),
                  [](const auto& listen) { return listen.address == "0.0.0.0" || listen.address == "::"; }))
    usage("--write-config için --name gerekli: 0.0.0.0 ve :: istemcilere verilecek bir adres değil");
  if (options.dataFolder.empty()) {
    const auto base = hv::platform::localAppDataFolder();
    if (!base) usage("--data klasörü verilmedi ve kullanıcı klasörü bulunamadı");
    options.dataFolder = *base / "halvio-cloud";
  }
  return options;
}

// One back end per data folder: two would interleave writes to the same state.
int lockDataFolder(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0700);
  const int fd = ::open((folder / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    std::fprintf(stderr, "halvio-cloud: %s klasörünü başka bir halvio-cloud kullanıyor\n", folder.c_str());
    std::exit(1);
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  if (halvio_cloud::isAccountCommand(argc, argv)) return halvio_cloud::runAccountCommand(argc, argv);
  if (halvio_cloud::isUpdateCommand(argc, argv)) return halvio_cloud::runUpdateCommand(argc, argv);
  const auto options = parseOptions(argc, argv);
  // Keys, tokens and state are for this user alone.
  ::umask(077);

  // Signals are taken by one thread with sigwait, never by a handler that
  // would run inside the server's code; every later thread inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&signals, signal);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  try {
    const int lock = lockDataFolder(options.dataFolder);
    halvio_cloud::BackEnd backEnd(options);
    backEnd.bind();
    for (const auto& endpoint : backEnd.endpoints()) {
      const bool ipv6 = endpoint.address.find(':') != std::string::npos;
      std::printf("halvio-cloud listening on https://%s%s%s:%d\n", ipv6 ? "[" : "", endpoint.address.c_str(),
                  ipv6 ? "]" : "", endpoint.port);
    }
    std::fflush(stdout);

    std::thread signalThread([&] {
      int received = 0;
      sigwait(&signals, &received);
      if (received != SIGUSR1) backEnd.stop();
    });
    backEnd.run();
    pthread_kill(signalThread.native_handle(), SIGUSR1);
    signalThread.join();
    ::close(lock);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "halvio-cloud: %s\n", error.what());
    return 1;
  }
}
