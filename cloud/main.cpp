// halvio-cloud: the local cloud back end.
//
//   halvio-cloud [--data FOLDER] [--port N] [--write-config FILE] [--test]
//                [--request-limit-ms N]
//   halvio-cloud add-account | block-account | unblock-account | account | ticket ...  (account_command.h)
//   halvio-cloud update publish ...  (updates.h)
//
// Serves HTTPS on 127.0.0.1 only. On first start it makes its own CA and
// server certificate in the data folder; --write-config writes the client
// configuration (hosts, project, web API key, CA file) that the core library
// reads. When listening it prints one line, "halvio-cloud listening on
// https://127.0.0.1:<port>". SIGTERM or SIGINT end it cleanly.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "account_command.h"
#include "back_end.h"
#include "updates.h"
#include "platform/platform.h"

namespace {

const char* const kUsage =
    "kullanım: halvio-cloud [--data KLASÖR] [--port N] [--write-config DOSYA] [--test] [--request-limit-ms N]\n"
    "          halvio-cloud add-account | block-account | unblock-account | account | ticket | update ...  (her biri --help ile)\n"
    "  --data KLASÖR         durum, sertifikalar ve CA (varsayılan: kullanıcı klasöründeki halvio-cloud)\n"
    "  --port N              127.0.0.1 üzerindeki HTTPS bağlantı noktası (varsayılan 0: boş olan herhangi biri)\n"
    "  --write-config DOSYA  çekirdek kitaplığın okuduğu istemci yapılandırmasını yazar\n"
    "  --test                test denetim ucunu ve test işlevlerini açar\n"
    "  --request-limit-ms N  bir bağlantının isteğini iletme süresi, ms (varsayılan 10000)\n";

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
    } else if (argument == "--write-config") {
      options.configFile = value();
    } else if (argument == "--request-limit-ms") {
      options.requestLimit = std::chrono::milliseconds(number(value(), 100, 3'600'000, "geçersiz istek süresi (100 ile 3600000 ms arası)"));
    } else if (argument == "--test") {
      options.testMode = true;
    } else {
      usage(("bilinmeyen seçenek: " + argument).c_str());
    }
  }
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
    const int port = backEnd.bind();
    std::printf("halvio-cloud listening on https://127.0.0.1:%d\n", port);
    std::fflush(stdout);

    std::thread signalThread([&] {
      int received = 0;
      sigwait(&signals, &received);
      if (received != SIGUSR1) backEnd.stop();
    });
    const bool ok = backEnd.run();
    pthread_kill(signalThread.native_handle(), SIGUSR1);
    signalThread.join();
    ::close(lock);
    return ok ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "halvio-cloud: %s\n", error.what());
    return 1;
  }
}
