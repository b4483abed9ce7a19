// A loopback demonstration of the secure channel: a host identity listens on
// 127.0.0.1, a viewer reads its connection code, pins its certificate and
// exchanges requests with it; a viewer with the wrong fingerprint is refused.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include "base/utilities.h"
#include "session/connection_code.h"
#include "session/identity.h"
#include "session/tcp_raw.h"
#include "session/tls.h"
#include "session/wire.h"

int main(int argc, char** argv) {
  const char* const usage =
      "usage: halvio-channel-demo\n"
      "Runs a host and two viewers of the secure channel on 127.0.0.1 and prints what they exchange.";
  // Exactly one argument, --help or -h, prints the usage and exits with 0; any other argument ends
  // with status 2 below.
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::printf("%s\n", usage);
    return 0;
  }
  if (argc > 1) {
    std::fprintf(stderr, "halvio-channel-demo: takes no arguments (%s)\n%s\n", argv[1], usage);
    return 2;
  }
  // Line buffering sends each line out as it ends, even into a pipe, so output from the host
  // thread and the viewer appears as it is printed.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  try {
    hv::Identity identity;
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The zeroed address asks for port 0, so the system picks a free loopback port; getsockname
    // writes the chosen port back into address.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 4) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      std::perror("listen");
      return 1;
    }
    const int port = ntohs(address.sin_port);
    // The code carries the identity's fingerprint and pin, which the viewer later pins and sends
    // back in its hello.
    const std::string code = hv::connectionCode(hv::makeInvitation(
        {"127.0.0.1", port, identity.fingerprint, identity.pin, hv::localAddress(), ""}));
    std::printf("Host listening on 127.0.0.1:%d\nConnection code: %s\n", port, code.c_str());

    // The host: answers "hello" with a welcome and every other request with its kind.
    std::thread host([&] {
      // Exactly two connections are served: the pinned viewer and then the impostor. The
      // impostor's failed handshake lands in the catch below, and then the loop ends so that
      // host.join can return.
      for (int served = 0; served < 2; ++served) {
        try {
          auto raw = std::make_shared<hv::TcpRaw>(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
          auto wire = hv::Wire::create(std::make_shared<hv::Tls>(raw, &identity, ""));
          // Each reply echoes the request's Id as Reply. A hello gets "welcome" only when its Text
          // equals the pin, and every other kind gets a reply with no Kind.
          wire->onPacket = [&, w = wire.get()](const nlohmann::json& packet) {
            nlohmann::json reply = {{"Reply", packet.value("Id", "")}};
            if (packet.value("Kind", "") == "hello")
              reply["Kind"] = packet.value("Text", "") == identity.pin ? "welcome" : "error";
            w->send(reply);
          };
          // The host waits here until the connection closes, and only then joins the reader and
          // accepts the next client.
          std::promise<void> ended;
          wire->onClosed = [&] { ended.set_value(); };
          wire->start();
          ended.get_future().wait();
          wire->joinReader();
        } catch (const std::exception& failure) {
          std::printf("Host refused a connection: %s\n", failure.what());
        }
      }
    });

    const auto invitation = hv::parseCode(code);
    auto tls = std::make_shared<hv::Tls>(hv::connectTcp(invitation["Host"], invitation["Port"], 2500), nullptr,
                                         invitation["Fingerprint"]);
    std::printf("Viewer: %s, %s, certificate pinned\n", tls->protocolVersion().c_str(), tls->ciphersuite().c_str());
    auto viewer = hv::Wire::create(tls);
    viewer->start();
    // The pin taken from the code is sent back, so the host answers "welcome".
    const auto welcome = viewer->request({{"Kind", "hello"}, {"Text", invitation["Pin"]}});
    std::printf("Viewer: host answered \"%s\"\n", welcome.value("Kind", "").c_str());
    const auto start = std::chrono::steady_clock::now();
    constexpr int kRequests = 1000;
    for (int i = 0; i < kRequests; ++i) viewer->request({{"Kind", "ping"}});
    // The total time in microseconds is divided by the request count. For example, 250000 us over
    // 1000 requests prints 250.0.
    const double micros =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / kRequests;
    std::printf("Viewer: %d requests, %.1f us per round trip\n", kRequests, micros);
    // Closing fires the host's onClosed, which frees it to accept the second connection.
    viewer->close();
    viewer->joinReader();

    try {
      // A fingerprint of 64 'A' characters cannot match the host's certificate, so building this
      // Tls is expected to throw.
      hv::Tls impostor(hv::connectTcp("127.0.0.1", port, 2500), nullptr, std::string(64, 'A'));
    } catch (const std::exception& failure) {
      std::printf("Viewer with another fingerprint: %s\n", failure.what());
    }
    host.join();
    ::close(listener);
    return 0;
  } catch (const std::exception& failure) {
    // Any failure on the viewer side, such as a refused connect, is printed and ends the program
    // with status 1.
    std::printf("%s\n", failure.what());
    return 1;
  }
}
