#include "session/host.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <tuple>
#include <vector>

#include "base/thread_entry.h"
#include "base/utilities.h"
#include "cloud/cloud_config.h"
#include "cloud/device_identity.h"
#include "platform/desktop.h"
#include "session/files.h"
#include "session/input_injection.h"
#include "session/session_state.h"
#include "session/tcp_raw.h"
#include "session/tls.h"
#include "session/wire.h"
#include "sound/audio_session.h"

namespace hv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// An address whose count reads at least this much had one such event
// within about that count's half-life.
constexpr double kOfLate = 0.5;
// A person who tries again at once after each refusal connects about once a
// second, twice where the code names two addresses of the host, which keeps
// an address's count of connections (10 s half-life) near 15 or 30; from
// 40 on, an address connects faster than a person tries.
constexpr double kPersonsPace = 40;
// How often a first packet waiting for its turn looks whether its client has gone.
constexpr auto kGoneCheck = 500ms;

// A count in bands of doubling size from floor up (0 below it): the members
// of a crowd, each with about as much, fall in one band, so that none of
// them goes before another by a hair.
int band(double count, double floor) {
  return count < floor ? 0 : 1 + static_cast<int>(std::floor(std::log2(count / floor)));
}

// How many of the places (or places of guesses) the address holds.
std::size_t countFor(const std::map<std::string, std::size_t>& counts, const std::string& address) {
  const auto found = counts.find(address);
  return found == counts.end() ? std::size_t(0) : found->second;
}

const char* const kSharingOpen = "● Yerel / TCP paylaşımı açık · WebRTC hazırlanıyor…";
const char* const kWaiting = "● Paylaşım açık · Bağlantı bekleniyor";
const char* const kAcceptFailed = "Paylaşım durdu: yeni bağlantılar kabul edilemiyor. Paylaşımı yeniden başlatın.";

Permission diagnosticGrant(const std::string&) { return Permission{1, 0, 1, 0}; }

// What a cloud thread's unexpected failure leaves behind: nothing prepared
// or published that the status would still claim.
auto rendezvousFailed(Host& host) {
  return [&host](const std::string& why) {
    writeLog(why);
    host.rtcPreparing.store(false);
  };
}

auto presenceFailed(Host& host) {
  return [&host](const std::string& why) {
    writeLog(why);
    host.directoryReady.store(false);
  };
}

// The allocator's settings for a process that shares its screen, made once
// with the first host. Left to itself, glibc raises its thresholds to the
// largest block freed so far (a whole picture, 8 MiB): each thread pool
// then keeps up to twice that free at the top of its heap, where trimming
// never reaches, and a crowd's connection threads spread such pools over
// eight per processor. So blocks of 4 MiB and more (pictures, the largest
// packets, each made once and kept) are mapped and given back whole, a
// pool gives back what lies free at its top beyond 8 MiB, twice any block
// it serves, so nothing a frame or packet uses is given back and taken
// again, and there is one pool per processor.
void settleAllocator() {
  static std::once_flag settled;
  std::call_once(settled, [] {
    ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 8 << 20);
    ::mallopt(M_ARENA_MAX, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  });
}

}  // namespace

Host::Host(std::u16string shareFolder) : shareRoot(std::move(shareFolder)), deviceId(ensureDeviceId()) {
  settleAllocator();
}

Host::~Host() { stop(); }

void Host::sendStatus(const std::string& text) const {
  if (onStatus) onStatus(text);
}

void Host::start() {
  std::lock_guard control(controlLock);
  if (running.load()) return;
  // Sharing that ended when its accept thread failed left its threads.
  joinSharing();
  // Without a screen there is nothing to share: say so before a viewer is
  // let in and then dropped at the first picture.
  const platform::Rect screen = platform::desktop()->virtualScreen();
  if (screen.width() <= 0 || screen.height() <= 0)
    throw std::runtime_error("Ekran paylaşımı için masaüstü bulunamadı (DISPLAY yok veya açılamıyor).");
  listener = std::make_unique<TcpListener>(listenAddress, port);
  port = listener->port();
  running.store(true);
  // Cleared by the rendezvous thread once its room is ready or it gives up.
  // Without a cloud to reach it gives up at once: the answer to this very
  // start must not say otherwise for the moment the thread takes to do so.
  rtcPreparing.store(cloudMode && cloudConfigured());
  try {
    acceptThread = std::thread(
        [this] { runThreadBody([this] { acceptLoop(); }, [this](const std::string& why) { acceptFailed(why); }); });
    if (cloudMode) {
      rendezvousThread = std::thread([this] { runThreadBody([this] { signalLoop(); }, rendezvousFailed(*this)); });
      presenceThread = std::thread([this] { runThreadBody([this] { publishPresence(); }, presenceFailed(*this)); });
    }
  } catch (const std::system_error& failure) {
    running.store(false);
    if (acceptThread.joinable()) {
      listener->shutDown();
      acceptThread.join();
    }
    if (rendezvousThread.joinable()) rendezvousThread.join();
    rtcPreparing.store(false);
    listener.reset();
    throw std::runtime_error(std::string("thread constructor failed: ") + failure.what());
  }
  sendStatus(kSharingOpen);
}

void Host::stop() {
  std::lock_guard control(controlLock);
  running.store(false);
  joinSharing();
  if (userApproval) onPermission = userApproval;
  releaseInput();
}

void Host::joinSharing() {
  {
    std::lock_guard wake(presenceLock);
  }
  presenceWake.notify_all();
  // Shutting the listener down wakes the blocked accept; it is closed only
  // after the accept thread has let go of it. An accept thread waiting for
  // connections to end sees sharing stopped.
  if (listener) listener->shutDown();
  {
    std::lock_guard wake(connectionsLock);
  }
  connectionEnded.notify_all();
  disconnect();
  if (acceptThread.joinable()) acceptThread.join();
  closeConnections();
  std::thread last;
  {
    std::unique_lock guard(connectionsLock);
    connectionEnded.wait(guard, [this] { return connections.empty(); });
    last = std::move(lastEnded);
  }
  // Each connection's thread joined the one that ended before it.
  if (last.joinable()) last.join();
  {
    std::lock_guard guard(connectionsLock);
    unjoined = 0;
  }
  if (rendezvousThread.joinable()) rendezvousThread.join();
  if (presenceThread.joinable()) presenceThread.join();
  listener.reset();
  rtcPreparing.store(false);
  {
    std::lock_guard guard(mutex);
    rendezvousRoom.clear();
  }
}

void Host::closeConnections() {
  {
    std::lock_guard guard(connectionsLock);
    for (auto& connection : connections) connection.transport->close();
    comparisonFree.notify_all();
  }
  {
    std::lock_guard wake(slotLock);
  }
  slotFreed.notify_all();
  answerDue.notify_all();
}

void Host::acceptFailed(const std::string& why) {
  writeLog(why);
  // A stop under way ends sharing itself, and says nothing.
  if (!running.exchange(false)) return;
  // This thread is the accept thread: no connection comes after these, and
  // the one who joins it next (start, stop) joins the rest as well.
  listener->shutDown();
  {
    std::lock_guard wake(presenceLock);
  }
  presenceWake.notify_all();
  disconnect();
  closeConnections();
  releaseInput();
  // The window still says sharing is on: it shows this and asks again.
  if (onEvent) onEvent({{"Kind", "error"}, {"Text", kAcceptFailed}});
  if (onChanged) onChanged();
}

void Host::disconnect() {
  std::shared_ptr<Wire> wire;
  std::shared_ptr<Raw> raw;
  {
    std::lock_guard guard(mutex);
    wire = sessionWire;
    raw = sessionRaw;
  }
  if (raw) raw->close();
  if (wire) wire->close();
}

nlohmann::json Host::invitation(const std::string& address) {
  std::lock_guard guard(mutex);
  return makeInvitation({address, port, identity.fingerprint, identity.pin, localAddress(), rendezvousRoom});
}

void Host::diagnosticStart() {
  std::lock_guard control(controlLock);
  // Replacing the user's approval of a running, publicly listening host
  // with a fixed grant would let anyone with the code in unasked.
  if (running.load()) throw std::runtime_error("Paylaşım açıkken tanılama paylaşımı başlatılamaz.");
  listenAddress = "127.0.0.1";
  cloudMode = false;
  port = 0;
  onPermission = diagnosticGrant;
}

void Host::startSharing(int requestedPort, std::u16string folder) {
  {
    std::lock_guard control(controlLock);
    // A running listener keeps its port: storing another one would
    // advertise a port nothing listens on.
    if (running.load() && requestedPort != port)
      throw std::runtime_error("Paylaşım zaten açık; bağlantı noktasını değiştirmek için önce paylaşımı durdurun.");
    port = requestedPort;
    std::lock_guard guard(mutex);
    shareRoot = std::move(folder);
  }
  start();
}

void Host::diagnosticDirectory() {
  std::lock_guard control(controlLock);
  if (!running.load() || cloudMode || presenceThread.joinable())
    throw std::runtime_error("Tanılama paylaşımı hazır değil.");
  {
    std::lock_guard guard(mutex);
    hostAddress = "127.0.0.1";
  }
  presenceThread = std::thread([this] { runThreadBody([this] { publishPresence(); }, presenceFailed(*this)); });
}

void Host::acceptLoop() {
  while (running.load()) {
    {
      // Connections cut or refused a moment ago still hold their threads
      // and descriptors: new ones wait in the system's queue until they end.
      std::unique_lock guard(connectionsLock);
      connectionEnded.wait(
          guard, [this] { return !running.load() || connections.size() + unjoined < held + endingLimit; });
    }
    auto transport = listener->accept();
    if (!transport) break;  // the listener was shut down by stop
    const std::string address = transport->peerAddress();
    {
      std::lock_guard guard(connectionsLock);
      const auto now = Clock::now();
      // What its address had done before this connection came.
      const int wrongPinBand = band(wrongPins.count(address, now), kOfLate);
      const int paceBand = band(arrivals.count(address, now), kPersonsPace);
      arrivals.add(address, now);
      // The update lock keeps every viewer out, unasked.
      if (updateLockHeld.load()) {
        transport->close();
        continue;
      }
      bool amongOwn = false;
      if (held >= connectionLimit) {
        HostConnection* room = roomFor(address, newcomerStanding(address, wrongPinBand, paceBand), amongOwn);
        if (room == nullptr) {
          transport->close();
          continue;
        }
        // Closed before its thread is woken, so that nothing more reaches
        // its client.
        room->transport->close();
        room->cut.store(true);
        dropPlace(*room);
      }
      if (!startConnection(transport, address, wrongPinBand, paceBand))
        transport->close();
      else
        connections.back().madeRoom = amongOwn;
    }
  }
}

bool Host::startConnection(std::shared_ptr<TcpRaw> transport, const std::string& address, int wrongPinBand,
                           int paceBand) {
  const auto connection = connections.emplace(connections.end());
  connection->transport = std::move(transport);
  connection->address = address;
  connection->wrongPinBand = wrongPinBand;
  connection->paceBand = paceBand;
  connection->acceptedAt = Clock::now();
  ++held;
  ++heldFrom[address];
  try {
    connection->thread = std::thread([this, connection] {
      runThreadBody([&] { serve(connection->transport, "TCP bağlantısı", false, &*connection); });
      endConnection(connection);
    });
  } catch (const std::system_error&) {
    dropPlace(*connection);
    connections.erase(connection);
    return false;
  }
  return true;
}

void Host::handshakeEnded(HostConnection& connection) {
  std::lock_guard guard(connectionsLock);
  connection.handshakeEnded = Clock::now();
}

void Host::countWrongPin(const HostConnection& connection) {
  std::lock_guard guard(connectionsLock);
  wrongPins.add(connection.address, Clock::now());
}

void Host::endConnection(std::list<HostConnection>::iterator connection) {
  std::thread previous;
  std::shared_ptr<TcpRaw> transport;
  bool last = false;
  {
    std::lock_guard guard(connectionsLock);
    dropPlace(*connection);
    dropGuess(*connection);
    transport = std::move(connection->transport);
    previous = std::move(lastEnded);
    lastEnded = std::move(connection->thread);
    connections.erase(connection);
    ++unjoined;
    last = connections.empty();
    connectionEnded.notify_all();
  }
  // The last reference: the descriptor is released now, not at the next
  // accept, which may be long in coming.
  transport.reset();
  // It has ended or is about to; so, one after the other, are those before it.
  if (previous.joinable()) {
    previous.join();
    std::lock_guard guard(connectionsLock);
    --unjoined;
    connectionEnded.notify_all();
  }
  // Once none is left, the free memory of the allocator's pools that a
  // crowd's connections used goes back to the system, as much as it lets
  // go of: each thread pool keeps the free top of its heap, up to the
  // limit settleAllocator gives it.
  if (last) ::malloc_trim(0);
}

std::size_t Host::placesHeld() {
  std::lock_guard guard(connectionsLock);
  return held;
}

std::size_t Host::guessesHeld() {
  std::lock_guard guard(connectionsLock);
  return guesses;
}

std::size_t Host::turnsAwaited() {
  std::lock_guard guard(connectionsLock);
  return std::size_t(std::count_if(connections.begin(), connections.end(), [](const HostConnection& c) {
    return c.placed && c.greeted && !c.guessing;
  }));
}

std::size_t Host::connectionsAlive() {
  std::lock_guard guard(connectionsLock);
  return connections.size();
}

std::uint64_t Host::wrongPinsSoFar() {
  std::lock_guard guard(slotLock);
  return wrongPinsCompared;
}

void Host::dropPlace(HostConnection& connection) {
  if (!connection.placed) return;
  connection.placed = false;
  --held;
  if (--heldFrom[connection.address] == 0) heldFrom.erase(connection.address);
  // A first packet waiting for its turn may go before those left, or its
  // place counts no more for the others' turns.
  if (connection.greeted) comparisonFree.notify_all();
}

void Host::dropGuess(HostConnection& connection) {
  if (!connection.guessing) return;
  connection.guessing = false;
  --guesses;
  if (--guessesFrom[connection.address] == 0) guessesFrom.erase(connection.address);
  comparisonFree.notify_all();
}

Standing Host::standingOf(const HostConnection& connection) const {
  return {countFor(guessesFrom, connection.address), countFor(heldFrom, connection.address), connection.wrongPinBand,
          connection.paceBand};
}

Standing Host::newcomerStanding(const std::string& address, int wrongPinBand, int paceBand) const {
  // Counted with its own place: an address that would hold as many as
  // another stands level with it, so that two addresses do not take a
  // place from each other in turn.
  return {countFor(guessesFrom, address), countFor(heldFrom, address) + 1, wrongPinBand, paceBand};
}

bool Host::silent(const HostConnection& connection, Clock::time_point now) const {
  if (connection.greeted) return false;
  const auto limit = silentLimit.load();
  if (connection.handshakeEnded == Clock::time_point()) {
    // A handshake under way counts only its waits for the client: on a
    // loaded machine a viewer's takes seconds of the host's own.
    const auto& wait = connection.handshakeWait;
    if (wait.waited(now) < limit) return false;
    // The wait under way is over once the client's bytes have come, read or
    // not: a busy host may not have woken to them yet.
    return wait.waited(now, false) >= limit || !connection.transport->unreadWaiting();
  }
  return now - connection.handshakeEnded >= limit;
}

HostConnection* Host::roomFor(const std::string& address, const Standing& newcomer, bool& amongOwn) {
  const auto heldBy = heldFrom.find(address);
  // An address that holds every place makes room among its own, and each of
  // its own cut so, coming back, would cut the next, on and on: a viewer
  // behind that address, whose handshake a loaded machine makes last
  // seconds, would go by chance before it ends. One that made room so is
  // not cut in turn by the next of its address, so the round ends.
  amongOwn = heldBy != heldFrom.end() && heldBy->second == held;
  const auto now = Clock::now();
  // Cut lately while it held a place without a word: it takes none on that
  // ground alone, or such clients would cut each other on and on. A viewer
  // is never silent; its next try is not held back by a cut.
  const bool cutWhileSilent = silentCuts.count(address, now) >= kOfLate;
  // Of the connections whose PIN has not been compared and that stand behind
  // the newcomer: those that have not sent their first packet whole before
  // those that have; of the first, the silent ones, then those that stand
  // furthest back; of the second, the one whose PIN would be compared last.
  using Key = std::tuple<bool, bool, Standing, std::uint64_t>;
  std::vector<HostConnection*> found;
  Key worst{};
  for (auto& connection : connections) {
    if (!connection.placed || connection.guessing) continue;
    const bool quiet = silent(connection, now);
    Key key;
    if (amongOwn) {
      if (connection.madeRoom) continue;
      key = Key(!connection.greeted, quiet, Standing{}, connection.greetedAs);
    } else {
      const Standing standing = standingOf(connection);
      if (!(newcomer < standing || (newcomer == standing && quiet && !cutWhileSilent))) continue;
      key = Key(!connection.greeted, quiet, standing, connection.greetedAs);
    }
    if (found.empty() || key > worst) {
      worst = key;
      found.assign(1, &connection);
    } else if (key == worst) {
      found.push_back(&connection);
    }
  }
  if (found.empty()) return nullptr;
  // Of equals (never two that have come whole), one at random: which one
  // goes follows no order a client could play.
  auto* room = found[std::uniform_int_distribution<std::size_t>(0, found.size() - 1)(chance)];
  if (silent(*room, now)) silentCuts.add(room->address, now);
  return room;
}

void Host::awaitComparison(HostConnection& connection) {
  std::unique_lock guard(connectionsLock);
  if (!connection.greeted) {
    connection.greeted = true;
    connection.greetedAs = ++greetings;
  }
  for (;;) {
    if (connection.cut.load() || !running.load()) throw std::runtime_error("Bağlantı kapandı.");
    // A client that has gone (a crowd that stopped) gives its place back
    // now, not when its turn comes.
    if (connection.transport->peerGone()) throw std::runtime_error("Bağlantı kapandı.");
    if (guesses < guessLimit && nextToCompare(connection)) break;
    // Woken when a turn may have come; and now and then to see whether its
    // client is still there, which nothing else tells while its packet waits.
    comparisonFree.wait_for(guard, kGoneCheck);
  }
  connection.guessing = true;
  ++guesses;
  ++guessesFrom[connection.address];
  // A place may be left for the next one.
  comparisonFree.notify_all();
}

bool Host::nextToCompare(const HostConnection& connection) const {
  // Ordered by where they stand, then by arrival: one viewer among many
  // guessers goes first, however they spread their connections.
  const auto rank = [&](const HostConnection& c) { return std::tuple(standingOf(c), c.greetedAs); };
  const auto own = rank(connection);
  for (const auto& other : connections) {
    if (&other == &connection || !other.placed || other.guessing || !other.greeted) continue;
    if (rank(other) < own) return false;
  }
  return true;
}

void Host::leaveGuesses(HostConnection& connection) {
  std::lock_guard guard(connectionsLock);
  dropGuess(connection);
  dropPlace(connection);
}

bool Host::takeSlotForViewer(SessionState& session, const std::string& offered) {
  const auto wire = session.wire.lock();
  std::unique_lock wait(slotLock);
  for (;;) {
    if (updateLockHeld.load()) throw std::runtime_error("Program güncelleniyor; bağlantı şu an kabul edilmiyor.");
    // The running session's question used the PIN up: this viewer's code
    // admits nobody any more.
    if (!pinIsCurrent(offered)) return false;
    if (!sessionSlot.exchange(true)) {
      sessionEnding.store(false);
      break;
    }
    // Another viewer's session runs: this one goes on once it has ended.
    if (!running.load() || !wire || wire->closed.load()) throw std::runtime_error("Bağlantı kapandı.");
    slotFreed.wait_for(wait, 100ms);
  }
  session.slotHeld = true;
  std::lock_guard guard(mutex);
  sessionRaw = session.raw;
  sessionWire = wire;
  sessionAudio = session.audio;
  return true;
}

void Host::releaseSlot(SessionState& session) {
  {
    std::lock_guard guard(mutex);
    sessionWire.reset();
    sessionRaw.reset();
    sessionAudio.reset();
  }
  session.slotHeld = false;
  freeSessionSlot();
}

void Host::freeSessionSlot() {
  {
    std::lock_guard wake(slotLock);
    sessionEnding.store(false);
    sessionSlot.store(false);
  }
  slotFreed.notify_all();
}

void Host::serve(std::shared_ptr<Raw> transport, const std::string& label, bool slotTaken,
                 HostConnection* connection) {
  SessionState session;
  session.ready.store(!cloudMode);
  session.streaming.store(true);
  session.host = this;
  session.label = label;
  session.raw = transport;
  session.slotHeld.store(slotTaken);
  session.connection = connection;
  std::shared_ptr<Wire> wire;
  std::thread frames;
  try {
    // The session's file service keeps the share folder it started with.
    std::u16string root;
    {
      std::lock_guard guard(mutex);
      root = shareRoot;
    }
    session.files = std::make_shared<Files>(root);
    session.audio = std::make_shared<AudioSession>([this, &session](const nlohmann::json& packet) { onAudio(session, packet); });
    if (session.slotHeld) {
      std::lock_guard guard(mutex);
      sessionRaw = transport;
    }
    // The handshake is what a viewer does at once: it has the admission
    // limit in all.
    auto channel = std::make_shared<Tls>(transport, &identity, "", admissionLimit, false,
                                         connection != nullptr ? &connection->handshakeWait : nullptr);
    // Until its welcome a connection is a stranger's: its first packet, a
    // hello, is small, and a larger length ends it before any memory is
    // spent on the body.
    channel->largestBeforeWelcome = kMaxUnwelcomedPacket;
    if (connection != nullptr) handshakeEnded(*connection);
    wire = Wire::create(channel);
    session.wire = wire;
    if (session.slotHeld) {
      std::lock_guard guard(mutex);
      sessionWire = wire;
      sessionAudio = session.audio;
    }
    wire->onPacket = [this, &session](const nlohmann::json& packet) { onCommand(session, packet); };
    wire->onClosed = [&session] {
      { std::lock_guard guard(session.endLock); }
      session.ended.notify_all();
    };
    wire->start();
    // The frame thread starts with the admission: connections that never
    // give the PIN cost no capture, encoder or timer.
    std::unique_lock wait(session.endLock);
    while (running.load() && !wire->closed.load()) {
      if (!frames.joinable() && session.established.load()) {
        wait.unlock();
        frames = std::thread([this, &session] {
          runThreadBody([&] { streamFrames(session); },
                        [&](const std::string& why) {
                          writeLog(why);
                          if (const auto failed = session.wire.lock()) failed->close();
                        });
        });
        wait.lock();
        // The wire may have closed meanwhile, its wake-up gone to no one.
        continue;
      }
      // Sleeps until the first moment the viewer could have been silent too
      // long, or its first packet stalled too long: a viewer that pings keeps
      // moving that moment on, so an idle session wakes here about once per
      // silence limit. While a packet of the viewer is being handled (its
      // turn at the PIN, the user's approval, a wrong guess's pause, a
      // request) the viewer waits for the host and is not silent: closing a
      // guess would even answer it early. Its silence counts from the answer.
      const auto lastHeard = channel->lastHeard();
      const auto heard = std::max(lastHeard, Clock::time_point(Clock::duration(session.answeredAt.load())));
      auto due = session.handling.load() ? Clock::now() + viewerSilenceLimit : heard + viewerSilenceLimit + 1ms;
      if (!session.greeted.load()) due = std::min(due, lastHeard + admissionLimit + 1ms);
      session.ended.wait_until(wait, due);
      if (wire->closed.load()) continue;
      const auto now = Clock::now();
      const auto quiet = now - channel->lastHeard();
      if (!session.greeted.load() && quiet > admissionLimit) {
        wire->closeWith("Görüntüleyiciden " + std::to_string(admissionLimit.count()) +
                        " ms boyunca veri gelmedi; bağlantı tamamlanmadan kapatıldı.");
      } else if (!session.handling.load() &&
                 std::min(quiet, now - Clock::time_point(Clock::duration(session.answeredAt.load()))) >
                     viewerSilenceLimit) {
        wire->closeWith("Görüntüleyiciden " + std::to_string(viewerSilenceLimit.count()) +
                        " saniyedir veri gelmedi; oturum kapatıldı.");
      }
    }
  } catch (const std::exception& failure) {
    // A stranger's failed connection says nothing over a running session,
    // nor does one cut to make room for another.
    const bool cut = connection != nullptr && connection->cut.load();
    if (running.load() && !cut && (session.slotHeld || !sessionSlot.load()))
      sendStatus(std::string("Oturum kapandı · ") + failure.what());
  }
  session.streaming.store(false);
  if (session.slotHeld) {
    // The host's session is over: a viewer that comes back at once waits
    // the moment until its slot is free instead of being told the host is
    // busy.
    std::lock_guard ending(slotLock);
    sessionEnding.store(true);
  }
  {
    std::lock_guard guard(session.endLock);
  }
  session.ended.notify_all();
  if (wire) {
    wire->close();
    wire->joinReader();
  }
  if (frames.joinable()) frames.join();
  if (wire) {
    wire->onPacket = nullptr;
    wire->onClosed = nullptr;
  }
  if (!session.slotHeld) {
    // Never admitted: the host's current session, if any, is another's.
    if (session.audio) session.audio->close();
    if (running.load() && !sessionSlot.load() && !(connection != nullptr && connection->cut.load()))
      sendStatus(kWaiting);
    return;
  }
  {
    std::lock_guard guard(mutex);
    sessionAudioOn.store(false);
    sessionWire.reset();
    sessionRaw.reset();
    sessionAudio.reset();
  }
  // Closed for good: a sound choice applied a moment ago starts nothing on
  // a session whose state goes with this call.
  if (session.audio) session.audio->close();
  releaseInput();
  if (!slotTaken) freeSessionSlot();
  if (running.load()) sendStatus(kWaiting);
}

}  // namespace hv
