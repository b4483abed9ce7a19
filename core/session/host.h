#pragma once
// The sharing side of the core library: the TLS identity and PIN that the
// connection code advertises, the TCP listener and its accept thread, and the
// one viewer session that may run at a time.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>

#include "session/address_counts.h"
#include "session/connection_code.h"
#include "session/firewall.h"
#include "session/handshake_wait.h"
#include "session/identity.h"
#include "session/permission.h"

namespace hv {

class AudioSession;
struct FirebaseClient;
class Raw;
class TcpListener;
class Wire;
struct SessionState;
class TcpRaw;

// One accepted TCP connection, from its accept to the end of its thread,
// which removes it. The fields but thread and cut are guarded by the host's
// connectionsLock.
struct HostConnection {
  std::thread thread;
  std::shared_ptr<TcpRaw> transport;
  std::string address;
  // It holds one of the host's places: it has not been admitted, refused or
  // cut yet.
  bool placed = true;
  // Its first packet has come whole; greetedAs counts the first packets of
  // all connections, so the lower came first.
  bool greeted = false;
  std::uint64_t greetedAs = 0;
  std::chrono::steady_clock::time_point acceptedAt;
  // How long its TLS handshake has waited for its client's bytes; read
  // without connectionsLock.
  HandshakeWait handshakeWait;
  // When its TLS handshake ended; the epoch until then.
  std::chrono::steady_clock::time_point handshakeEnded;
  // What its address had done lately when it came, in bands (see
  // Host::connectionLimit): wrong PINs sent, and connections made faster
  // than a person tries again.
  int wrongPinBand = 0;
  int paceBand = 0;
  // It holds one of the places of guesses: its PIN is being compared or,
  // found wrong, waits for its answer.
  bool guessing = false;
  // Closed to make room for a newer connection.
  std::atomic<bool> cut{false};
  // It made room among its own address's connections, which held every
  // place (see Host::roomFor).
  bool madeRoom = false;
};

// Where a connection before its welcome stands among the others: the places
// of guesses and the places its address holds, then its bands. The lower
// goes first to the PIN's comparison and is the last whose place a newcomer
// takes.
struct Standing {
  std::size_t guesses = 0;
  std::size_t places = 0;
  int wrongPinBand = 0;
  int paceBand = 0;
  auto operator<=>(const Standing&) const = default;
};

class Host {
 public:
  explicit Host(std::u16string shareFolder);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  void start();
  void stop();
  void disconnect();
  void applyAudio();
  nlohmann::json invitation(const std::string& address);
  // Switches to the self-test's loopback listener with a fixed grant of view
  // and files; refused while sharing runs.
  void diagnosticStart();
  // Stores the port and folder of a "start" and starts sharing.
  void startSharing(int requestedPort, std::u16string folder);
  // The self-test's directory run: publishes this loopback host's device in
  // the directory; needs sharing on, cloud mode off and no presence thread.
  void diagnosticDirectory();
  // Body of the presence thread (device_presence.cpp): claims the device
  // identifier, registers the device (cloud mode) and keeps its directory
  // entry current until sharing stops. Never fails.
  void publishPresence();
  // Body of the rendezvous thread (cloud mode): keeps a room in the document
  // database and answers one WebRTC offer at a time until sharing stops.
  void signalLoop();

  Identity identity;
  std::atomic<bool> running{false};
  std::atomic<bool> sessionSlot{false};
  // The slot is held by the program's update lock (not by a viewer): only
  // then may "update-unlock" free it.
  std::atomic<bool> updateLockHeld{false};
  std::atomic<bool> rtcPreparing{false};
  std::unique_ptr<TcpListener> listener;
  int port = kDefaultPort;
  bool cloudMode = true;
  std::string listenAddress = "0.0.0.0";
  std::u16string shareRoot;
  std::mutex mutex;  // guards shareRoot and the fields below it
  std::string rendezvousRoom;
  std::shared_ptr<Wire> sessionWire;
  std::shared_ptr<Raw> sessionRaw;
  std::shared_ptr<AudioSession> sessionAudio;
  bool microphone = false;
  bool desktop = false;
  bool playback = false;
  std::atomic<bool> sessionAudioOn{false};
  std::function<void(const nlohmann::json&)> onEvent;
  std::thread acceptThread;
  std::thread rendezvousThread;
  std::thread presenceThread;
  std::atomic<bool> directoryReady{false};
  std::string deviceId;
  // Published as the "Host" of the directory's connection code; set by
  // "public" and "diagnostic-directory". Guarded by mutex.
  std::string hostAddress;
  std::function<Permission(const std::string&)> onPermission;
  std::function<void(const std::string&)> onStatus;
  std::function<void()> onChanged;
  // A viewer pings every 15 s; this much silence means it is gone without
  // having closed its connection (killed, or its network vanished). A viewer
  // waiting for the host's answer (its turn at the PIN, the user's approval,
  // a request under way) is not silent: the time counts from that answer.
  std::chrono::seconds viewerSilenceLimit{60};
  // From accepting a connection to the end of its TLS handshake, and then,
  // until its first packet has come whole, the longest time without a byte
  // of it: a client that sends nothing holds one of the places below only
  // this long. A viewer's handshake and hello go out at once; a first packet
  // whose bytes keep coming is not cut for being slow, but like any other
  // it may have to make room (see connectionLimit).
  std::chrono::milliseconds admissionLimit{10000};
  // TCP connections are handled side by side until they are admitted or
  // refused. Each holds one of this many places meanwhile, also while its
  // wrong PIN waits for its answer, so a crowd costs the host no more
  // connections, threads and descriptors than these, however many addresses
  // it comes from. When all are taken, a newcomer takes the place of a
  // connection whose PIN has not been compared (cutting it tells its client
  // nothing) that stands behind it (Standing): one of an address that holds
  // at least two places more than the newcomer's, or that had sent
  // wrong PINs or connected faster than a person tries again, when the
  // newcomer's had not. A connection that has sent its first packet whole
  // makes room only when none that has not can, and then the one whose PIN
  // would be compared last. Of equals, one that has sent nothing, or kept
  // its handshake waiting, for a while (silentLimit) makes room for a
  // newcomer, unless the newcomer's address had a connection cut so in the
  // last seconds: otherwise clients that hold connections, coming back after
  // each cut, would cut each other on and on.
  // A newcomer that stands behind them all, or level with them, is turned
  // away before TLS; a viewer reads that the computer is busy. So a viewer
  // takes a place from a crowd that shows itself in what it has done, and
  // its own tries, at a person's pace, never put it behind one; a crowd that
  // does what a viewer does, from as many addresses as there are places,
  // cannot be told from viewers.
  std::atomic<std::size_t> connectionLimit{64};
  // A connection whose TLS handshake has waited this long in all for its
  // client's bytes, or whose first packet has not come whole this long
  // after its handshake, is silent (see above): one that sends a byte of a
  // handshake and stops, or trickles it, as well as one that sends nothing.
  // Only the handshake's waits for the client count, not the host's own
  // part, which a loaded machine makes take seconds, nor bytes that have
  // come and wait for the host. Bytes that trickle keep a connection from
  // being closed (admissionLimit), not from making room: otherwise a crowd
  // that trickles would stand level with a viewer and keep it out.
  std::atomic<std::chrono::milliseconds> silentLimit{std::chrono::milliseconds(1000)};
  // Connections cut to make room, or past their admission, that have not
  // ended yet: while this many are still ending, no further connection is
  // accepted (they wait in the system's queue), so a burst of reconnecting
  // clients cannot pile up threads faster than they end.
  std::atomic<std::size_t> endingLimit{16};
  // A connection's PIN is compared only when one of this many places of
  // guesses is free, and a wrong one keeps its place until it is answered,
  // one a second for the whole host. Answering it sooner, or cutting it to
  // make room, would tell a guesser its guess was wrong: a place is only
  // ever taken from a connection whose PIN has not been compared, which says
  // nothing. So however many connections guess, a guess is resolved no
  // faster than the host answers wrong ones, a wrong PIN is answered within
  // about this many seconds of its comparison, well inside a viewer's wait
  // for its reply, and guesses that wait never hold more than this many of
  // the places above. The next PIN compared is that of the connection that
  // stands first (Standing), then the first to have come whole: a viewer
  // beside a crowd that guesses goes first, however long the crowd's
  // connections have waited.
  std::atomic<std::size_t> guessLimit{16};
  // The approval of the host's user; "stop" puts it back after a self-test run.
  std::function<Permission(const std::string&)> userApproval;
  // The user's answer to the firewall question, asked by "start".
  FirewallQuestion firewallQuestion;

  // One session on the calling thread. With slotTaken false the session slot
  // is taken only once a viewer has given the PIN (admission).
  // connection: the accept thread's record of a TCP connection.
  void serve(std::shared_ptr<Raw> transport, const std::string& label, bool slotTaken = true,
             HostConnection* connection = nullptr);
  // How many TCP connections hold a place: not yet admitted, refused or cut.
  std::size_t placesHeld();
  // How many hold a place of guesses.
  std::size_t guessesHeld();
  // How many have sent their first packet whole and wait for their turn at
  // the PIN.
  std::size_t turnsAwaited();
  // How many TCP connections have a thread: those holding a place, those
  // ending and an admitted viewer's.
  std::size_t connectionsAlive();
  // How many wrong PINs (or first packets that are no hello) have been
  // compared since the host was made.
  std::uint64_t wrongPinsSoFar();
  void onCommand(SessionState& session, const nlohmann::json& packet);
  void streamFrames(SessionState& session);
  // The sink of the session's sound: packets to the viewer, levels and
  // failures to the desktop program.
  void onAudio(SessionState& session, const nlohmann::json& packet);

 private:
  void acceptLoop();
  // Takes the session slot for an admission: waits while another viewer's
  // session holds it; refuses while the update lock holds it.
  // False, without the slot, once the PIN offered is no longer the current
  // one (another viewer's question has used it up, or it was renewed).
  bool takeSlotForViewer(SessionState& session, const std::string& offered);
  // Gives back the slot an admission took, for the next viewer.
  void releaseSlot(SessionState& session);
  // Frees the session slot after a viewer's session and wakes whoever waits
  // for it.
  void freeSessionSlot();
  bool pinIsCurrent(const std::string& offered);
  // Whether the PIN offered is the current one; if so it is used up at once.
  bool usePin(const std::string& offered);
  // Answers a wrong guess after the host's pause between wrong guesses.
  [[noreturn]] void refuseGuess(SessionState& session);
  // Before a TCP connection's PIN is compared: refuses it, unasked and
  // without a pause, while the session slot is held (the update lock, or
  // another viewer's session): its PIN is not compared, so the answer says
  // nothing of it.
  void refuseWhileOccupied();
  // Waits until the connection's PIN may be compared: a place of guesses is
  // free and no other first packet goes before it. Then it takes that place.
  // Raises "Bağlantı kapandı." when it is cut meanwhile, its client has gone
  // or sharing ends.
  void awaitComparison(HostConnection& connection);
  // Under connectionsLock: whether no other first packet waiting to be
  // compared goes before this connection's (see guessLimit).
  bool nextToCompare(const HostConnection& connection) const;
  // The connection's PIN has been compared and, if wrong, answered: it gives
  // back its place of guesses and its place.
  void leaveGuesses(HostConnection& connection);
  // Under connectionsLock: the places of a connection that made room or ended.
  void dropPlace(HostConnection& connection);
  void dropGuess(HostConnection& connection);
  // Under connectionsLock: where a connection stands, and where a newcomer
  // from address would, given its bands.
  Standing standingOf(const HostConnection& connection) const;
  Standing newcomerStanding(const std::string& address, int wrongPinBand, int paceBand) const;
  // Under connectionsLock: whether the connection has sent nothing for a
  // while (see silentLimit).
  bool silent(const HostConnection& connection, std::chrono::steady_clock::time_point now) const;
  // Under connectionsLock: the connection that makes room for a newcomer
  // from address that stands as given (see connectionLimit); null when the
  // newcomer is to be turned away.
  // amongOwn: the newcomer's address holds every place, and the room is
  // made among its own.
  HostConnection* roomFor(const std::string& address, const Standing& newcomer, bool& amongOwn);
  // Starts the thread of a connection just accepted, which holds a place.
  // Under connectionsLock; false when no thread could be made.
  bool startConnection(std::shared_ptr<TcpRaw> transport, const std::string& address, int wrongPinBand,
                       int paceBand);
  // The connection's TLS handshake is done.
  void handshakeEnded(HostConnection& connection);
  // The connection's first packet was a wrong guess: its address counts it.
  void countWrongPin(const HostConnection& connection);
  // The last steps of a connection's thread: it leaves the list, its
  // descriptor goes at once, and it joins the thread that ended before it,
  // so that at most one ended thread waits to be joined.
  void endConnection(std::list<HostConnection>::iterator connection);
  // The accept thread's end in failure: sharing ends as by stop, except that
  // the threads are joined by the next start or stop, and the desktop program
  // is told.
  void acceptFailed(const std::string& why);
  // Joins what a stop or a failed accept thread left, and lets the listener go.
  void joinSharing();
  // Closes every connection's transport and wakes whoever waits for a place,
  // a turn at the PIN or an answer, so that each connection's thread ends.
  void closeConnections();
  // Answers one fresh offer of the room's signal document and serves its
  // session, or turns it away when the session slot is taken.
  void answerOffer(FirebaseClient& client, const std::string& room, const nlohmann::json& signal);
  void dispatch(SessionState& session, const nlohmann::json& packet, nlohmann::json& reply, bool& answer);
  void admit(SessionState& session, const nlohmann::json& packet, nlohmann::json& reply);
  void confirm(SessionState& session, nlohmann::json& reply);
  void sendStatus(const std::string& text) const;

  // Keeps overlapping start and stop calls from racing on the listener and
  // the thread objects.
  std::mutex controlLock;
  std::mutex connectionsLock;
  std::list<HostConnection> connections;
  // Connections that hold a place, and those that hold a place of guesses,
  // in all and per source address.
  std::size_t held = 0;
  std::map<std::string, std::size_t> heldFrom;
  std::size_t guesses = 0;
  std::map<std::string, std::size_t> guessesFrom;
  std::uint64_t greetings = 0;
  std::mt19937_64 chance{std::random_device{}()};
  // What each address has done lately: connections accepted, wrong PINs
  // compared, and silent connections cut to make room.
  AddressCounts arrivals{chance(), std::chrono::seconds(10)};
  AddressCounts wrongPins{chance(), std::chrono::seconds(120)};
  AddressCounts silentCuts{chance(), std::chrono::seconds(20)};
  // The thread of the connection that ended last, for the next one to join.
  std::thread lastEnded;
  // Threads of connections gone from the list that no one has joined yet.
  // Each joins the one that ended before it, so when connections end faster
  // than threads exit they wait in a line; they count as still ending.
  std::size_t unjoined = 0;
  // Wakes the accept thread waiting for connections to end, and a stop
  // waiting for the last one.
  std::condition_variable connectionEnded;
  // Wakes the connections that wait for their PIN to be compared.
  std::condition_variable comparisonFree;
  std::mutex slotLock;
  std::condition_variable slotFreed;
  // The session holding the slot has ended and lets go of it in a moment;
  // written under slotLock.
  std::atomic<bool> sessionEnding{false};
  // When the last wrong PIN was answered, and the wrong PINs waiting for
  // their answer, in the order they were compared; guarded by slotLock.
  std::chrono::steady_clock::time_point lastWrongPinAnswer;
  std::uint64_t wrongPinsCompared = 0;
  std::set<std::uint64_t> wrongPinsWaiting;
  std::condition_variable answerDue;
  // Wakes the presence thread's wait between passes when sharing stops.
  std::mutex presenceLock;
  std::condition_variable presenceWake;
};

}  // namespace hv
