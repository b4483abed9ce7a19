#include "session/host.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <tuple>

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

}  // namespace

Host::Host(std::u16string shareFolder) : shareRoot(std::move(shareFolder)), deviceId(ensureDeviceId()) {}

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
  // after the accept thread has let go of it.
  if (listener) listener->shutDown();
  disconnect();
  if (acceptThread.joinable()) acceptThread.join();
  closeConnections();
  std::list<HostConnection> ended;
  {
    std::lock_guard guard(connectionsLock);
    ended.splice(ended.end(), connections);
  }
  for (auto& connection : ended) connection.thread.join();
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
    auto transport = listener->accept();
    if (!transport) break;  // the listener was shut down by stop
    reapConnections();
    // A WebRTC session runs, or the update lock is held.
    if (sessionSlot.load() && !tcpSessionHeld.load()) {
      transport->close();
      continue;
    }
    const std::string address = transport->peerAddress();
    std::shared_ptr<TcpRaw> cut;
    {
      std::lock_guard guard(connectionsLock);
      if (strangers >= connectionLimit) {
        HostConnection* room = roomFor(address);
        if (room == nullptr) {
          transport->close();
          continue;
        }
        room->cut.store(true);
        dropStranger(*room);
        cut = room->transport;
        // It may be waiting for its PIN to be compared.
        comparisonFree.notify_all();
      }
      HostConnection& connection = connections.emplace_back();
      connection.transport = transport;
      connection.address = address;
      ++strangers;
      ++strangersFrom[address];
      try {
        connection.thread = std::thread([this, &connection] {
          runThreadBody([&] { serve(connection.transport, "TCP bağlantısı", false, &connection); });
          std::lock_guard done(connectionsLock);
          dropStranger(connection);
          dropGuess(connection);
          connection.done = true;
        });
      } catch (const std::system_error&) {
        transport->close();
        dropStranger(connection);
        connections.pop_back();
      }
    }
    // Wakes its thread in the handshake or waiting for its first packet.
    if (cut) cut->close();
  }
}

std::size_t Host::strangersHeld() {
  std::lock_guard guard(connectionsLock);
  return strangers;
}

std::uint64_t Host::wrongPinsSoFar() {
  std::lock_guard guard(slotLock);
  return wrongPinsCompared;
}

void Host::dropStranger(HostConnection& connection) {
  if (!connection.stranger) return;
  connection.stranger = false;
  --strangers;
  if (--strangersFrom[connection.address] == 0) strangersFrom.erase(connection.address);
}

void Host::dropGuess(HostConnection& connection) {
  if (!connection.guessing) return;
  connection.guessing = false;
  --guesses;
  if (--guessesFrom[connection.address] == 0) guessesFrom.erase(connection.address);
  comparisonFree.notify_all();
}

HostConnection* Host::roomFor(const std::string& address) {
  // Connections are listed in the order they came, so the first one seen of
  // an address is its oldest.
  const HostConnection* busiest = nullptr;
  std::size_t most = 0;
  for (auto& connection : connections) {
    if (!connection.stranger) continue;
    const std::size_t held = strangersFrom[connection.address];
    if (held > most) {
      most = held;
      busiest = &connection;
    }
  }
  const auto found = strangersFrom.find(address);
  const std::size_t mine = found == strangersFrom.end() ? 0 : found->second;
  // The oldest of an address's connections that has not sent its first
  // packet whole, else, if that may go too, its oldest.
  const auto oldestOf = [this](const std::string& from, bool greetedToo) {
    HostConnection* oldestGreeted = nullptr;
    for (auto& connection : connections) {
      if (!connection.stranger || connection.address != from) continue;
      if (!connection.greeted) return &connection;
      if (oldestGreeted == nullptr) oldestGreeted = &connection;
    }
    return greetedToo ? oldestGreeted : nullptr;
  };
  // An address takes a place from one that would still hold more than it:
  // places even out instead of changing hands back and forth, which would
  // cost a handshake each time.
  if (busiest != nullptr && mine + 1 < most) return oldestOf(busiest->address, true);
  // An address that holds them all gives up its oldest to its newest, but
  // not one whose first packet has come: that one only waits for its turn to
  // be compared, which the newest, from the same address, would not get sooner.
  if (mine == strangers) return oldestOf(address, false);
  return nullptr;
}

void Host::awaitComparison(HostConnection& connection) {
  std::unique_lock guard(connectionsLock);
  if (!connection.greeted) {
    connection.greeted = true;
    connection.greetedAs = ++greetings;
  }
  for (;;) {
    if (connection.cut.load() || !running.load()) throw std::runtime_error("Bağlantı kapandı.");
    const bool placeFree = guesses < guessLimit || guessesFrom.find(connection.address) == guessesFrom.end();
    if (placeFree && nextToCompare(connection)) break;
    comparisonFree.wait(guard);
  }
  dropStranger(connection);
  connection.guessing = true;
  ++guesses;
  ++guessesFrom[connection.address];
  // A place may be left for the next one.
  comparisonFree.notify_all();
}

bool Host::nextToCompare(const HostConnection& connection) const {
  const auto countOf = [](const std::map<std::string, std::size_t>& counts, const std::string& address) {
    const auto found = counts.find(address);
    return found == counts.end() ? std::size_t(0) : found->second;
  };
  // Ordered by the places of guesses the address holds, then by its places,
  // then by arrival: one viewer among many guessers goes first.
  const auto rank = [&](const HostConnection& c) {
    return std::tuple(countOf(guessesFrom, c.address), countOf(strangersFrom, c.address), c.greetedAs);
  };
  const auto own = rank(connection);
  for (const auto& other : connections) {
    if (&other == &connection || !other.stranger || !other.greeted || other.cut.load()) continue;
    if (rank(other) < own) return false;
  }
  return true;
}

void Host::leaveGuesses(HostConnection& connection) {
  std::lock_guard guard(connectionsLock);
  dropGuess(connection);
}

void Host::reapConnections() {
  std::list<HostConnection> ended;
  {
    std::lock_guard guard(connectionsLock);
    for (auto it = connections.begin(); it != connections.end();) {
      const auto next = std::next(it);
      if (it->done) ended.splice(ended.end(), connections, it);
      it = next;
    }
  }
  for (auto& connection : ended) connection.thread.join();
}

bool Host::takeSlotForViewer(SessionState& session, const std::string& offered) {
  const auto wire = session.wire.lock();
  std::unique_lock wait(slotLock);
  for (;;) {
    if (updateLockHeld.load()) throw std::runtime_error("Program güncelleniyor; bağlantı şu an kabul edilmiyor.");
    // The running session's question used the PIN up: this viewer's code
    // admits nobody any more.
    if (!pinIsCurrent(offered)) return false;
    if (!sessionSlot.exchange(true)) break;
    // Another viewer's session runs: this one goes on once it has ended.
    if (!running.load() || !wire || wire->closed.load()) throw std::runtime_error("Bağlantı kapandı.");
    slotFreed.wait_for(wait, 100ms);
  }
  tcpSessionHeld.store(true);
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
  {
    std::lock_guard wake(slotLock);
    tcpSessionHeld.store(false);
    sessionSlot.store(false);
  }
  slotFreed.notify_all();
}

void Host::serve(std::shared_ptr<Raw> transport, const std::string& label, bool slotTaken,
                 HostConnection* connection) {
  const auto admissionDeadline = Clock::now() + admissionLimit;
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
    auto channel = std::make_shared<Tls>(transport, &identity, "", admissionLimit);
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
      // long, or the admission is due: a viewer that pings keeps moving that
      // moment on, so an idle session wakes here about once per silence limit.
      // A wrong guess waiting for its answer is silent because the host
      // keeps it waiting; closing it would answer the guess early.
      const auto lastHeard = Clock::time_point(Clock::duration(channel->lastReceived.load()));
      const bool answering = session.awaitingAnswer.load();
      auto due = lastHeard + viewerSilenceLimit + 1ms;
      if (!session.greeted.load()) due = std::min(due, admissionDeadline);
      if (answering)
        session.ended.wait(wait);
      else
        session.ended.wait_until(wait, due);
      if (!session.greeted.load() && Clock::now() >= admissionDeadline && !wire->closed.load())
        wire->closeWith("Görüntüleyici " + std::to_string(admissionLimit.count()) +
                        " ms içinde bağlantıyı tamamlamadı; bağlantı kapatıldı.");
      const auto silent = Clock::now().time_since_epoch() - Clock::duration(channel->lastReceived.load());
      if (silent > viewerSilenceLimit && !wire->closed.load() && !session.awaitingAnswer.load())
        wire->closeWith("Görüntüleyiciden " + std::to_string(viewerSilenceLimit.count()) +
                        " saniyedir veri gelmedi; oturum kapatıldı.");
    }
  } catch (const std::exception& failure) {
    // A stranger's failed connection says nothing over a running session,
    // nor does one cut to make room for another.
    const bool cut = connection != nullptr && connection->cut.load();
    if (running.load() && !cut && (session.slotHeld || !sessionSlot.load()))
      sendStatus(std::string("Oturum kapandı · ") + failure.what());
  }
  session.streaming.store(false);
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
  if (!slotTaken) {
    sessionSlot.store(false);
    tcpSessionHeld.store(false);
    {
      std::lock_guard wake(slotLock);
    }
    slotFreed.notify_all();
  }
  if (running.load()) sendStatus(kWaiting);
}

}  // namespace hv
