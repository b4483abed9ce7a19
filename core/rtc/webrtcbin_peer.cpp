// The WebRTC calls over GStreamer's webrtcbin: one pipeline holding one
// webrtcbin per peer connection, libnice as its ICE agent. No GLib main loop
// runs: promises are waited for on the calling thread, signals arrive on
// webrtcbin's own threads, and the pipeline's bus drops every message.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/thread_entry.h"
#include "base/utilities.h"
#include "rtc/gstreamer_library.h"
#include "rtc/peer_connection.h"
#include "rtc/stun_probe.h"

namespace hv::rtc {
namespace {

using namespace std::chrono_literals;

// Finding a STUN server that answers, before gathering starts: the lookups
// and the servers' answers together.
constexpr auto kStunBudget = 2s;

// Set while one of our signal handlers runs on an engine thread.
thread_local int callbackDepth = 0;

// Each engine signal handler below builds one of these first, so DataChannel::close and
// PeerConnection::close can see, by callbackDepth above zero, that they run on an engine thread
// and must hand their work to Deferred. Because it is a count, nested handlers on one thread keep
// it above zero until the outermost returns.
struct InsideCallback {
  InsideCallback() { ++callbackDepth; }
  ~InsideCallback() { --callbackDepth; }
};

// Carries out work that must not run on an engine thread (closing a channel
// or stopping a pipeline from one of its own callbacks). One thread for the
// process, started on first use and never ended.
class Deferred {
 public:
  // The instance is allocated and never deleted, so the detached worker, which captures this,
  // never sees its object destroyed during static destruction.
  static Deferred& instance() {
    static Deferred* const deferred = new Deferred;
    return *deferred;
  }
  // Any thread may post. Work runs one item at a time, in posting order, on the worker thread, and
  // always after this call has returned.
  void post(std::function<void()> work) {
    {
      std::lock_guard guard(lock);
      queue.push_back(std::move(work));
    }
    wake.notify_one();
  }

 private:
  // The first call to instance() builds the object and so starts the detached thread, which loops
  // forever.
  Deferred() { std::thread([this] { run(); }).detach(); }
  void run() {
    for (;;) {
      std::function<void()> work;
      {
        std::unique_lock guard(lock);
        // The predicate covers spurious wakeups. The work is moved out and popped under the lock
        // and then run with the lock released, so a task can itself post more work without
        // deadlocking.
        wake.wait(guard, [this] { return !queue.empty(); });
        work = std::move(queue.front());
        queue.pop_front();
      }
      runThreadBody(std::move(work));
    }
  }
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
};

// The setup runs once per process and the failure text is kept, so every later call throws the
// same error again instead of retrying. The steps are binding the library (an exception from the
// first gstreamer() call is caught), gst init, and checking that the webrtcbin factory exists.
void initialiseEngine() {
  static std::once_flag once;
  static std::string failure;
  std::call_once(once, [] {
    try {
      gstreamer();
    } catch (const std::exception& unbound) {
      failure = unbound.what();
      return;
    }
    GError* error = nullptr;
    // init_check reports through GError, which may stay null, and then a fixed text is used. The
    // GError is freed once its message has been copied.
    if (!gstreamer().init_check(nullptr, nullptr, &error)) {
      failure = error ? error->message : "gst_init";
      if (error) g_error_free(error);
      return;
    }
    // The factory is looked up only to prove the plugin is installed, and the reference the lookup
    // returns is released at once.
    if (GstElementFactory* factory = gstreamer().element_factory_find("webrtcbin")) {
      gstreamer().object_unref(factory);
    } else {
      failure = "webrtcbin yok (gstreamer1.0-plugins-bad)";
    }
  });
  // failure is written only inside call_once, so reading it here needs no lock; empty means
  // success.
  if (!failure.empty()) throw std::runtime_error("WebRTC altyapısı başlatılamadı: " + failure);
}

// Pipelines are never watched from a main loop; a message left on the bus
// would be kept until the pipeline goes, so each is dropped as it is posted.
GstBusSyncReply dropMessage(GstBus*, GstMessage* message, gpointer) {
  // This runs synchronously on the posting thread. With GST_BUS_DROP the bus does not free the
  // message, so the handler releases it here.
  gstreamer().mini_object_unref(GST_MINI_OBJECT_CAST(message));
  return GST_BUS_DROP;
}

// This is the closure's destroy notify. When a handler is disconnected or its instance finalised,
// the weak_ptr that connectWeak allocated is freed here.
template <class Core>
void deleteWeak(gpointer data, GClosure*) {
  delete static_cast<std::weak_ptr<Core>*>(data);
}

// The user data is a heap weak_ptr, so a signal never keeps its Core alive. The returned handler
// id is what the Core's destructor or stop() later disconnects.
template <class Core>
gulong connectWeak(gpointer instance, const char* signal, GCallback handler, const std::shared_ptr<Core>& core) {
  return gstreamer().signal_connect_data(instance, signal, handler, new std::weak_ptr<Core>(core), deleteWeak<Core>,
                               GConnectFlags(0));
}

// Returns null once the Core is gone. Each handler checks this first, so a signal that races with
// destruction does nothing.
template <class Core>
std::shared_ptr<Core> strong(gpointer data) {
  return static_cast<std::weak_ptr<Core>*>(data)->lock();
}

// Waits for a promise given to webrtcbin and returns its reply (owned by the
// promise), failing with the text when it was not answered or carries an error.
const GstStructure* awaitReply(GstPromise* promise, const char* failure) {
  // This blocks the calling thread until webrtcbin answers on its own thread. Any result other
  // than REPLIED counts as failure.
  if (gstreamer().promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) throw std::runtime_error(failure);
  const GstStructure* reply = gstreamer().promise_get_reply(promise);
  // The reply may be null, and callers that need content check for that. It belongs to the
  // promise, so it is valid only until the caller unrefs the promise.
  if (reply != nullptr && gstreamer().structure_has_field(reply, "error")) throw std::runtime_error(failure);
  return reply;
}

// Counts ice-ufrag and ice-pwd in one attribute array; a null array counts as none. For example, a
// media section with ice-ufrag twice gives users 2 and so false.
bool iceCredentialsGivenOnce(const GArray* attributes) {
  int users = 0;
  int passwords = 0;
  for (guint i = 0; attributes != nullptr && i < attributes->len; ++i) {
    const auto& attribute = g_array_index(attributes, GstSDPAttribute, i);
    users += g_strcmp0(attribute.key, "ice-ufrag") == 0;
    passwords += g_strcmp0(attribute.key, "ice-pwd") == 0;
  }
  return users <= 1 && passwords <= 1;
}

// ICE allows one user name and one password at the session level and one in
// each media section. webrtcbin asserts, ending the process, when a peer
// names either twice where it looks for one, so such a description never
// reaches it.
bool iceCredentialsGivenOnce(const GstSDPMessage& message) {
  // The session level and each media section are counted separately, so one pair at session level
  // plus one pair per media section passes.
  if (!iceCredentialsGivenOnce(message.attributes)) return false;
  for (guint i = 0; message.medias != nullptr && i < message.medias->len; ++i)
    if (!iceCredentialsGivenOnce(g_array_index(message.medias, GstSDPMedia, i).attributes)) return false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------- channels

struct DataChannel::Core {
  // Channels come either from create-data-channel, whose returned reference is taken over, or from
  // on-data-channel, where an extra reference is taken first.
  GstWebRTCDataChannel* channel = nullptr;  // one reference of ours
  std::vector<gulong> handlers;
  std::mutex lock;  // guards the callbacks and closedSeen
  std::condition_variable closedChanged;
  // Set by onClose; stop() waits on closedChanged for it.
  bool closedSeen = false;
  std::function<void()> opened;
  std::function<void()> closed;
  std::function<void(const unsigned char*, std::size_t)> message;
  std::function<void()> low;

  // Disconnecting before the unref means no handler fires into a Core being destroyed. Each
  // disconnection also runs deleteWeak.
  ~Core() {
    for (const gulong handler : handlers) gstreamer().signal_handler_disconnect(channel, handler);
    gstreamer().gobject_unref(channel);
  }

  // The callback is copied under the lock and called after the lock is released. A callback may
  // therefore replace callbacks itself without deadlocking, and a concurrent setter cannot destroy
  // the function while it runs.
  template <class Member>
  void call(Member member) {
    std::function<void()> callback;
    {
      std::lock_guard guard(lock);
      callback = this->*member;
    }
    if (callback) callback();
  }

  static void onOpen(GstWebRTCDataChannel*, gpointer data) {
    const InsideCallback inside;
    if (auto core = strong<Core>(data)) core->call(&Core::opened);
  }
  // closedSeen is set and waiters are woken before the user callback runs, so stop() can stop
  // waiting even if that callback is slow.
  static void onClose(GstWebRTCDataChannel*, gpointer data) {
    const InsideCallback inside;
    auto core = strong<Core>(data);
    if (!core) return;
    {
      std::lock_guard guard(core->lock);
      core->closedSeen = true;
    }
    core->closedChanged.notify_all();
    core->call(&Core::closed);
  }
  static void onLow(GstWebRTCDataChannel*, gpointer data) {
    const InsideCallback inside;
    if (auto core = strong<Core>(data)) core->call(&Core::low);
  }
  // The payload pointer is valid only during the call, because the GBytes owns it. A null GBytes
  // arrives as a null pointer with size zero. No handler is connected for string messages.
  static void onData(GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
    const InsideCallback inside;
    auto core = strong<Core>(data);
    if (!core) return;
    std::function<void(const unsigned char*, std::size_t)> callback;
    {
      std::lock_guard guard(core->lock);
      callback = core->message;
    }
    if (!callback) return;
    gsize size = 0;
    const void* bytesData = bytes ? g_bytes_get_data(bytes, &size) : nullptr;
    callback(static_cast<const unsigned char*>(bytesData), size);
  }

  // Takes over the one reference passed in. Handlers hold only weak pointers, so the strong owners
  // are the connection's channel list and the DataChannel objects handed out.
  static std::shared_ptr<Core> wrap(GstWebRTCDataChannel* channel) {
    auto core = std::make_shared<Core>();
    core->channel = channel;
    core->handlers.push_back(connectWeak(channel, "on-open", G_CALLBACK(onOpen), core));
    core->handlers.push_back(connectWeak(channel, "on-close", G_CALLBACK(onClose), core));
    core->handlers.push_back(connectWeak(channel, "on-message-data", G_CALLBACK(onData), core));
    core->handlers.push_back(connectWeak(channel, "on-buffered-amount-low", G_CALLBACK(onLow), core));
    return core;
  }

  GstWebRTCDataChannelState state() const {
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    gstreamer().gobject_get(channel, "ready-state", &state, nullptr);
    return state;
  }

  // A close is asked for only while the channel is connecting or open, so repeating it on a
  // closing or closed channel does nothing. Both stop() and DataChannel::close may therefore run
  // it for the same channel.
  void closeNow() {
    const auto now = state();
    if (now == GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING || now == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN)
      gstreamer().webrtc_data_channel_close(channel);
  }
};

DataChannel::DataChannel(std::shared_ptr<Core> channelCore) : core(std::move(channelCore)) {}
DataChannel::~DataChannel() = default;

std::string DataChannel::label() const {
  gchar* text = nullptr;
  // gobject_get hands back a newly allocated copy, which is freed once copied. A null label gives
  // an empty string.
  gstreamer().gobject_get(core->channel, "label", &text, nullptr);
  std::string label = text ? text : "";
  g_free(text);
  return label;
}

bool DataChannel::isOpen() const { return core->state() == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN; }

std::size_t DataChannel::bufferedAmount() const {
  guint64 amount = 0;
  // The property is 64-bit, so it is read into a guint64 and the variadic getter writes its full
  // width.
  gstreamer().gobject_get(core->channel, "buffered-amount", &amount, nullptr);
  return static_cast<std::size_t>(amount);
}

void DataChannel::send(const unsigned char* data, std::size_t size) {
  // The data is copied into a new GBytes, and our reference is dropped right after the call. On
  // failure the engine's message, if any, goes into the exception.
  GBytes* bytes = g_bytes_new(data, size);
  GError* error = nullptr;
  const bool sent = gstreamer().webrtc_data_channel_send_data_full(core->channel, bytes, &error);
  g_bytes_unref(bytes);
  if (!sent) {
    const std::string text = error ? error->message : "send";
    if (error) g_error_free(error);
    throw std::runtime_error("WebRTC gönderimi başarısız: " + text);
  }
}

void DataChannel::close() {
  // Inside one of our handlers the close is posted to the Deferred thread and this returns before
  // the channel closes. The lambda's shared_ptr keeps the Core alive until the work runs.
  if (callbackDepth > 0) {
    Deferred::instance().post([channel = core] { channel->closeNow(); });
    return;
  }
  core->closeNow();
}

// A handler already running keeps its own copy, so a replaced callback may still be called once.
// The same holds for the other setters below.
void DataChannel::onOpen(std::function<void()> callback) {
  std::lock_guard guard(core->lock);
  core->opened = std::move(callback);
}

void DataChannel::onClosed(std::function<void()> callback) {
  std::lock_guard guard(core->lock);
  core->closed = std::move(callback);
}

void DataChannel::onMessage(std::function<void(const unsigned char*, std::size_t)> callback) {
  std::lock_guard guard(core->lock);
  core->message = std::move(callback);
}

void DataChannel::onBufferedAmountLow(std::function<void()> callback) {
  std::lock_guard guard(core->lock);
  core->low = std::move(callback);
}

void DataChannel::setBufferedAmountLowThreshold(std::size_t bytes) {
  // The value is passed as guint64 because the variadic setter needs the property's exact width.
  gstreamer().gobject_set(core->channel, "buffered-amount-low-threshold", guint64(bytes), nullptr);
}

// ------------------------------------------------------- peer connections

struct PeerConnection::Core {
  // Null once stop() has run, which makes later stop() calls return at once.
  GstElement* pipeline = nullptr;
  GstElement* webrtc = nullptr;  // owned by the pipeline
  std::vector<gulong> handlers;
  // Overwritten from the configuration in the constructor and announced in localDescription().
  std::size_t maxMessageSize = 16384;
  std::mutex lock;  // guards everything below
  // Once set by stop(), createDataChannel and both description setters throw, and channels the
  // remote side opens are dropped.
  bool closed = false;
  std::vector<std::shared_ptr<DataChannel::Core>> channels;
  std::function<void(State)> state;
  std::function<void(GatheringState)> gathering;
  std::function<void(std::shared_ptr<DataChannel>)> channel;

  // A Core released without close() still shuts down. Because close() may post a shared_ptr to
  // Deferred, the last owner can be the Deferred thread.
  ~Core() { stop(); }

  // A change of one of webrtcbin's enumerated state properties, handed to
  // the callback held in `member` as our own enumeration.
  template <class Ours, std::function<void(Ours)> Core::*member>
  static void onProperty(GObject* object, GParamSpec* property, gpointer data) {
    const InsideCallback inside;
    auto core = strong<Core>(data);
    if (!core) return;
    // The enum property is read into a gint and cast straight to Ours, so Ours must use the same
    // numbering as webrtcbin's enumeration.
    gint value = 0;
    // The name comes from the notify signal's GParamSpec, so one template serves both
    // connection-state and ice-gathering-state.
    gstreamer().gobject_get(object, gstreamer().param_spec_get_name(property), &value, nullptr);
    std::function<void(Ours)> callback;
    {
      std::lock_guard guard(core->lock);
      callback = (*core).*member;
    }
    if (callback) callback(static_cast<Ours>(value));
  }

  static void onDataChannel(GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
    const InsideCallback inside;
    auto core = strong<Core>(data);
    if (!core) return;
    // The signal's channel argument is not ours, so a reference is taken for the wrapped Core. If
    // the connection has already closed, the early return drops that Core, which disconnects and
    // releases it.
    auto wrapped = DataChannel::Core::wrap(static_cast<GstWebRTCDataChannel*>(gstreamer().gobject_ref(channel)));
    std::function<void(std::shared_ptr<DataChannel>)> callback;
    {
      std::lock_guard guard(core->lock);
      if (core->closed) return;
      core->channels.push_back(wrapped);
      callback = core->channel;
    }
    if (callback) callback(std::make_shared<DataChannel>(wrapped));
  }

  // Closes every channel and waits a moment for the closing to go out, then
  // stops the pipeline. Never on an engine thread.
  void stop() {
    std::vector<std::shared_ptr<DataChannel::Core>> open;
    {
      std::lock_guard guard(lock);
      if (pipeline == nullptr) return;
      // closed is set in the same locked step that takes the list, so no channel can be added
      // after the list is taken.
      closed = true;
      open.swap(channels);
    }
    for (auto& channel : open) channel->closeNow();
    // One 500 ms deadline covers all channels together. With 20 ms waits, a channel that never
    // reports closing is polled about 25 times at most.
    const auto deadline = std::chrono::steady_clock::now() + 500ms;
    for (auto& channel : open) {
      // The state is read outside our lock: the engine may hold its own
      // channel lock while it waits for the close callback, which takes ours.
      while (std::chrono::steady_clock::now() < deadline &&
             channel->state() != GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED) {
        std::unique_lock guard(channel->lock);
        if (channel->closedSeen) break;
        channel->closedChanged.wait_for(guard, 20ms);
      }
    }
    // Disconnecting before the NULL transition means no notification raised during shutdown
    // reaches the callbacks.
    for (const gulong handler : handlers) gstreamer().signal_handler_disconnect(webrtc, handler);
    handlers.clear();
    gstreamer().element_set_state(pipeline, GST_STATE_NULL);
    GstElement* done = nullptr;
    {
      // webrtc is cleared under the lock, so localDescription(), which checks it under the same
      // lock, sees null rather than a released element.
      std::lock_guard guard(lock);
      done = pipeline;
      pipeline = nullptr;
      webrtc = nullptr;
    }
    // Releasing the pipeline also releases the webrtcbin it holds. This is done outside the lock.
    gstreamer().object_unref(done);
  }
};

// The order is engine, elements, bus handler, ICE settings, the STUN probe (which may block for
// kStunBudget), signal connections, and then PLAYING. An early failure clears pipeline, so the
// Core destructor's stop() returns at once.
PeerConnection::PeerConnection(const Configuration& configuration) : core(std::make_shared<Core>()) {
  initialiseEngine();
  core->maxMessageSize = configuration.maxMessageSize;
  core->pipeline = gstreamer().pipeline_new(nullptr);
  core->webrtc = gstreamer().element_factory_make("webrtcbin", nullptr);
  if (core->pipeline == nullptr || core->webrtc == nullptr) {
    // Before bin_add only this code holds webrtc, so it is released separately.
    if (core->webrtc) gstreamer().object_unref(core->webrtc);
    if (core->pipeline) gstreamer().object_unref(core->pipeline);
    core->pipeline = nullptr;
    throw std::runtime_error("WebRTC altyapısı başlatılamadı: webrtcbin");
  }
  // pipeline_get_bus returns a new reference, which is released once the sync handler is
  // installed.
  GstBus* bus = gstreamer().pipeline_get_bus(GST_PIPELINE_CAST(core->pipeline));
  gstreamer().bus_set_sync_handler(bus, dropMessage, nullptr, nullptr);
  gstreamer().object_unref(bus);
  gstreamer().bin_add(GST_BIN_CAST(core->pipeline), core->webrtc);
  gstreamer().gobject_set(core->webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);

  // libnice's defaults would announce the machine through UPnP (SSDP
  // multicast on every interface) and never notice a peer that vanished.
  GObject* ice = nullptr;
  // The ice-agent reference is released at the end. TCP candidates are turned off both on
  // webrtcbin's ICE object and on the libnice agent beneath it.
  gstreamer().gobject_get(core->webrtc, "ice-agent", &ice, nullptr);
  if (ice != nullptr) {
    gstreamer().gobject_set(ice, "ice-tcp", FALSE, nullptr);
    GObject* agent = nullptr;
    gstreamer().gobject_get(ice, "agent", &agent, nullptr);
    if (agent != nullptr) {
      gstreamer().gobject_set(agent, "upnp", FALSE, "ice-tcp", FALSE, "keepalive-conncheck", TRUE, nullptr);
      gstreamer().gobject_unref(agent);
    }
    for (const auto& address : configuration.localAddresses) {
      gboolean added = FALSE;
      // Each configured local address is offered to the ICE object; whether it was added is not
      // checked.
      gstreamer().signal_emit_by_name(ice, "add-local-ip-address", address.c_str(), &added);
    }
    gstreamer().gobject_unref(ice);
  }
  // The engine takes one server, never looks up a name itself and gathers
  // nothing from a server that does not answer.
  const std::string stun = firstAnsweringStun(configuration.iceServers, kStunBudget);
  // An empty result leaves stun-server unset.
  if (!stun.empty()) gstreamer().gobject_set(core->webrtc, "stun-server", stun.c_str(), nullptr);

  // The handlers are connected before PLAYING, so no early state change is missed.
  core->handlers.push_back(
      connectWeak(core->webrtc, "notify::connection-state", G_CALLBACK((Core::onProperty<State, &Core::state>)), core));
  core->handlers.push_back(
      connectWeak(core->webrtc, "notify::ice-gathering-state",
                  G_CALLBACK((Core::onProperty<GatheringState, &Core::gathering>)), core));
  core->handlers.push_back(connectWeak(core->webrtc, "on-data-channel", G_CALLBACK(Core::onDataChannel), core));
  // stop() disconnects the handlers and releases the pipeline before the throw. Here it does not
  // run on an engine thread.
  if (gstreamer().element_set_state(core->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    core->stop();
    throw std::runtime_error("WebRTC altyapısı başlatılamadı: webrtcbin");
  }
}

// If destroyed inside a handler, the stop is deferred and the Core outlives this object through
// the posted shared_ptr.
PeerConnection::~PeerConnection() { close(); }

void PeerConnection::onStateChange(std::function<void(State)> callback) {
  std::lock_guard guard(core->lock);
  core->state = std::move(callback);
}

void PeerConnection::onGatheringStateChange(std::function<void(GatheringState)> callback) {
  std::lock_guard guard(core->lock);
  core->gathering = std::move(callback);
}

void PeerConnection::onDataChannel(std::function<void(std::shared_ptr<DataChannel>)> callback) {
  std::lock_guard guard(core->lock);
  core->channel = std::move(callback);
}

std::shared_ptr<DataChannel> PeerConnection::createDataChannel(const std::string& label) {
  // The lock is held across the emission, so stop() cannot run between the closed check and the
  // channel being listed. The null options give webrtcbin's defaults.
  std::lock_guard guard(core->lock);
  if (core->closed) throw std::runtime_error("WebRTC bağlantısı kapalı.");
  GstWebRTCDataChannel* channel = nullptr;
  gstreamer().signal_emit_by_name(core->webrtc, "create-data-channel", label.c_str(), nullptr, &channel);
  if (channel == nullptr) throw std::runtime_error("WebRTC veri kanalı açılamadı.");
  auto wrapped = DataChannel::Core::wrap(channel);
  core->channels.push_back(wrapped);
  return std::make_shared<DataChannel>(wrapped);
}

void PeerConnection::setLocalDescription(DescriptionType type) {
  // A reference to webrtcbin is taken under the lock and the work then runs without it, because
  // the promise waits block. A concurrent stop() therefore cannot free the element mid-call.
  GstElement* webrtc = nullptr;
  {
    std::lock_guard guard(core->lock);
    if (core->closed) throw std::runtime_error("WebRTC bağlantısı kapalı.");
    webrtc = GST_ELEMENT_CAST(gstreamer().object_ref(core->webrtc));
  }
  const bool offer = type == DescriptionType::Offer;
  GstWebRTCSessionDescription* description = nullptr;
  GstPromise* created = gstreamer().promise_new();
  try {
    gstreamer().signal_emit_by_name(webrtc, offer ? "create-offer" : "create-answer", nullptr, created);
    const GstStructure* reply = awaitReply(created, "WebRTC SDP oluşturulamadı.");
    // structure_get copies the description out of the reply, so it needs its own free. The first
    // promise is released only after the copy, because the reply belongs to it.
    if (reply == nullptr ||
        !gstreamer().structure_get(reply, offer ? "offer" : "answer", gstreamer().webrtc_session_description_get_type(),
                                   &description, nullptr))
      throw std::runtime_error("WebRTC SDP oluşturulamadı.");
    // A promise answers only once, so the second request gets a fresh one.
    gstreamer().mini_object_unref(GST_MINI_OBJECT_CAST(created));
    created = gstreamer().promise_new();
    gstreamer().signal_emit_by_name(webrtc, "set-local-description", description, created);
    awaitReply(created, "WebRTC SDP oluşturulamadı.");
  } catch (...) {
    // Whatever was acquired so far is released; description is still null if creation failed.
    if (description) gstreamer().webrtc_session_description_free(description);
    gstreamer().mini_object_unref(GST_MINI_OBJECT_CAST(created));
    gstreamer().object_unref(webrtc);
    throw;
  }
  gstreamer().webrtc_session_description_free(description);
  gstreamer().mini_object_unref(GST_MINI_OBJECT_CAST(created));
  gstreamer().object_unref(webrtc);
}

void PeerConnection::setRemoteDescription(const std::string& sdp, DescriptionType type) {
  GstSDPMessage* message = nullptr;
  if (gstreamer().sdp_message_new_from_text(sdp.c_str(), &message) != GST_SDP_OK || message == nullptr)
    throw std::runtime_error("WebRTC SDP okunamadı.");
  // The description takes over message, so only the description is freed later. The check below
  // still reads message through it.
  GstWebRTCSessionDescription* description = gstreamer().webrtc_session_description_new(
      type == DescriptionType::Offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, message);
  // The check runs before any engine call. A description that would abort the process is rejected
  // with the same error as unreadable text.
  if (!iceCredentialsGivenOnce(*message)) {
    gstreamer().webrtc_session_description_free(description);
    throw std::runtime_error("WebRTC SDP okunamadı.");
  }
  GstElement* webrtc = nullptr;
  {
    std::lock_guard guard(core->lock);
    if (!core->closed) webrtc = GST_ELEMENT_CAST(gstreamer().object_ref(core->webrtc));
  }
  if (webrtc == nullptr) {
    gstreamer().webrtc_session_description_free(description);
    throw std::runtime_error("WebRTC bağlantısı kapalı.");
  }
  GstPromise* set = gstreamer().promise_new();
  gstreamer().signal_emit_by_name(webrtc, "set-remote-description", description, set);
  // The wait's failure is held until the promise, description and reference are released, and only
  // then rethrown, so nothing leaks on error.
  std::exception_ptr failure;
  try {
    awaitReply(set, "WebRTC SDP okunamadı.");
  } catch (...) {
    failure = std::current_exception();
  }
  gstreamer().mini_object_unref(GST_MINI_OBJECT_CAST(set));
  gstreamer().webrtc_session_description_free(description);
  gstreamer().object_unref(webrtc);
  if (failure) std::rethrow_exception(failure);
}

std::optional<std::string> PeerConnection::localDescription() const {
  GstWebRTCSessionDescription* description = nullptr;
  {
    std::lock_guard guard(core->lock);
    if (core->webrtc == nullptr) return std::nullopt;
    // The property hands back a copy that the caller frees. It is null until a local description
    // has been set.
    gstreamer().gobject_get(core->webrtc, "local-description", &description, nullptr);
  }
  if (description == nullptr) return std::nullopt;
  gchar* text = gstreamer().sdp_message_as_text(description->sdp);
  std::string sdp = text ? text : "";
  g_free(text);
  gstreamer().webrtc_session_description_free(description);
  if (sdp.empty()) return std::nullopt;
  // webrtcbin announces no message size limit of its own; without one the
  // other side may send messages larger than this side takes.
  if (sdp.find("a=max-message-size:") == std::string::npos) {
    const auto port = sdp.find("a=sctp-port:");
    if (port != std::string::npos) {
      const std::string line = "a=max-message-size:" + std::to_string(core->maxMessageSize) + "\r\n";
      const auto lineEnd = sdp.find("\r\n", port);
      if (lineEnd == std::string::npos)
        sdp += "\r\n" + line;
      else
        sdp.insert(lineEnd + 2, line);
    }
  }
  return sdp;
}

void PeerConnection::close() {
  // Same deferral as DataChannel::close. Repeated calls are harmless, because stop() returns at
  // once after the first.
  if (callbackDepth > 0) {
    Deferred::instance().post([peer = core] { peer->stop(); });
    return;
  }
  core->stop();
}

// This is an optional warm-up. Building and dropping one dtlsdec makes the shared certificate
// exist before the first connection needs it.
void prepare() {
  static std::once_flag once;
  std::call_once(once, [] {
    try {
      initialiseEngine();
    } catch (const std::exception&) {
      return;  // the first connection reports it
    }
    // The DTLS elements share one certificate per process, made by the first.
    if (GstElement* dtls = gstreamer().element_factory_make("dtlsdec", nullptr)) gstreamer().object_unref(dtls);
  });
}

}  // namespace hv::rtc
