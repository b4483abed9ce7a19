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
#include <string>
#include <thread>

#include "session/connection_code.h"
#include "session/firewall.h"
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

// One accepted TCP connection, from its accept to the end of its thread.
// The fields but thread and cut are guarded by the host's connectionsLock.
struct HostConnection {
  std::thread thread;
  std::shared_ptr<TcpRaw> transport;
  std::string address;
  // Its PIN has not been compared yet, and it holds one of the host's places.
  bool stranger = true;
  // Its first packet has come whole; greetedAs counts the first packets of
  // all connections, so the lower came first.
  bool greeted = false;
  std::uint64_t greetedAs = 0;
  // It holds one of the places of guesses: its PIN is being compared or,
  // found wrong, waits for its answer.
  bool guessing = false;
  // Closed to make room for a newer connection.
  std::atomic<bool> cut{false};
  bool done = false;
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
  // having closed its connection (killed, or its network vanished).
  std::chrono::seconds viewerSilenceLimit{60};
  // The longest time from accepting a connection to its complete first packet
  // (TLS handshake included): a client that sends nothing, or a byte now and
  // then, holds one of the places below only this long.
  std::chrono::milliseconds admissionLimit{10000};
  // TCP connections are handled side by side until their PIN is compared.
  // Those not yet compared hold one of this many places. When all are taken,
  // a newcomer from an address that holds at least two fewer than the
  // busiest one still gets in, and the oldest connection of the busiest makes
  // room (one that has sent nothing whole, if it has one); when one address
  // holds them all, its oldest that has sent nothing whole makes room for its
  // newest. So clients that hold their places as long as they can keep no
  // viewer out: one from another address gets in and is not made to make
  // room while some address holds two more, and one from their own address,
  // while they send nothing, gets in and keeps its place until all that came
  // before it have made room.
  std::size_t connectionLimit = 64;
  // A connection's PIN is compared only when one of this many places is
  // free, and a wrong one keeps its place until it is answered, one a second
  // for the whole host. Answering it sooner, or cutting it to make room,
  // would tell a guesser its guess was wrong: a place of the limit above is
  // only ever taken from a connection whose PIN has not been compared, which
  // says nothing. So however many connections guess, a guess is resolved no
  // faster than the host answers wrong ones, and guesses that wait never
  // take up the places a viewer comes in through. With this many, a wrong
  // PIN is answered within about this many seconds of its comparison,
  // well inside a viewer's wait for its reply. Beyond them, an address that
  // holds none may have one: a viewer among many guessers is compared at
  // once, not after the next wrong answer, and there are never more than
  // this many and one for each address that holds one of the places above.
  std::size_t guessLimit = 16;
  // The approval of the host's user; "stop" puts it back after a self-test run.
  std::function<Permission(const std::string&)> userApproval;
  // The user's answer to the firewall question, asked by "start".
  FirewallQuestion firewallQuestion;

  // One session on the calling thread. With slotTaken false the session slot
  // is taken only once a viewer has given the PIN (admission).
  // connection: the accept thread's record of a TCP connection.
  void serve(std::shared_ptr<Raw> transport, const std::string& label, bool slotTaken = true,
             HostConnection* connection = nullptr);
  // How many TCP connections hold a place without their PIN compared.
  std::size_t strangersHeld();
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
  bool pinIsCurrent(const std::string& offered);
  // Whether the PIN offered is the current one; if so it is used up at once.
  bool usePin(const std::string& offered);
  // Answers a wrong guess after the host's pause between wrong guesses.
  [[noreturn]] void refuseGuess(SessionState& session);
  // Waits until the connection's PIN may be compared: a place of guesses is
  // free (or its address holds none) and no other first packet goes before
  // it. Then it takes that place and leaves the host's places. Raises
  // "Bağlantı kapandı." when it is cut meanwhile or sharing ends.
  void awaitComparison(HostConnection& connection);
  // Under connectionsLock: whether no other first packet waiting to be
  // compared goes before this connection's: the one whose address holds the
  // fewest places of guesses goes first, then the one whose address holds
  // the fewest places, then the one that came first.
  bool nextToCompare(const HostConnection& connection) const;
  // Gives back the connection's place of guesses, if it holds one.
  void leaveGuesses(HostConnection& connection);
  // Under connectionsLock: the places of a connection that made room or ended.
  void dropStranger(HostConnection& connection);
  void dropGuess(HostConnection& connection);
  // Under connectionsLock: the connection that makes room for a newcomer
  // from address, one of the address that holds the most places; null
  // when the newcomer is to be turned away.
  HostConnection* roomFor(const std::string& address);
  // The accept thread's end in failure: sharing ends as by stop, except that
  // the threads are joined by the next start or stop, and the desktop program
  // is told.
  void acceptFailed(const std::string& why);
  // Joins what a stop or a failed accept thread left, and lets the listener go.
  void joinSharing();
  // Closes every connection's transport and wakes whoever waits for a place,
  // a turn at the PIN or an answer, so that each connection's thread ends.
  void closeConnections();
  // Joins the threads of connections that have ended.
  void reapConnections();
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
  // Connections whose PIN has not been compared yet, in all and per source
  // address, and those that hold a place of guesses.
  std::size_t strangers = 0;
  std::map<std::string, std::size_t> strangersFrom;
  std::size_t guesses = 0;
  std::map<std::string, std::size_t> guessesFrom;
  std::uint64_t greetings = 0;
  // Wakes the connections that wait for their PIN to be compared.
  std::condition_variable comparisonFree;
  // The slot is held by an admitted TCP viewer (not by a WebRTC session).
  std::atomic<bool> tcpSessionHeld{false};
  std::mutex slotLock;
  std::condition_variable slotFreed;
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
