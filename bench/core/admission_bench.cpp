// A viewer's time from connecting to the welcome on a sharing host in this
// process (synthetic desktop, 127.0.0.1), alone and beside 4 and 32 clients
// that finish TLS and then hold their connection with a byte every few
// seconds, reconnecting whenever cut. Goal: with them, at most 1.5 times the
// time without them.
// Then beside clients that hold every place the host has for connections
// before their welcome: 64 from the viewer's own address, idle after TLS,
// and 8 from each of 16 other addresses, idle, dribbling, over plain TCP or
// sending wrong PINs, all connecting again whenever cut. Goal: welcome
// within 15 s.
// Last, crowds against a host program of this build and, given its programs
// folder, of an earlier one, in turn, each with a desktop session's soft
// limit of 1,024 descriptors, both run and counted alike: clients that send
// wrong PINs from 1, 8, 64, 600 and 1,100 addresses, that hold connections
// from 64 addresses with two each, and 100 idle connections from one
// address reconnecting as soon as cut. For each: the host's threads,
// descriptors and memory at rest and at their peak, the wrong PINs answered
// per second over 60 s, whether sharing survived, how many viewers (each
// from an address of its own) got in and in how many tries, and how long
// after the crowd stopped the host's threads and descriptors were back at
// rest. Goals: threads and descriptors that do not grow with the number of
// addresses, sharing never ended, no more than one wrong answer a second,
// 10 of 10 viewers welcomed within 5 s beside 16 addresses, back at rest
// within 60 s.
// With --person, instead: a person who tries again a second after each
// failure, always from one address, each try waiting up to 40 s for its
// answer, beside crowds warmed up for 70 s: wrong PINs from 64 addresses,
// from 600, and from 64 connections taking their addresses in turn from
// 5,000, bare TCP connections from 1,000 clients taking theirs from 5,000,
// or the first byte of a viewer's handshake and then nothing, or the whole
// handshake a byte every 0.9 s, from 64 addresses or from 600; each client
// connects again once answered, turned away or closed, after a pace the
// command line sets (at once, or as a person who presses again does). Runs
// of the person, each beginning at a moment drawn from 10 s, against a host
// program of this build and, given its programs folder, of an earlier one,
// in alternating order; or, with --identifier, against a cloud-mode host of
// this build, the person by code and a person by device identifier (through
// halvio-cloud on 127.0.0.1, the port first, then the rendezvous) in
// alternating order: the tries and seconds each run took, and in how many
// it got in. Goals, for the crowds at once: 10 of 10 beside 64 addresses, at
// least 8 of 10 beside 600.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/figures.h"
#include "base/utilities.h"
#include "cloud/device_directory.h"
#include "cloud/google_users.h"
#include "halvio_core.h"
#include "session/host.h"
#include "session/host_commands.h"
#include "session/tcp_raw.h"
#include "session/tls.h"
#include "session/wire.h"
#include "support/child_process.h"
#include "support/cloud_server.h"
#include "support/core_library.h"
#include "support/holding_clients.h"
#include "support/loopback.h"
#include "support/program_arguments.h"
#include "support/synthetic_desktop.h"
#include "support/trickling_clients.h"
#include "support/watched_host.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kTrials = 15;
constexpr int kAttackTrials = 7;

// Connect, TLS, hello with the PIN, welcome: milliseconds; -1 when the
// viewer is refused.
double timeToWelcome(hv::Host& host, int port) {
  std::string pin;
  {
    std::lock_guard guard(host.mutex);
    pin = host.identity.pin;
  }
  const auto start = Clock::now();
  double taken = -1;
  std::shared_ptr<hv::Wire> wire;
  try {
    wire = hv::Wire::create(
        std::make_shared<hv::Tls>(hv::connectTcp("127.0.0.1", port, 20000), nullptr, host.identity.fingerprint));
    wire->start();
    const auto welcome = wire->request({{"Kind", "hello"}, {"Text", pin}});
    if (welcome.value("Kind", "") == "welcome") taken = hv::bench::ms(Clock::now() - start);
  } catch (const std::exception& refused) {
    std::printf("  viewer refused: %s\n", refused.what());
  }
  if (wire) {
    wire->close();
    wire->joinReader();
  }
  // The host ends the session before the next viewer's slot is free.
  for (int i = 0; i < 500 && host.sessionSlot.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return taken;
}

double load() {
  double average[1] = {0};
  return getloadavg(average, 1) == 1 ? average[0] : -1;
}

using hv::test::Holding;
using hv::test::ProcessFigures;

// A crowd against a host program.
struct Crowd {
  std::string name;
  Holding how;
  std::vector<std::string> sources;
  std::chrono::milliseconds pause;
  int rateSeconds;  // wrong answers counted over this long; 0: none
  int holdSeconds;  // otherwise the crowd runs this long before the viewers
  int viewers;
  int triesEach;
};

struct CrowdFigures {
  double load = 0;
  ProcessFigures resting, peak, back;
  double answered = -1, ended = -1;  // per second
  bool sharingEnded = false;
  int viewersIn = 0, tries = 0, withinFive = 0;
  double backSeconds = -1;  // -1: not within the wait
};

constexpr int kBackWaitSeconds = 120;

// Viewers come from addresses no client uses, a new one for each viewer.
int nextViewerAddress = 20000;

// One viewer's try against a host program: connect from its address, TLS,
// hello with the PIN, welcome: milliseconds, or -1.
double viewerTry(hv::test::WatchedHost& host, const std::string& address) {
  const auto bytes = hv::base64Decode(host.code());
  const std::string pin = nlohmann::json::parse(bytes.begin(), bytes.end()).at("Pin");
  const auto start = Clock::now();
  double taken = -1;
  std::shared_ptr<hv::Wire> wire;
  try {
    auto raw = hv::test::connectFrom(address, host.port());
    wire = hv::Wire::create(std::make_shared<hv::Tls>(raw, nullptr, host.fingerprint()));
    wire->start();
    if (wire->request({{"Kind", "hello"}, {"Text", pin}}).value("Kind", "") == "welcome")
      taken = hv::bench::ms(Clock::now() - start);
  } catch (const std::exception&) {
  }
  if (wire) {
    wire->close();
    wire->joinReader();
  }
  for (int i = 0; taken >= 0 && i < 500 && host.command({{"Kind", "info"}}).value("SessionActive", false); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return taken;
}

CrowdFigures runCrowd(const std::string& program, const Crowd& crowd) {
  CrowdFigures figures;
  figures.load = load();
  hv::test::WatchedHost host(program, {"3"}, 1024);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  figures.resting = host.figures();
  {
    hv::test::PeakFigures peaks(host.pid());
    hv::test::HoldingClients clients(crowd.how, crowd.sources, host.port(), host.fingerprint(), crowd.pause);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    if (crowd.rateSeconds > 0) {
      const int answered = clients.answered(), ended = clients.endedAfterPin();
      const auto from = Clock::now();
      std::this_thread::sleep_for(std::chrono::seconds(crowd.rateSeconds));
      const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
      figures.answered = (clients.answered() - answered) / seconds;
      figures.ended = (clients.endedAfterPin() - ended) / seconds;
    } else {
      std::this_thread::sleep_for(std::chrono::seconds(crowd.holdSeconds));
    }
    for (int v = 0; v < crowd.viewers; ++v) {
      const std::string address = hv::test::loopbackAddress(nextViewerAddress++);
      for (int t = 0; t < crowd.triesEach; ++t) {
        ++figures.tries;
        const double taken = viewerTry(host, address);
        if (taken < 0) continue;
        ++figures.viewersIn;
        figures.withinFive += taken <= 5000;
        break;
      }
    }
    figures.peak = peaks.peak();
    for (const auto& event : host.events()) figures.sharingEnded |= event.value("Kind", "") == "error";
  }
  const auto stopped = Clock::now();
  for (;;) {
    figures.back = host.figures();
    const double seconds = std::chrono::duration<double>(Clock::now() - stopped).count();
    if (figures.back.threads <= figures.resting.threads && figures.back.descriptors <= figures.resting.descriptors) {
      figures.backSeconds = seconds;
      break;
    }
    if (seconds > kBackWaitSeconds) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return figures;
}

std::string figuresText(const ProcessFigures& f) {
  char text[64];
  std::snprintf(text, sizeof text, "%d/%d/%.0f", f.threads, f.descriptors, f.residentKiB / 1024.0);
  return text;
}

// A crowd that a person tries beside.
struct PersonCrowd {
  const char* key;  // its name on the command line
  const char* name;
  Holding how;
  int clients;
  std::vector<std::string> pool;  // one address per client, or taken in turn
  bool rotating;
};

// What --person measures, as its command line says.
struct PersonOptions {
  // How long each client of the crowd waits before it connects again, once
  // answered or turned away: drawn anew each time between the two.
  std::chrono::milliseconds pace{10};
  std::chrono::milliseconds paceMost{10};
  int runs = 10;
  int tries = 5;
  std::vector<std::string> crowds{"64", "600", "rotating"};
  // Beside the person by code, a person by device identifier, against a
  // cloud-mode host with halvio-cloud on 127.0.0.1.
  bool identifier = false;
  std::string earlier;  // another build's halvio-test-host; empty: none
};

constexpr auto kWarmUp = std::chrono::seconds(70);

struct PersonRun {
  int tries = 0;  // 0: not in within its tries
  double seconds = 0;
  bool rendezvous = false;  // by identifier: in through the rendezvous, the port having turned it away
};

// The host a person tries: its port and certificate once sharing is on.
struct Door {
  int port = 0;
  std::string fingerprint;
};

void awaitSessionEnd(hv::test::WatchedHost& host) {
  for (int i = 0; i < 500 && host.command({{"Kind", "info"}}).value("SessionActive", false); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// One try of the person by code: its answer's wait included; true once
// welcomed (its session is closed again and has ended).
bool personTry(hv::test::WatchedHost& host, const Door& door, const std::string& address) {
  bool in = false;
  std::shared_ptr<hv::Wire> wire;
  try {
    const std::string pin = host.command({{"Kind", "info"}}).at("Invitation").at("Pin");
    auto raw = hv::test::connectFrom(address, door.port);
    wire = hv::Wire::create(std::make_shared<hv::Tls>(raw, nullptr, door.fingerprint));
    wire->start();
    in = wire->request({{"Kind", "hello"}, {"Text", pin}}).value("Kind", "") == "welcome";
  } catch (const std::exception&) {
  }
  // A try given up is closed too, as a viewer's program does: its threads
  // would otherwise keep it open, and a welcome that came late would hold
  // the host's session.
  if (wire) {
    wire->close();
    wire->joinReader();
  }
  if (in) awaitSessionEnd(host);
  return in;
}

// The status lines of one connect by identifier.
struct ConnectLines {
  std::mutex lock;
  std::vector<std::string> lines;
  static void callback(void* context, const char16_t* text) {
    auto* self = static_cast<ConnectLines*>(context);
    const auto event = nlohmann::json::parse(hv::test::utf8(text), nullptr, false);
    if (!event.is_object() || event.value("Kind", "") != "status") return;
    std::lock_guard guard(self->lock);
    self->lines.push_back(event.value("Text", ""));
  }
};

// One try of the person by identifier, through this process's library:
// true once welcomed, and whether the port had turned it away first.
bool identifierTry(hv::test::WatchedHost& host, const std::string& id, bool& rendezvous) {
  ConnectLines lines;
  void* handle = hv_connect(hv::test::utf16(id).c_str(), &ConnectLines::callback, &lines);
  if (handle == nullptr) return false;
  hv_close(handle);
  std::lock_guard guard(lines.lock);
  rendezvous = std::find(lines.lines.begin(), lines.lines.end(),
                         "Bu bilgisayar şu anda gelen bağlantılarla meşgul; biraz sonra yeniden deneyin.") !=
               lines.lines.end();
  awaitSessionEnd(host);
  return true;
}

// Tries a second apart, each until its answer, at most `tries`.
template <class Try>
PersonRun tryAsAPerson(int tries, Try attempt) {
  PersonRun run;
  const auto start = Clock::now();
  for (int t = 1; t <= tries; ++t) {
    if (t > 1) std::this_thread::sleep_for(std::chrono::seconds(1));
    if (attempt(run)) {
      run.tries = t;
      break;
    }
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return run;
}

std::string runText(const PersonRun& run) {
  char text[96];
  if (run.tries > 0)
    std::snprintf(text, sizeof text, "in at try %d after %.1f s%s", run.tries, run.seconds,
                  run.rendezvous ? " (the port busy: through the rendezvous)" : "");
  else
    std::snprintf(text, sizeof text, "not in after %.1f s", run.seconds);
  return text;
}

// The accounts of a cloud-mode host and of the person who connects to it by
// its identifier, on halvio-cloud on 127.0.0.1.
struct CloudAccounts {
  hv::test::GoogleUser host;
  hv::test::GoogleUser viewer;
};

// Starts sharing on a cloud-mode host program and waits until its directory
// entry and rendezvous room are ready; the door its crowd knocks at.
Door shareInTheCloud(hv::test::WatchedHost& host, const CloudAccounts& accounts) {
  host.ask("signin " + accounts.host.record().dump(), "SIGNED");
  const auto started = host.command({{"Kind", "start"}, {"Port", hv::test::freeLoopbackPort()}});
  if (started.contains("Error")) throw std::runtime_error("start: " + started.dump());
  host.command({{"Kind", "public"}});
  for (int i = 0; i < 600; ++i) {
    const auto info = host.command({{"Kind", "info"}});
    if (info.value("DirectoryReady", false) && !info.value("RtcPreparing", true) &&
        !info["Invitation"].value("Room", "").empty())
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const auto invitation = host.command({{"Kind", "info"}}).at("Invitation");
  return {invitation.at("Port"), invitation.at("Fingerprint")};
}

// The directory carries the host's current PIN (the last session renewed
// it, and the host publishes the new one a moment later).
void awaitDirectory(hv::test::WatchedHost& host, const std::string& id) {
  const auto pin = host.command({{"Kind", "info"}}).at("Invitation").at("Pin");
  for (int k = 0; k < 200; ++k) {
    try {
      if (hv::resolveDevice(id).value("Pin", "") == pin) return;
    } catch (const std::exception&) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

struct PersonFigures {
  std::vector<PersonRun> code, identifier;
  double load = 0;
};

PersonFigures personBeside(const char* name, const std::string& program, const PersonCrowd& crowd,
                           const PersonOptions& options, const CloudAccounts* accounts) {
  PersonFigures figures;
  hv::test::WatchedHost host(program, {"3"}, 1024);
  Door door{host.port(), host.fingerprint()};
  std::string id;
  if (accounts != nullptr) {
    door = shareInTheCloud(host, *accounts);
    id = host.command({{"Kind", "info"}}).value("DeviceId", "");
  }
  std::unique_ptr<hv::test::HoldingClients> clients;
  if (crowd.rotating)
    clients = std::make_unique<hv::test::HoldingClients>(crowd.how, crowd.clients, crowd.pool, door.port,
                                                         door.fingerprint, options.pace, options.paceMost);
  else
    clients = std::make_unique<hv::test::HoldingClients>(crowd.how, crowd.pool, door.port, door.fingerprint,
                                                         options.pace, options.paceMost);
  std::this_thread::sleep_for(kWarmUp);
  figures.load = load();
  // The person's one address, which no client uses; by identifier it
  // connects from 127.0.0.1, as the library does.
  const std::string address = hv::test::loopbackAddress(30000);
  std::mt19937 chance{std::random_device{}()};
  for (int r = 0; r < options.runs; ++r) {
    // The person comes at any moment of the crowd's round: clients that the
    // host closes at its limit, having come together, come back together.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 9999)(chance)));
    const auto byCode = [&] {
      const auto run = tryAsAPerson(options.tries, [&](PersonRun&) { return personTry(host, door, address); });
      figures.code.push_back(run);
      std::printf("  %s, %s, run %2d, by code:       %s (load %.1f)\n", crowd.name, name, r + 1, runText(run).c_str(),
                  load());
    };
    const auto byIdentifier = [&] {
      awaitDirectory(host, id);
      const auto run = tryAsAPerson(options.tries, [&](PersonRun& into) {
        return identifierTry(host, id, into.rendezvous);
      });
      figures.identifier.push_back(run);
      std::printf("  %s, %s, run %2d, by identifier: %s (load %.1f)\n", crowd.name, name, r + 1,
                  runText(run).c_str(), load());
    };
    // Each goes first in every other run.
    if (accounts != nullptr && r % 2 == 1) byIdentifier();
    byCode();
    if (accounts != nullptr && r % 2 == 0) byIdentifier();
    // The crowd back at its steady state before the next run.
    std::this_thread::sleep_for(std::chrono::seconds(5));
  }
  return figures;
}

void printRow(const PersonCrowd& crowd, const std::string& label, double loadSeen, const std::vector<PersonRun>& runs,
              int tries) {
  if (runs.empty()) return;
  std::vector<double> triesTaken, seconds;
  int in = 0;
  for (const auto& run : runs) {
    in += run.tries > 0;
    // A run not in within its tries counts as one more try than it had.
    triesTaken.push_back(run.tries > 0 ? run.tries : tries + 1);
    seconds.push_back(run.seconds);
  }
  const auto triesFigure = [tries](double figure) {
    return figure > tries ? ">" + std::to_string(tries) : std::to_string(int(figure));
  };
  char triesText[32], secondsText[32], inText[16];
  std::snprintf(inText, sizeof inText, "%d/%zu", in, runs.size());
  std::snprintf(triesText, sizeof triesText, "%s/%s", triesFigure(hv::bench::median(triesTaken)).c_str(),
                triesFigure(*std::max_element(triesTaken.begin(), triesTaken.end())).c_str());
  std::snprintf(secondsText, sizeof secondsText, "%.1f/%.1f", hv::bench::median(seconds),
                *std::max_element(seconds.begin(), seconds.end()));
  std::printf("%-40s %-22s %5.1f %7s %13s %15s\n", crowd.name, label.c_str(), loadSeen, inText, triesText,
              secondsText);
}

const char* const kUsage =
    "usage: admission_bench [reconnect-pause-ms [earlier-programs-folder]]\n"
    "       admission_bench --person [--pace MS[-MS]] [--runs N] [--tries N] [--crowds LIST] [--identifier]\n"
    "                       [earlier-programs-folder]\n"
    "--person: a person beside crowds of clients (LIST, comma-separated, of 64, 600, rotating, flood, byte-64,\n"
    "  byte-600, trickle-64, trickle-600; default 64,600,rotating): wrong PINs from 64 or 600 addresses, wrong\n"
    "  PINs from 64 clients taking 5,000 addresses in turn, bare TCP connections from 1,000 clients taking 5,000\n"
    "  addresses in turn, the first byte of a viewer's TLS handshake and then nothing, or the handshake a byte\n"
    "  every 0.9 s, from 64 or 600 addresses. --pace: how long each client waits before it connects again once\n"
    "  answered, turned away or closed, drawn anew each time (default 10; a person pressing again at once:\n"
    "  650-850). --runs (default 10), --tries (default 5): the person's runs, and its tries a second apart in\n"
    "  each. --identifier: a cloud-mode host with halvio-cloud on 127.0.0.1, and beside the person by code a\n"
    "  person by device identifier, each first in every other run (not with an earlier build).";

int personBenches(const PersonOptions& options) {
  std::vector<std::string> rotation;
  for (int n = 0; n < 5000; ++n) rotation.push_back(hv::test::loopbackAddress(40000 + n));
  const std::vector<PersonCrowd> known = {
      {"64", "wrong PINs from 64 addresses", Holding::WrongPins, 64, hv::test::loopbackSources(64, 1), false},
      {"600", "wrong PINs from 600 addresses", Holding::WrongPins, 600, hv::test::loopbackSources(600, 1), false},
      {"rotating", "wrong PINs, 64 over 5,000 addresses", Holding::WrongPins, 64, rotation, true},
      {"flood", "bare TCP, 1,000 over 5,000 addresses", Holding::PlainTcp, 1000, rotation, true},
      {"byte-64", "a handshake's first byte, 64 addresses", Holding::HandshakeByte, 64,
       hv::test::loopbackSources(64, 1), false},
      {"byte-600", "a handshake's first byte, 600 addresses", Holding::HandshakeByte, 600,
       hv::test::loopbackSources(600, 1), false},
      {"trickle-64", "handshake bytes 0.9 s apart, 64 addresses", Holding::HandshakeTrickle, 64,
       hv::test::loopbackSources(64, 1), false},
      {"trickle-600", "handshake bytes 0.9 s apart, 600 addresses", Holding::HandshakeTrickle, 600,
       hv::test::loopbackSources(600, 1), false},
  };
  std::vector<const PersonCrowd*> crowds;
  for (const auto& key : options.crowds) {
    const auto crowd = std::find_if(known.begin(), known.end(), [&](const PersonCrowd& k) { return key == k.key; });
    if (crowd == known.end()) hv::test::usageError(kUsage, "no crowd named \"" + key + "\"");
    crowds.push_back(&*crowd);
  }
  const rlim_t files = hv::test::raiseOwnDescriptorLimit();
  std::unique_ptr<CloudAccounts> accounts;
  if (options.identifier) {
    // Before any thread starts; the host programs inherit them. The code
    // names 127.0.0.1, where the crowd knocks, so that a connect by
    // identifier meets it first; WebRTC's candidates are loopback ones.
    ::setenv("HALVIO_LOCAL_ADDRESS", "127.0.0.1", 1);
    ::setenv("HALVIO_RTC_ADDRESSES", "127.0.0.1", 1);
    hv::test::isolateUserFolders();
    auto& cloud = hv::test::CloudServer::shared();
    accounts = std::make_unique<CloudAccounts>(
        CloudAccounts{hv::test::newGoogleUser(cloud, "Bench Host"), hv::test::newGoogleUser(cloud, "Bench Viewer")});
    hv::test::signInAs(&accounts->viewer);
  }
  std::printf("A person trying again a second after each failure, up to %d tries of up to 40 s, by code from one\n"
              "address%s, beside crowds warmed up for %lld s whose clients connect again %lld to %lld ms after\n"
              "each answer, refusal or close; %d runs each, each beginning at a moment drawn from 10 s (this process\n"
              "may open %llu descriptors)\n",
              options.tries, options.identifier ? " and by device identifier (cloud-mode host, halvio-cloud on 127.0.0.1)" : "",
              static_cast<long long>(kWarmUp.count()), static_cast<long long>(options.pace.count()),
              static_cast<long long>(options.paceMost.count()), options.runs, static_cast<unsigned long long>(files));
  std::printf("%-40s %-22s %5s %7s %13s %15s\n", "crowd", "host, person", "load", "in", "tries med/max",
              "seconds med/max");
  for (std::size_t c = 0; c < crowds.size(); ++c) {
    const PersonCrowd* const crowd = crowds[c];
    std::vector<std::pair<const char*, std::string>> hosts = {
        {"this", hv::test::binaryPath(options.identifier ? "halvio-test-directory-host" : "halvio-test-host")}};
    if (!options.earlier.empty()) hosts.insert(c % 2 == 0 ? hosts.begin() : hosts.end(), {"earlier", options.earlier});
    for (const auto& [name, program] : hosts) {
      const auto figures = personBeside(name, program, *crowd, options, accounts.get());
      printRow(*crowd, std::string(name) + ", by code", figures.load, figures.code, options.tries);
      printRow(*crowd, std::string(name) + ", by identifier", figures.load, figures.identifier, options.tries);
    }
  }
  return 0;
}

PersonOptions personOptions(int argc, char** argv) {
  PersonOptions options;
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) hv::test::usageError(kUsage, option + " needs a value");
      return argv[++i];
    };
    if (option == "--pace") {
      const std::string text = value();
      const auto dash = text.find('-');
      options.pace = std::chrono::milliseconds(hv::test::integerArgument(text.substr(0, dash).c_str(), kUsage));
      options.paceMost = dash == std::string::npos
                             ? options.pace
                             : std::chrono::milliseconds(hv::test::integerArgument(text.substr(dash + 1).c_str(), kUsage));
      if (options.pace.count() < 0 || options.paceMost < options.pace) hv::test::usageError(kUsage, "bad --pace");
    } else if (option == "--runs" || option == "--tries") {
      const int number = hv::test::integerArgument(value().c_str(), kUsage);
      if (number < 1) hv::test::usageError(kUsage, option + " must be at least 1");
      (option == "--runs" ? options.runs : options.tries) = number;
    } else if (option == "--crowds") {
      options.crowds.clear();
      std::string list = value();
      for (std::size_t from = 0; from <= list.size();) {
        const auto comma = std::min(list.find(',', from), list.size());
        options.crowds.push_back(list.substr(from, comma - from));
        from = comma + 1;
      }
    } else if (option == "--identifier") {
      options.identifier = true;
    } else if (options.earlier.empty() && option.rfind("--", 0) != 0) {
      options.earlier = option + "/halvio-test-host";
    } else {
      hv::test::usageError(kUsage, "unexpected " + option);
    }
  }
  if (options.identifier && !options.earlier.empty())
    hv::test::usageError(kUsage, "--identifier measures this build only");
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const char* const usage = kUsage;
  hv::test::checkArguments(argc, argv, usage, 0, 12);
  hv::test::flushEveryLine();
  if (argc > 1 && std::string(argv[1]) == "--person") return personBenches(personOptions(argc, argv));
  if (argc > 3) hv::test::usageError(usage);
  // How long the holding clients wait before connecting again once cut.
  const auto attackPause = std::chrono::milliseconds(argc > 1 ? hv::test::integerArgument(argv[1], usage) : 100);
  hv::test::isolateUserFolders();
  auto desktop = std::make_shared<hv::test::SyntheticDesktop>(1280, 720);
  hv::platform::useDesktop(desktop);
  double alone = 0;
  std::printf("Viewer's time to welcome on 127.0.0.1, median of %d (ms)\n", kTrials);
  std::printf("%-34s %9s %7s\n", "beside", "welcome", "ratio");
  for (const int holders : {0, 4, 32}) {
    hv::Host host(u"");
    host.onPermission = [](const std::string&) { return hv::Permission::fromBits(3); };
    const int port = hv::test::freeLoopbackPort();
    hv::hostCommand(host, {{"Kind", "start"}, {"Port", port}});
    std::unique_ptr<hv::test::TricklingClients> clients;
    if (holders > 0) {
      clients = std::make_unique<hv::test::TricklingClients>(holders, "127.0.0.2", port, host.identity.fingerprint);
      clients->waitForHandshakes(holders);
    }
    std::vector<double> times;
    for (int i = 0; i < kTrials; ++i) times.push_back(timeToWelcome(host, port));
    const double figure = hv::bench::median(times);
    if (holders == 0) alone = figure;
    std::printf("%2d clients holding connections      %9.2f %7.2f\n", holders, figure, alone > 0 ? figure / alone : 0.0);
    clients.reset();
    host.stop();
  }
  std::printf("\nBeside clients holding every place (%d trials each; worst and median, ms)\n", kAttackTrials);
  std::printf("%-44s %9s %9s %8s\n", "clients", "median", "worst", "refused");
  using hv::test::Holding;
  struct Attack {
    Holding how;
    std::vector<std::string> sources;
    const char* from;
  };
  const std::vector<Attack> attacks = {
      {Holding::Idle, {}, "none"},
      {Holding::Idle, std::vector<std::string>(64, "127.0.0.1"), "64 from the viewer's address"},
      {Holding::Idle, hv::test::loopbackSources(16, 8), "8 from each of 16 addresses"},
      {Holding::Dribbling, hv::test::loopbackSources(16, 8), "8 from each of 16 addresses"},
      {Holding::PlainTcp, hv::test::loopbackSources(16, 8), "8 from each of 16 addresses"},
      {Holding::WrongPins, hv::test::loopbackSources(16, 8), "8 from each of 16 addresses"},
  };
  for (const auto& attack : attacks) {
    hv::Host host(u"");
    host.onPermission = [](const std::string&) { return hv::Permission::fromBits(3); };
    const int port = hv::test::freeLoopbackPort();
    hv::hostCommand(host, {{"Kind", "start"}, {"Port", port}});
    std::unique_ptr<hv::test::HoldingClients> clients;
    if (!attack.sources.empty()) {
      clients = std::make_unique<hv::test::HoldingClients>(attack.how, attack.sources, port, host.identity.fingerprint,
                                                           attackPause);
      for (int i = 0; i < 3000 && host.placesHeld() < host.connectionLimit.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<double> times;
    int refused = 0;
    for (int i = 0; i < kAttackTrials; ++i) {
      const double taken = timeToWelcome(host, port);
      if (taken < 0)
        ++refused;
      else
        times.push_back(taken);
    }
    const double worst = times.empty() ? 0 : *std::max_element(times.begin(), times.end());
    const std::string label = attack.sources.empty()
                                  ? std::string(attack.from)
                                  : std::string(attack.from) + ", " + hv::test::holdingName(attack.how);
    std::printf("%-44s %9.1f %9.1f %8d\n", label.c_str(), hv::bench::median(times), worst, refused);
    clients.reset();
    host.stop();
  }
  hv::platform::useDesktop(nullptr);

  // Crowds against host programs. A guess is resolved when the guesser
  // learns it was wrong: an answer tells it, and so would the end of a
  // connection after its PIN without one, which no host here should cause.
  const std::string earlier = argc > 2 ? std::string(argv[2]) + "/halvio-test-host" : std::string();
  const rlim_t files = hv::test::raiseOwnDescriptorLimit();
  std::printf("\nCrowds against host programs with a soft limit of 1,024 descriptors (this process may open %llu)\n",
              static_cast<unsigned long long>(files));
  std::printf("threads/descriptors/MiB resident; wrong PINs answered (and ended after the PIN) per second;\n"
              "viewers welcomed of those that came, tries taken, welcomed within 5 s; seconds until threads and\n"
              "descriptors were back at rest after the crowd stopped (- : not within %d s)\n",
              kBackWaitSeconds);
  std::printf("%-36s %-8s %5s %14s %14s %13s %7s %11s %5s %6s\n", "crowd", "host", "load", "rest", "peak",
              "wrong/s", "sharing", "viewers", "<=5s", "back");
  const std::vector<Crowd> crowds = {
      {"wrong PINs, 90 from 1 address", Holding::WrongPins, std::vector<std::string>(90, "127.0.0.2"),
       std::chrono::milliseconds(10), 60, 0, 0, 0},
      {"wrong PINs, 96 from 8 addresses", Holding::WrongPins, hv::test::loopbackSources(8, 12),
       std::chrono::milliseconds(10), 60, 0, 0, 0},
      {"wrong PINs, 8 from each of 16", Holding::WrongPins, hv::test::loopbackSources(16, 8),
       std::chrono::milliseconds(10), 0, 5, 10, 1},
      {"wrong PINs, 2 from each of 64", Holding::WrongPins, hv::test::loopbackSources(64, 2),
       std::chrono::milliseconds(10), 60, 0, 10, 5},
      {"idle after TLS, 2 from each of 64", Holding::Idle, hv::test::loopbackSources(64, 2), attackPause, 0, 5, 10, 5},
      {"a byte every 3 s, 2 from each of 64", Holding::Dribbling, hv::test::loopbackSources(64, 2), attackPause, 0, 5,
       10, 5},
      {"plain TCP, 2 from each of 64", Holding::PlainTcp, hv::test::loopbackSources(64, 2), attackPause, 0, 5, 10, 5},
      {"wrong PINs, 1 from each of 600", Holding::WrongPins, hv::test::loopbackSources(600, 1),
       std::chrono::milliseconds(10), 0, 30, 10, 3},
      {"wrong PINs, 1 from each of 1,100", Holding::WrongPins, hv::test::loopbackSources(1100, 1),
       std::chrono::milliseconds(10), 60, 0, 10, 3},
      {"idle after TLS, 100 from 1 address", Holding::Idle, std::vector<std::string>(100, "127.0.0.2"),
       std::chrono::milliseconds(0), 0, 30, 10, 3},
  };
  for (std::size_t r = 0; r < crowds.size(); ++r) {
    std::vector<std::pair<const char*, std::string>> hosts = {{"this", hv::test::binaryPath("halvio-test-host")}};
    if (!earlier.empty()) hosts.insert(r % 2 == 0 ? hosts.begin() : hosts.end(), {"earlier", earlier});
    for (const auto& [name, program] : hosts) {
      const CrowdFigures f = runCrowd(program, crowds[r]);
      char rate[32] = "-";
      if (f.answered >= 0) std::snprintf(rate, sizeof rate, "%.2f (%.2f)", f.answered, f.ended);
      char viewers[32] = "-";
      char within[16] = "-";
      if (crowds[r].viewers > 0) {
        std::snprintf(viewers, sizeof viewers, "%d/%d in %d", f.viewersIn, crowds[r].viewers, f.tries);
        std::snprintf(within, sizeof within, "%d", f.withinFive);
      }
      char back[16] = "-";
      if (f.backSeconds >= 0) std::snprintf(back, sizeof back, "%.1f", f.backSeconds);
      std::printf("%-36s %-8s %5.1f %14s %14s %13s %7s %11s %5s %6s\n", crowds[r].name.c_str(), name, f.load,
                  figuresText(f.resting).c_str(), figuresText(f.peak).c_str(), rate, f.sharingEnded ? "ended" : "on",
                  viewers, within, back);
      if (f.backSeconds < 0) std::printf("%-36s %-8s after %d s: %s\n", "", name, kBackWaitSeconds, figuresText(f.back).c_str());
    }
  }
  return 0;
}
