// The meeting page: the program's media engine. It holds the peer
// connections of a room, the local camera, microphone and screen, and hands
// the program what it draws natively: video frames, the call state, the
// device lists and health reports. Every back-end call goes through the
// program over chrome.webview.

const webview = globalThis.chrome && globalThis.chrome.webview;
const $ = (id) => document.getElementById(id);

// ---------------------------------------------------------------- state

// Made at load; a new one for every later stay in a room: after leaving
// (see leaveRoom), and when the room has let this page go and takes it back
// in (see rejoin).
let client = crypto.randomUUID();
let sequence = 0;
const requests = new Map();
const auth = { currentUser: null };
let room = "";
let joined = false;
let starting = false;
// Advanced by a leave while a start is on its way: that start is taken back.
let startAttempt = 0;
// The program's commands that start or join a room, counted as they arrive:
// the program offers its leave control until the page has them and they
// have ended.
const startActions = new Set(["start", "join", "start-group", "direct-call"]);
let startsReceived = 0;
let desktopMode = false;
let directConversation = "";
let currentRoomTitle = "";
let roomLimit = 8;
let currentScreenOwner = "";
const peers = new Map();
// Signal ids already handled, oldest first; the oldest are forgotten.
const seen = new Set();
const seenLimit = 1000;
let polling = false;
let timer = 0;
// Advanced by every join and leave: replies of an earlier stay are dropped.
let stay = 0;
// Room states are numbered by when they were asked for, so that one asked
// before this page took the screen cannot take it away again.
let stateTicket = 0;
let screenTicket = 0;
let localTile = null;
let audioTrack = null;
let videoTrack = null;
let screenTrack = null;
let mediaBusy = false;
let lastMediaBroadcast = 0;
let audioBlocked = false;
let iceServers = [];

// Devices and reports.
const preferenceKey = "halvio.media.settings";
const devicePreferences = {
  camera: "",
  microphone: "",
  cameraProfile: "",
  volume: 100,
  echo: true,
  noise: true,
  quality: 85,
  frameInterval: 67,
};
let micWanted = false;
let cameraWanted = false;
let micGeneration = 0;
let cameraGeneration = 0;
const pendingCameraTracks = new Set();
let devicePreview = null;
let previewGeneration = 0;
let previewBusy = false;
let previewMeter = null;
// Why the last preview, listing or device change failed, for the program's
// device dialog ("" when nothing failed since the dialog asked last).
let deviceProblem = "";
let callMeter = null;
let meterValue = 0;
const frameCanvas = document.createElement("canvas");
const frameContext = frameCanvas.getContext("2d", { alpha: false });
let nativeFramePending = null;
let nativeFrameSent = 0;
// A loaded machine can take longer to encode a large frame than an
// acknowledgement may take: an encode in progress is never given up for
// the next one, or none would ever finish and they would pile up.
let nativeFrameEncoding = false;
let nativeFrameSequence = 0;
let nativeFrameCursor = 0;
let lastNativeFrame = -Infinity;
// The attempt due when the interval after an acknowledged frame ends.
let nativeFrameTimer = 0;
let healthBusy = false;
// A frame whose acknowledgement never comes is given up after this long.
const frameReleaseMs = 2000;

// ---------------------------------------------------------------- helpers

function messageOf(error) {
  if (error && typeof error.message === "string" && error.message) return error.message;
  return String(error);
}

// The browser words its device errors in English; the user reads them in
// Turkish, chosen by the error's name.
const deviceErrorTexts = {
  NotFoundError: "Aygıt bulunamadı. Kamera veya mikrofonun bağlı olduğunu denetleyin.",
  NotAllowedError: "Aygıt kullanma izni verilmedi.",
  NotReadableError: "Aygıt başka bir uygulama tarafından kullanılıyor ya da okunamıyor.",
  OverconstrainedError: "Aygıt istenen ayarları desteklemiyor. Başka bir aygıt seçin.",
  AbortError: "Aygıt açılırken işlem yarıda kesildi. Yeniden deneyin.",
};

function deviceMessageOf(error) {
  const name = error && typeof error.name === "string" ? error.name : "";
  return Object.prototype.hasOwnProperty.call(deviceErrorTexts, name) ? deviceErrorTexts[name] : messageOf(error);
}

function status(text) {
  const value = String(text);
  $("status").textContent = value.includes("GOOGLE_LOGIN_REQUIRED")
    ? "Lütfen uygulamadan Google hesabınızla giriş yapın."
    : value;
}

function post(message) {
  if (!webview) throw new Error("Toplantı köprüsü yok.");
  webview.postMessage(message);
}

function nativeCall(request) {
  const id = ++sequence;
  return new Promise((resolve, reject) => {
    const timeout = setTimeout(() => {
      requests.delete(id);
      reject(new Error("Toplantı servisi yanıt vermedi."));
    }, 30000);
    requests.set(id, { resolve, reject, timeout });
    try {
      post({ id, request });
    } catch (error) {
      clearTimeout(timeout);
      requests.delete(id);
      reject(error);
    }
  });
}

function call(action, extra = {}) {
  return nativeCall({ action, client, room, ...extra });
}

// Tells the room that the page has left its stay under the id `as`. The
// page's next stay comes in under a new id: a page that goes straight back
// is then met by the others as the new stay it is (one that did not hear
// it leave would keep the connection of the last stay, whose other end is
// closed), and a late signal of the last stay is refused rather than taken
// for the new one.
function leaveRoom(as = client) {
  const left = call("leave", { client: as });
  if (as === client) client = crypto.randomUUID();
  return left;
}

function signal(to, payload) {
  return call("signal", { to, payload });
}

// Signals to one peer go out one after the other: each call is its own job
// in the program, and a later one must not overtake an earlier one (a media
// state overtaken by an older one would stay wrong).
function signalPeer(peer, payload) {
  const sent = peer.sending.catch(() => {}).then(() => signal(peer.id, payload));
  peer.sending = sent;
  return sent;
}

function bounded(operation, ms = 3000) {
  let timeout = 0;
  return Promise.race([
    Promise.resolve(operation).finally(() => clearTimeout(timeout)),
    new Promise((_, reject) => {
      timeout = setTimeout(() => reject(new Error("Medya işlemi zaman aşımına uğradı.")), ms);
    }),
  ]);
}

// A bound for an operation of several steps (a camera tried in one profile
// after another): it fails only when no step has ended for `ms`, so a slow
// but working device on a busy computer is waited for and a hung one is not.
// `run` gets the function that marks a step as ended. Gives the operation
// itself (to stop what it delivers late) and the bounded result.
function boundedSteps(run, ms) {
  let timeout = 0;
  let settled = false;
  let expire = () => {};
  const expired = new Promise((_, reject) => {
    expire = reject;
  });
  const step = () => {
    if (settled) return;
    clearTimeout(timeout);
    timeout = setTimeout(() => expire(new Error("Medya işlemi zaman aşımına uğradı.")), ms);
  };
  step();
  const operation = Promise.resolve().then(() => run(step));
  const result = Promise.race([operation, expired]).finally(() => {
    settled = true;
    clearTimeout(timeout);
  });
  return { operation, result };
}

function clamp(value, low, high) {
  return Math.min(high, Math.max(low, value));
}

function code(value) {
  const text = String(value || "").trim();
  try {
    const url = new URL(text);
    return url.hash.replace(/^#/, "");
  } catch {
    return text;
  }
}

function validRoom(value) {
  return /^[0-9a-f]{24}$/.test(value);
}

function remember(id) {
  seen.add(id);
  while (seen.size > seenLimit) seen.delete(seen.values().next().value);
}

function mediaState() {
  return {
    mic: !!audioTrack && audioTrack.enabled,
    camera: !!videoTrack && videoTrack.enabled,
    screen: !!screenTrack,
  };
}

function stopTrack(track) {
  if (track) track.stop();
}

// ---------------------------------------------------------------- messages

if (webview) {
  webview.addEventListener("message", (event) => {
    const data = event.data;
    if (!data || typeof data !== "object") return;
    if (data.type === "video-frame-ack") return acknowledgeFrame(data.sequence);
    if (data.type === "native-control") return void nativeControl(data);
    const pending = requests.get(data.id);
    if (!pending) return;
    requests.delete(data.id);
    clearTimeout(pending.timeout);
    if (typeof data.error === "string") pending.reject(new Error(data.error));
    else pending.resolve(data.result);
  });
}

async function nativeControl(packet) {
  if (packet && startActions.has(packet.action)) startsReceived++;
  try {
    switch (packet && packet.action) {
      case "direct-call":
        directConversation = String(packet.conversation || "");
        try {
          await start(true, [], false, packet.name ? String(packet.name) : "Messenger");
        } finally {
          directConversation = "";
        }
        break;
      case "video-settings":
        await videoSettings(packet);
        break;
      case "start-group":
        await start(true, Array.isArray(packet.members) ? packet.members : [], false, String(packet.name || ""));
        break;
      case "start":
        await start(true, [], packet.desktop === true);
        break;
      case "join":
        if (joined) throw new Error("Önce mevcut görüşmeden ayrılın.");
        await start(false);
        break;
      case "invite":
        $("room").value = String(packet.room || "");
        status("Görüşme daveti geldi. Katıl düğmesine basın.");
        break;
      case "focus":
        break;
      case "stop-preview":
        stopDevicePreview();
        break;
      case "refresh-devices":
        deviceProblem = "";
        await refreshDevices();
        sendNativeDevices();
        break;
      case "volume":
        $("speaker-volume").value = String(Number(packet.value));
        applyVolume();
        break;
      case "camera-device":
      case "mic-device":
        await chooseDevice(packet.action === "camera-device" ? "video" : "audio", String(packet.value || ""));
        break;
      case "preview":
        await startDevicePreview();
        break;
      case "mic":
        await toggleCapture("audio");
        break;
      case "camera":
        await toggleCapture("video");
        break;
      case "screen":
        await toggleScreen();
        break;
      case "sound":
        playAll();
        break;
      case "leave":
        await leave();
        break;
      default:
        break;
    }
  } catch (error) {
    status(messageOf(error));
  }
}
globalThis.halvioMediaControl = nativeControl;

// ---------------------------------------------------------------- start-up

async function bootstrap() {
  $("room").value = location.hash.replace(/^#/, "");
  let reply;
  try {
    reply = (await nativeCall({ action: "bootstrap" })) || {};
    auth.currentUser = {
      displayName: String(reply.name || ""),
      email: String(reply.email || ""),
      photoURL: String(reply.photoURL || ""),
    };
    iceServers = Array.isArray(reply.iceServers) ? reply.iceServers.filter((s) => typeof s === "string") : [];
    $("identity").textContent = auth.currentUser.displayName || auth.currentUser.email;
    for (const id of ["create", "join", "room"]) $(id).disabled = false;
    $("room").value = String(reply.code || "");
    status("Google hesabınızla giriş yapıldı. Toplantı oluşturabilir veya katılabilirsiniz.");
    if (!reply.desktopCall) {
      await loadContacts();
    } else {
      desktopMode = true;
      $("directory").hidden = true;
      $("device-settings").open = true;
      $("lobby-title").textContent = "Kamera ve mikrofon görüşmesi";
      $("lobby-text").textContent = "Bağlı bilgisayarla görüntülü ve sesli görüşme.";
      $("screen").hidden = true;
      status("Kamera ve mikrofon görüşmesi için karşı tarafın davetini kabul edebilirsiniz.");
      if (reply.code) $("create").hidden = true;
      await refreshDevices();
    }
    if (reply.autoJoin) await start(false);
  } catch (error) {
    status(messageOf(error));
  }
}

// ---------------------------------------------------------------- rooms

// Thrown inside a start that a leave has taken back.
const startWithdrawn = new Error("withdrawn");

async function start(create, members = [], desktopCall = false, title = "") {
  if (joined || starting) return;
  starting = true;
  const attempt = ++startAttempt;
  const stillWanted = () => {
    if (attempt !== startAttempt) throw startWithdrawn;
  };
  let entered = false;
  $("create").disabled = true;
  $("join").disabled = true;
  stopDevicePreview();
  try {
    let target;
    if (create) {
      const extra = { title: title || "Görüşme" };
      if (directConversation) extra.conversation = directConversation;
      const created = await call("create", extra);
      stillWanted();
      target = String((created && created.room) || "");
    } else {
      target = code($("room").value);
    }
    if (!validRoom(target)) throw new Error("Geçerli toplantı kodu girin.");
    room = target;
    const state = await call("join");
    stillWanted();
    joined = true;
    entered = true;
    stay++;
    $("invite").textContent = room;
    $("lobby").hidden = true;
    $("call").hidden = false;
    const name = auth.currentUser && auth.currentUser.displayName;
    localTile = makeTile(client, name ? `${name} (siz)` : "Siz", true);
    localTile.state.textContent = "Kamera ve mikrofon kapalı";
    await sync(state, ++stateTicket, stay);
    stillWanted();
    startPolling();
    if (desktopCall) {
      await call("inviteDesktop");
      stillWanted();
    }
    if (members.length) {
      await call("invite", { members });
      stillWanted();
    }
    status(
      desktopMode
        ? "Karşı tarafın katılması bekleniyor. Kamera ve mikrofon düğmelerinden aygıtlarınızı açabilirsiniz."
        : "Toplantı açık. Davet kodunu paylaşın. Kamera ve mikrofon kapalı.",
    );
  } catch (error) {
    // Taken back meanwhile, a step's failure (the room the page has left
    // refusing it) says nothing any more.
    if (attempt !== startAttempt) {
      // Once in the room, the leave that took the start back has left it.
      // Before, the back end may have let this page in (or made its room)
      // meanwhile: it hears that the page is not there; the program, that
      // no call runs.
      if (!entered) {
        await leaveRoom().catch(() => {});
        status(leftText());
      }
      return;
    }
    if (joined) await leave();
    status(messageOf(error));
  } finally {
    starting = false;
    if (auth.currentUser) {
      $("create").disabled = false;
      $("join").disabled = false;
    }
  }
}

function startPolling() {
  clearInterval(timer);
  timer = setInterval(poll, 1000);
}

function stopPolling() {
  clearInterval(timer);
  timer = 0;
}

async function sync(data, ticket, during) {
  if (!joined || during !== stay || !data || typeof data !== "object") return;
  if (typeof data.title === "string") currentRoomTitle = data.title;
  roomLimit = Number(data.limit) || 8;
  currentScreenOwner = typeof data.screenOwner === "string" ? data.screenOwner : "";
  if (screenTrack && currentScreenOwner && currentScreenOwner !== client && ticket > screenTicket)
    await stopScreen(false).catch(() => {});
  const members = data.members && typeof data.members === "object" ? data.members : {};
  const ids = Object.keys(members);
  $("count").textContent = `${ids.length} / ${roomLimit} kişi`;
  for (const [id, peer] of peers) if (!(id in members)) removePeer(peer);
  for (const id of ids) {
    if (id === client || peers.has(id)) continue;
    const member = members[id] && typeof members[id] === "object" ? members[id] : {};
    await addPeer(id, String(member.name || ""), String(member.photoURL || ""));
    if (!joined || during !== stay) return;
  }
  for (const packet of Array.isArray(data.signals) ? data.signals : []) {
    if (!packet || typeof packet !== "object" || seen.has(packet.id)) continue;
    const peer = peers.get(packet.from);
    if (!peer) continue;
    remember(packet.id);
    await receiveSignal(peer, packet.payload && typeof packet.payload === "object" ? packet.payload : {});
    if (!joined || during !== stay) return;
  }
}

async function poll() {
  if (!joined || polling) return;
  polling = true;
  const during = stay;
  const ticket = ++stateTicket;
  try {
    const state = await call("poll");
    await sync(state, ticket, during);
    if (joined && during === stay && Date.now() - lastMediaBroadcast > 10000) {
      lastMediaBroadcast = Date.now();
      for (const peer of peers.values()) signalPeer(peer, { media: mediaState() }).catch((e) => status(messageOf(e)));
    }
  } catch (error) {
    if (joined && during === stay) {
      if (droppedTexts.includes(messageOf(error))) await rejoin();
      else status(`Toplantı bağlantısı: ${messageOf(error)}`);
    }
  } finally {
    polling = false;
  }
}

// What the room answers a page it no longer counts as a member, and a page
// whose room has ended.
const droppedTexts = ["Bu görüşmenin katılımcısı değilsiniz.", "Görüşme bulunamadı."];

// The room let this page go while it was silent (a stalled browser, a
// computer asleep, a network gone for a while), though the person never
// left: the page goes back in. It does so under a new client id, so that
// the others, who dropped the old one, meet it with new connections rather
// than mend dead ones. Refused (the room has ended or filled up), the call
// is over for this page, and the page says so.
async function rejoin() {
  const during = ++stay;
  for (const peer of [...peers.values()]) removePeer(peer);
  // The room gave the screen away with the member, and the others saw the
  // share end: it is not taken back without the person's word (another may
  // be sharing by now). The camera goes on where its track still runs.
  const screenStopped = !!screenTrack;
  if (screenTrack) await stopScreen(false).catch(() => {});
  const cameraStopped = !!videoTrack && videoTrack.readyState === "ended";
  if (cameraStopped) {
    videoTrack = null;
    cameraWanted = false;
    cameraGeneration++;
    updateLocalMedia();
  }
  client = crypto.randomUUID();
  const joinedAs = client;
  if (localTile) localTile.article.dataset.id = client;
  try {
    const state = await call("join");
    if (!joined || during !== stay) {
      // Left meanwhile: that leave may have reached the room before this
      // join did.
      leaveRoom(joinedAs).catch(() => {});
      return;
    }
    status(rejoinedText(screenStopped, cameraStopped));
    await sync(state, ++stateTicket, during);
  } catch (error) {
    if (!joined || during !== stay) return;
    await leave();
    status(`Görüşme bağlantısı koptu ve yeniden kurulamadı: ${messageOf(error)}`);
  }
}

// Back in the room: what stopped meanwhile is said first, in words the
// program shows (a connection problem) and that fit its one status line.
function rejoinedText(screenStopped, cameraStopped) {
  if (!screenStopped && !cameraStopped) return "Görüşmeye yeniden bağlanıldı.";
  const stopped = [screenStopped && "ekran paylaşımınız", cameraStopped && "kameranız"].filter(Boolean).join(" ve ");
  return `Bağlantı sorunu nedeniyle ${stopped} durdu; görüşmeye yeniden bağlanıldı.`;
}

// The person has the screen share or the camera back that the rejoin text
// says stopped: the line no longer says so, and names only what is still
// off (nothing once both are back). Any other text on the line stays. The
// same goes for a rejoin text that a device failure covers for now.
function resumedAfterRejoin(screenBack, cameraBack) {
  const resumed = (text) => {
    for (const [screen, camera] of [[true, false], [false, true], [true, true]]) {
      if (text !== rejoinedText(screen, camera)) continue;
      const screenOff = screen && !screenBack;
      const cameraOff = camera && !cameraBack;
      return screenOff || cameraOff ? rejoinedText(screenOff, cameraOff) : "";
    }
    return text;
  };
  for (const failure of captureFailures.values()) failure.before = resumed(failure.before);
  const text = $("status").textContent;
  if (resumed(text) !== text) status(resumed(text));
}

// A microphone or camera that could not be opened, by kind: the text the
// line got and the text it held before. Once that device opens, the failure
// no longer holds: a line that still says it says again what it said
// before (a text from the other device's failure included), and any other
// text stays.
const captureFailures = new Map();

function captureFailed(kind, message) {
  const earlier = captureFailures.get(kind);
  const line = $("status").textContent;
  // Failing again keeps what the line said before the first failure.
  const before = earlier && earlier.text === line ? earlier.before : line;
  status(`${kind === "audio" ? "Mikrofon" : "Kamera"} açılamadı: ${message}`);
  captureFailures.set(kind, { text: $("status").textContent, before });
}

function captureOpened(kind) {
  const failure = captureFailures.get(kind);
  if (!failure) return;
  captureFailures.delete(kind);
  for (const other of captureFailures.values()) if (other.before === failure.text) other.before = failure.before;
  if ($("status").textContent === failure.text) status(failure.before);
}

function leftText() {
  return desktopMode ? "Görüntülü görüşme sona erdi." : "Toplantıdan ayrıldınız.";
}

async function leave() {
  stopCallMeter();
  stopDevicePreview();
  // A start on its way is taken back (it ends by telling the back end).
  if (starting) startAttempt++;
  if (!joined) return;
  joined = false;
  stay++;
  micWanted = false;
  cameraWanted = false;
  micGeneration++;
  cameraGeneration++;
  audioBlocked = false;
  stopPolling();
  for (const peer of peers.values()) closePeer(peer);
  peers.clear();
  for (const track of pendingCameraTracks) track.stop();
  pendingCameraTracks.clear();
  stopTrack(audioTrack);
  stopTrack(videoTrack);
  stopTrack(screenTrack);
  audioTrack = videoTrack = screenTrack = null;
  $("screen-self").srcObject = null;
  $("tiles").replaceChildren();
  localTile = null;
  $("call").hidden = true;
  $("lobby").hidden = false;
  $("mic").textContent = "Mikrofon kapalı";
  $("camera").textContent = "Kamera kapalı";
  $("screen").textContent = "Ekran paylaş";
  $("sound").hidden = true;
  try {
    await leaveRoom();
  } catch {
    // The back end lets a silent member go by itself.
  }
  status(leftText());
}

window.addEventListener("pagehide", () => {
  stopDevicePreview();
  if (!joined) return;
  joined = false;
  stay++;
  stopPolling();
  for (const peer of peers.values()) closePeer(peer);
  peers.clear();
  for (const track of [audioTrack, videoTrack, screenTrack]) stopTrack(track);
  audioTrack = videoTrack = screenTrack = null;
  call("leave").catch(() => {});
});

// ---------------------------------------------------------------- tiles

function makeTile(id, name, own) {
  const article = document.createElement("article");
  article.dataset.id = id;
  const video = document.createElement("video");
  video.autoplay = true;
  video.playsInline = true;
  video.muted = true;
  const audio = document.createElement("audio");
  audio.autoplay = true;
  audio.muted = own;
  audio.volume = devicePreferences.volume / 100;
  const label = document.createElement("div");
  label.className = "label";
  const title = document.createElement("div");
  title.textContent = name;
  const state = document.createElement("div");
  state.className = "state";
  state.textContent = own ? "" : "Bağlanıyor…";
  label.append(title, state);
  article.append(video, audio, label);
  $("tiles").append(article);
  return { article, video, audio, state, name };
}

function makeScreenVideo() {
  const video = document.createElement("video");
  video.autoplay = true;
  video.playsInline = true;
  video.muted = true;
  return video;
}

// ---------------------------------------------------------------- peers

async function addPeer(id, name, photoURL) {
  const pc = new RTCPeerConnection({
    iceServers: iceServers.length ? [{ urls: iceServers }] : [],
    bundlePolicy: "max-bundle",
  });
  const tile = makeTile(id, name, false);
  const peer = {
    id,
    name,
    pc,
    tile,
    photoURL,
    media: null,
    pending: [],
    candidates: [],
    iceTimer: 0,
    polite: client > id,
    makingOffer: false,
    settingAnswer: false,
    ignoreOffer: false,
    negotiateAgain: false,
    audio: null,
    video: null,
    screenTransceiver: null,
    screenSender: null,
    screenVideo: makeScreenVideo(),
    audioPriorityApplied: false,
    audioBufferStats: null,
    sending: Promise.resolve(),
    failed: false,
    connectTimer: 0,
  };
  peers.set(id, peer);
  // A connection that never comes (the browser may keep checking without
  // an end) counts as failed after a while, so that the user hears of it.
  peer.connectTimer = setTimeout(() => connectionFailed(peer), connectLimitMs);
  // Only the first offerer makes the transceivers: a transceiver made here
  // is never matched to one the other side offers, so both making them
  // would send every track twice.
  if (!peer.polite) {
    peer.audio = pc.addTransceiver("audio", { direction: "sendrecv" }).sender;
    peer.video = pc.addTransceiver("video", { direction: "sendrecv" }).sender;
    peer.screenTransceiver = pc.addTransceiver("video", { direction: "sendrecv" });
    peer.screenSender = peer.screenTransceiver.sender;
  }
  pc.ontrack = (event) => onTrack(peer, event);
  pc.onconnectionstatechange = () => onConnectionState(peer);
  pc.onicecandidate = (event) => {
    if (event.candidate) {
      peer.candidates.push(event.candidate.toJSON());
      scheduleCandidates(peer, 100);
    } else {
      scheduleCandidates(peer, 0);
    }
  };
  await attachPeerTracks(peer).catch((error) => status(`Medya gönderim sorunu: ${messageOf(error)}`));
  pc.onnegotiationneeded = () => negotiatePeer(peer);
  if (client < id) negotiatePeer(peer);
}

function closePeer(peer) {
  clearTimeout(peer.iceTimer);
  clearTimeout(peer.connectTimer);
  peer.pc.close();
  peer.screenVideo.srcObject = null;
  // A person who has gone is no longer one whose media cannot be reached.
  clearFailedStatus(peer);
}

function removePeer(peer) {
  closePeer(peer);
  peer.tile.article.remove();
  peers.delete(peer.id);
}

function scheduleCandidates(peer, ms) {
  clearTimeout(peer.iceTimer);
  peer.iceTimer = setTimeout(() => {
    if (!joined || !peer.candidates.length || peers.get(peer.id) !== peer) return;
    const candidates = peer.candidates.splice(0);
    signalPeer(peer, { candidates }).catch((error) => status(messageOf(error)));
  }, ms);
}

function videoTransceivers(pc) {
  return pc
    .getTransceivers()
    .filter((t) => t.mid !== null && !t.stopped && t.receiver.track && t.receiver.track.kind === "video");
}

function onTrack(peer, event) {
  const track = event.track;
  let element;
  if (track.kind === "audio") {
    element = peer.tile.audio;
    configureAudioReceiver(event.receiver);
  } else {
    const screen = event.transceiver === peer.screenTransceiver || videoTransceivers(peer.pc)[1] === event.transceiver;
    if (screen) {
      peer.screenTransceiver = event.transceiver;
      peer.screenSender = event.transceiver.sender;
      element = peer.screenVideo;
    } else {
      element = peer.tile.video;
    }
  }
  element.srcObject = new MediaStream([track]);
  play(element);
  track.addEventListener("unmute", () => play(element));
}

const connectLimitMs = 30000;
const connectionFailedText = "Medya bağlantısı kurulamadı";

// The participant's media cannot reach this page (or this page's theirs):
// said on the tile and the status line until a connection comes after all.
function connectionFailed(peer) {
  clearTimeout(peer.connectTimer);
  if (peers.get(peer.id) !== peer || peer.pc.connectionState === "connected") return;
  peer.failed = true;
  peer.tile.state.textContent = connectionFailedText;
  status(`${connectionFailedText}: ${peer.name}`);
}

// The status line no longer says that this participant's media failed.
function clearFailedStatus(peer) {
  if (peer.failed && $("status").textContent === `${connectionFailedText}: ${peer.name}`) status("");
}

function onConnectionState(peer) {
  const state = peer.pc.connectionState;
  if (state === "failed") {
    connectionFailed(peer);
    peer.pc.restartIce();
    negotiatePeer(peer);
  } else if (state === "connected") {
    clearTimeout(peer.connectTimer);
    clearFailedStatus(peer);
    peer.failed = false;
    configureAudioSender(peer);
    configureVideoSender(peer).catch((error) => status(messageOf(error)));
  }
  peer.tile.state.textContent =
    state === "connected" ? "Bağlandı" : state === "failed" || peer.failed ? connectionFailedText : "Bağlanıyor…";
}

async function negotiatePeer(peer) {
  const pc = peer.pc;
  if (!joined || pc.signalingState === "closed") return;
  if (peer.makingOffer || pc.signalingState !== "stable") {
    peer.negotiateAgain = true;
    return;
  }
  peer.makingOffer = true;
  peer.negotiateAgain = false;
  try {
    // Without a description of its own the browser makes the offer in the
    // same queued step that sets it: an offer of the other side arriving
    // meanwhile then rolls this one back rather than leave a stale offer
    // to fail on "have-remote-offer".
    await pc.setLocalDescription();
    if (pc.localDescription && pc.localDescription.type === "offer")
      await signalPeer(peer, { description: pc.localDescription.toJSON(), media: mediaState() });
  } catch (error) {
    // The change this offer carried is still unsaid: the next answer that
    // leaves the connection stable says it.
    peer.negotiateAgain = true;
    if (pc.signalingState !== "closed") status(`Medya gönderimi hazırlanamadı: ${messageOf(error)}`);
  } finally {
    peer.makingOffer = false;
  }
}

// An offer may have brought transceivers of its own: the senders are the
// first audio and video ones that the session negotiated, the screen the
// second video one.
function rebindSenders(peer) {
  const live = peer.pc.getTransceivers().filter((t) => t.mid !== null && !t.stopped);
  const audio = live.find((t) => t.receiver.track && t.receiver.track.kind === "audio");
  const videos = live.filter((t) => t.receiver.track && t.receiver.track.kind === "video");
  if (audio) {
    peer.audio = audio.sender;
    if (audio.direction !== "sendrecv") audio.direction = "sendrecv";
  }
  if (videos[0]) {
    peer.video = videos[0].sender;
    if (videos[0].direction !== "sendrecv") videos[0].direction = "sendrecv";
  }
  if (videos[1]) {
    peer.screenTransceiver = videos[1];
    peer.screenSender = videos[1].sender;
    if (videos[1].direction !== "sendrecv") videos[1].direction = "sendrecv";
  }
}

async function receiveSignal(peer, payload) {
  const pc = peer.pc;
  try {
    if (payload.media && typeof payload.media === "object") {
      peer.media = { mic: !!payload.media.mic, camera: !!payload.media.camera, screen: !!payload.media.screen };
    }
    const description = payload.description;
    if (description && typeof description === "object") {
      const readyForOffer = !peer.makingOffer && (pc.signalingState === "stable" || peer.settingAnswer);
      const collision = description.type === "offer" && !readyForOffer;
      peer.ignoreOffer = !peer.polite && collision;
      if (peer.ignoreOffer) return;
      peer.settingAnswer = description.type === "answer";
      try {
        await pc.setRemoteDescription(description);
      } finally {
        peer.settingAnswer = false;
      }
      rebindSenders(peer);
      await attachPeerTracks(peer);
      for (const candidate of peer.pending.splice(0)) await pc.addIceCandidate(candidate);
      if (description.type === "offer") {
        await pc.setLocalDescription();
        await signalPeer(peer, { description: pc.localDescription.toJSON(), media: mediaState() });
      }
      configureAudioSender(peer);
      await configureVideoSender(peer);
      if (peer.negotiateAgain && pc.signalingState === "stable") negotiatePeer(peer);
    }
    if (Array.isArray(payload.candidates)) {
      for (const candidate of payload.candidates) {
        if (peer.ignoreOffer) continue;
        if (pc.remoteDescription) await pc.addIceCandidate(candidate);
        else peer.pending.push(candidate);
      }
    }
  } catch (error) {
    const text = `Bağlantı sorunu: ${messageOf(error)}`;
    peer.tile.state.textContent = text;
    status(text);
  }
}

async function attachPeerTracks(peer) {
  const pairs = [
    [peer.audio, audioTrack],
    [peer.video, videoTrack],
    [peer.screenSender, screenTrack],
  ].filter(([sender]) => sender);
  const results = await Promise.allSettled(pairs.map(([sender, track]) => bounded(sender.replaceTrack(track))));
  const failed = results.find((r) => r.status === "rejected");
  if (failed) throw failed.reason;
}

// A sender whose transceiver already sends takes a new track (or none)
// without an offer. An offer made anyway meets the other side's own when both
// change their tracks at once (a screen taken over by another sharer), and the
// side that gives way lost the pictures of that transceiver in the browser.
function needsOffer(peer, sender) {
  const transceiver = peer.pc.getTransceivers().find((t) => t.sender === sender);
  const direction = transceiver && transceiver.currentDirection;
  return !peer.pc.remoteDescription || (direction !== "sendrecv" && direction !== "sendonly");
}

async function replace(kind, track) {
  updateLocalMedia();
  const results = await Promise.allSettled(
    [...peers.values()].map(async (peer) => {
      const sender = kind === "audio" ? peer.audio : peer.video;
      if (!sender) return;
      await bounded(sender.replaceTrack(track));
      if (kind === "audio") configureAudioSender(peer);
      else await configureVideoSender(peer);
      if (needsOffer(peer, sender)) negotiatePeer(peer);
    }),
  );
  const failed = results.find((r) => r.status === "rejected");
  if (failed) status(`Medya gönderim sorunu: ${messageOf(failed.reason)}`);
}

function updateLocalMedia() {
  const state = mediaState();
  $("mic").textContent = state.mic ? "Mikrofon açık" : "Mikrofon kapalı";
  $("camera").textContent = state.camera ? "Kamera açık" : "Kamera kapalı";
  $("mic").classList.toggle("on", state.mic);
  $("camera").classList.toggle("on", state.camera);
  if (localTile) {
    localTile.video.srcObject = videoTrack ? new MediaStream([videoTrack]) : null;
    if (videoTrack) play(localTile.video);
    localTile.state.textContent =
      state.camera && state.mic
        ? "Kamera ve mikrofon açık"
        : state.camera
          ? "Kamera açık, mikrofon kapalı"
          : state.mic
            ? "Mikrofon açık, kamera kapalı"
            : "Kamera ve mikrofon kapalı";
  }
  for (const peer of peers.values()) signalPeer(peer, { media: state }).catch((error) => status(messageOf(error)));
}

// ---------------------------------------------------------------- screen

async function toggleScreen() {
  if (mediaBusy || !joined) return;
  mediaBusy = true;
  try {
    if (screenTrack) {
      await stopScreen(true);
      return;
    }
    const stream = await navigator.mediaDevices.getDisplayMedia({ video: { frameRate: { max: 15 } }, audio: false });
    const track = stream.getVideoTracks()[0];
    for (const other of stream.getTracks()) if (other !== track) other.stop();
    if (!track) throw new Error("Ekran görüntüsü alınamadı.");
    if (!joined) {
      track.stop();
      return;
    }
    // The track is this page's screen only once the room has taken it: a
    // room state asked for before then still names the previous owner and
    // would stop the new screen as if another sharer had come since.
    try {
      await call("share-screen");
    } catch (error) {
      track.stop();
      throw error;
    }
    if (!joined) {
      track.stop();
      return;
    }
    screenTrack = track;
    currentScreenOwner = client;
    screenTicket = stateTicket;
    track.addEventListener("ended", () => {
      if (joined && screenTrack === track) stopScreen(true).catch(() => stopScreen(false).catch(() => {}));
    });
    $("screen-self").srcObject = new MediaStream([track]);
    play($("screen-self"));
    await Promise.all(
      [...peers.values()].map(async (peer) => {
        if (peer.screenSender) await bounded(peer.screenSender.replaceTrack(track));
        if (!peer.screenSender || needsOffer(peer, peer.screenSender)) negotiatePeer(peer);
      }),
    );
    updateLocalMedia();
    $("screen").textContent = "Paylaşımı durdur";
    resumedAfterRejoin(true, false);
  } catch (error) {
    if (screenTrack) await stopScreen(false).catch(() => {});
    status(`Ekran paylaşımı: ${messageOf(error)}`);
  } finally {
    mediaBusy = false;
  }
}

async function stopScreen(notify) {
  if (notify) await call("stop-screen");
  const track = screenTrack;
  screenTrack = null;
  stopTrack(track);
  $("screen-self").srcObject = null;
  if (currentScreenOwner === client) currentScreenOwner = "";
  await Promise.allSettled(
    [...peers.values()].map(async (peer) => {
      if (peer.screenSender) await bounded(peer.screenSender.replaceTrack(null));
      if (!peer.screenSender || needsOffer(peer, peer.screenSender)) negotiatePeer(peer);
    }),
  );
  updateLocalMedia();
  $("screen").textContent = "Ekran paylaş";
}

// ---------------------------------------------------------------- sound

function play(element) {
  const started = element.play();
  if (!started || typeof started.then !== "function") return;
  started.then(
    () => {
      if (!(element instanceof HTMLAudioElement)) return;
      audioBlocked = [...peers.values()].some((peer) => peer.tile.audio.srcObject && peer.tile.audio.paused);
      $("sound").hidden = !audioBlocked;
    },
    (error) => {
      if (!(element instanceof HTMLAudioElement) || (error && error.name === "AbortError")) return;
      audioBlocked = true;
      $("sound").hidden = false;
      status("Ses oynatma sorunu: Sesi etkinleştir düğmesine basın.");
    },
  );
}

function playAll() {
  for (const peer of peers.values()) if (peer.tile.audio.srcObject) play(peer.tile.audio);
}

// ---------------------------------------------------------------- directory

function button(text, action) {
  const element = document.createElement("button");
  element.textContent = text;
  element.addEventListener("click", async () => {
    element.disabled = true;
    try {
      await action();
    } catch (error) {
      status(messageOf(error));
    } finally {
      element.disabled = false;
    }
  });
  return element;
}

async function loadContacts() {
  const reply = (await call("contacts")) || {};
  const contacts = Array.isArray(reply.contacts) ? reply.contacts : [];
  const groups = Array.isArray(reply.groups) ? reply.groups : [];
  const contactList = $("contacts");
  const groupList = $("groups");
  const members = $("group-members");
  contactList.replaceChildren();
  groupList.replaceChildren();
  members.replaceChildren();
  for (const contact of contacts) {
    const row = document.createElement("div");
    row.className = "row";
    row.append(`${contact.name} · ${contact.email}`);
    row.append(
      button("Toplantı başlat", () => start(true, [contact.id])),
      button("Kaldır", async () => {
        if (!confirm("Kişi listenizden kaldırılsın mı?")) return;
        await call("removeContact", { id: contact.id });
        await loadContacts();
      }),
    );
    contactList.append(row);
    const label = document.createElement("label");
    const box = document.createElement("input");
    box.type = "checkbox";
    box.value = String(contact.id);
    label.append(box, ` ${contact.name}`);
    members.append(label);
  }
  for (const group of groups) {
    const row = document.createElement("div");
    row.className = "row";
    const ids = Array.isArray(group.members) ? group.members : [];
    row.append(`${group.name} · ${ids.length} kişi`);
    row.append(
      button("Toplantı başlat", () => start(true, ids)),
      button("Grubu kaldır", async () => {
        if (!confirm("Grup kaldırılsın mı?")) return;
        await call("removeGroup", { id: group.id });
        await loadContacts();
      }),
    );
    groupList.append(row);
  }
  if (!contacts.length)
    contactList.textContent = "Henüz kayıtlı kişi yok. Kullanıcı önce Halvio üzerinden Google ile giriş yapmalı.";
  if (!groups.length) groupList.textContent = "Henüz kullanıcı grubu yok.";
}

async function addContact() {
  await call("addContact", { email: $("contact-email").value });
  $("contact-email").value = "";
  await loadContacts();
  status("Kullanıcı eklendi.");
}

async function saveGroup() {
  const members = [...$("group-members").querySelectorAll("input:checked")].map((box) => box.value);
  await call("saveGroup", { name: $("group-name").value, members });
  $("group-name").value = "";
  await loadContacts();
  status("Kullanıcı grubu kaydedildi.");
}

async function copyCode() {
  try {
    await navigator.clipboard.writeText(room);
    status("Davet kodu kopyalandı.");
  } catch {
    const selection = getSelection();
    selection.selectAllChildren($("invite"));
    status("Kodu Ctrl+C ile kopyalayabilirsiniz.");
  }
}

// ---------------------------------------------------------------- preferences

function loadDevicePreferences() {
  try {
    const stored = JSON.parse(localStorage.getItem(preferenceKey) || "null");
    if (stored && typeof stored === "object") {
      for (const key of ["camera", "microphone", "cameraProfile"])
        if (typeof stored[key] === "string") devicePreferences[key] = stored[key];
      if (Number.isFinite(stored.quality)) devicePreferences.quality = clamp(stored.quality, 20, 100);
      if (Number.isFinite(stored.frameInterval)) devicePreferences.frameInterval = clamp(stored.frameInterval, 40, 1000);
      if (Number.isFinite(stored.volume)) devicePreferences.volume = clamp(stored.volume, 0, 100);
      for (const key of ["echo", "noise"]) if (typeof stored[key] === "boolean") devicePreferences[key] = stored[key];
    }
  } catch {
    // An unreadable value leaves the defaults.
  }
  $("speaker-volume").value = String(devicePreferences.volume);
  $("volume-label").textContent = `%${devicePreferences.volume}`;
  $("echo-cancel").checked = devicePreferences.echo;
  $("noise-suppress").checked = devicePreferences.noise;
}

function saveDevicePreferences() {
  try {
    localStorage.setItem(preferenceKey, JSON.stringify(devicePreferences));
  } catch {
    // They still apply for this page's life.
  }
}

function frameRateLimit() {
  return Math.min(15, 1000 / devicePreferences.frameInterval);
}

function cameraConstraints(profile) {
  const exact = (width, height) => ({
    width: { exact: width },
    height: { exact: height },
    frameRate: { ideal: 15, max: 15 },
  });
  const constraints =
    profile === "uvc-640"
      ? exact(640, 480)
      : profile === "uvc-320"
        ? exact(320, 240)
        : profile === "hd-15"
          ? exact(1280, 720)
          : { width: { ideal: 640 }, height: { ideal: 360 }, frameRate: { ideal: frameRateLimit(), max: frameRateLimit() } };
  if (devicePreferences.camera) constraints.deviceId = { exact: devicePreferences.camera };
  return constraints;
}

function microphoneConstraints() {
  const constraints = {
    latency: { ideal: 0.02 },
    sampleRate: { ideal: 48000 },
    echoCancellation: devicePreferences.echo,
    noiseSuppression: devicePreferences.noise,
    autoGainControl: true,
    channelCount: { ideal: 1 },
  };
  if (devicePreferences.microphone) constraints.deviceId = { exact: devicePreferences.microphone };
  return constraints;
}

// ---------------------------------------------------------------- camera

async function openCameraStream(cancelled, step = () => {}) {
  const profiles = [...new Set([devicePreferences.cameraProfile, "uvc-640", "uvc-320", "hd-15", ""])];
  let lastError = null;
  for (const profile of profiles) {
    if (cancelled()) throw new Error("Kamera açma iptal edildi.");
    let stream = null;
    try {
      stream = await navigator.mediaDevices.getUserMedia({ video: cameraConstraints(profile), audio: false });
    } catch (error) {
      step();
      lastError = error;
      if (cancelled()) throw error;
      continue;
    }
    step();
    const track = stream.getVideoTracks()[0];
    pendingCameraTracks.add(track);
    const drop = () => {
      pendingCameraTracks.delete(track);
      for (const t of stream.getTracks()) t.stop();
    };
    if (cancelled()) {
      drop();
      throw new Error("Kamera açma iptal edildi.");
    }
    const green = await greenFrame(track);
    step();
    if (cancelled()) {
      drop();
      throw new Error("Kamera açma iptal edildi.");
    }
    if (green) {
      drop();
      continue;
    }
    pendingCameraTracks.delete(track);
    devicePreferences.cameraProfile = profile;
    saveDevicePreferences();
    return stream;
  }
  if (lastError) throw lastError;
  throw new Error("Kamera görüntüsü tüm uyumluluk profillerinde yeşil görünüyor. Kamera sürücüsünü yeniden başlatın.");
}

// The grab waits for the camera's next frame. A busy computer delays frames
// by far more than an idle one; only a camera that sends none for 10 s
// counts as having no picture (then good, as any failure here), still
// within the opening's own bound.
async function greenFrame(track) {
  if (typeof ImageCapture !== "function") return false;
  try {
    const bitmap = await bounded(new ImageCapture(track).grabFrame(), 10000);
    const width = 96;
    const height = Math.max(1, Math.round((bitmap.height * width) / bitmap.width));
    const canvas = new OffscreenCanvas(width, height);
    const context = canvas.getContext("2d", { willReadFrequently: true });
    context.drawImage(bitmap, 0, 0, width, height);
    bitmap.close();
    const pixels = context.getImageData(0, 0, width, height).data;
    let looked = 0;
    let greens = 0;
    let red = 0;
    let green = 0;
    let blue = 0;
    for (let i = 0; i < pixels.length; i += 16) {
      const r = pixels[i];
      const g = pixels[i + 1];
      const b = pixels[i + 2];
      looked++;
      if (g > 80 && g > 1.45 * r && g > 1.45 * b) greens++;
      red += r;
      green += g;
      blue += b;
    }
    if (!looked) return false;
    return greens / looked > 0.92 && green / looked - Math.max(red / looked, blue / looked) > 45;
  } catch {
    return false;
  }
}

async function toggleCapture(kind) {
  if (!joined) return;
  const audio = kind === "audio";
  let generation;
  if (audio) {
    micWanted = !micWanted;
    generation = ++micGeneration;
  } else {
    cameraWanted = !cameraWanted;
    generation = ++cameraGeneration;
  }
  const current = () => (audio ? micGeneration : cameraGeneration) === generation;
  const wanted = audio ? micWanted : cameraWanted;
  try {
    if (!wanted) {
      const track = audio ? audioTrack : videoTrack;
      if (audio) {
        audioTrack = null;
        stopCallMeter();
      } else {
        videoTrack = null;
        for (const pending of pendingCameraTracks) pending.stop();
        pendingCameraTracks.clear();
      }
      stopTrack(track);
      await replace(kind, null);
      return;
    }
    // The camera's profiles and picture checks are steps of their own: the
    // 15 s run from the last one that ended.
    const { operation: opening, result } = boundedSteps(
      (step) =>
        audio
          ? navigator.mediaDevices.getUserMedia({ audio: microphoneConstraints(), video: false })
          : openCameraStream(() => !current(), step),
      15000,
    );
    // A late opening (a slow permission, a cancelled camera) never revives
    // a device that was switched off meanwhile.
    opening.then(
      (stream) => {
        if (!current()) for (const track of stream.getTracks()) track.stop();
      },
      () => {},
    );
    const stream = await result;
    const track = audio ? stream.getAudioTracks()[0] : stream.getVideoTracks()[0];
    if (!current() || !joined) {
      for (const t of stream.getTracks()) t.stop();
      return;
    }
    // Said before the track goes out, so that a sending failure is what the
    // line shows.
    captureOpened(kind);
    if (audio) {
      audioTrack = track;
      startCallMeter(track);
    } else {
      videoTrack = track;
      resumedAfterRejoin(false, true);
    }
    await replace(kind, track);
  } catch (error) {
    if (current()) {
      if (audio) {
        micWanted = false;
        micGeneration++;
      } else {
        cameraWanted = false;
        cameraGeneration++;
      }
      captureFailed(kind, deviceMessageOf(error));
    }
  } finally {
    if (audio) $("mic").textContent = audioTrack ? "Mikrofon açık" : "Mikrofon kapalı";
    else $("camera").textContent = videoTrack ? "Kamera açık" : "Kamera kapalı";
  }
}

async function changeInput(kind) {
  stopDevicePreview();
  saveDevicePreferences();
  const audio = kind === "audio";
  const old = audio ? audioTrack : videoTrack;
  if (!joined || !old) return;
  try {
    let stream;
    if (audio) {
      stream = await bounded(navigator.mediaDevices.getUserMedia({ audio: microphoneConstraints(), video: false }), 15000);
    } else {
      const generation = cameraGeneration;
      stream = await openCameraStream(() => generation !== cameraGeneration);
    }
    const track = audio ? stream.getAudioTracks()[0] : stream.getVideoTracks()[0];
    track.enabled = old.enabled;
    if ((audio ? audioTrack : videoTrack) !== old) {
      for (const t of stream.getTracks()) t.stop();
      return;
    }
    if (audio) {
      audioTrack = track;
      startCallMeter(track);
    } else {
      videoTrack = track;
    }
    old.stop();
    await replace(kind, track);
  } catch (error) {
    deviceFailed(`Aygıt değiştirilemedi; mevcut aygıt kullanılıyor: ${messageOf(error)}`);
  }
}

async function chooseDevice(kind, value) {
  const list = kind === "video" ? $("camera-device") : $("mic-device");
  if (value && ![...list.options].some((option) => option.value === value)) list.add(new Option("Kayıtlı aygıt", value));
  list.value = value;
  devicePreferences[kind === "video" ? "camera" : "microphone"] = value;
  await changeInput(kind);
}

function applyVolume() {
  const volume = clamp(Math.round(Number($("speaker-volume").value) || 0), 0, 100);
  devicePreferences.volume = volume;
  $("volume-label").textContent = `%${volume}`;
  for (const peer of peers.values()) peer.tile.audio.volume = volume / 100;
  saveDevicePreferences();
}

async function videoSettings(packet) {
  const quality = Number.isFinite(packet.quality) ? packet.quality : devicePreferences.quality;
  const interval = Number.isFinite(packet.frameInterval) ? packet.frameInterval : devicePreferences.frameInterval;
  devicePreferences.quality = clamp(quality, 20, 100);
  devicePreferences.frameInterval = clamp(interval, 40, 1000);
  saveDevicePreferences();
  if (videoTrack)
    await bounded(videoTrack.applyConstraints({ frameRate: { ideal: frameRateLimit(), max: frameRateLimit() } }));
  await Promise.allSettled([...peers.values()].map((peer) => configureVideoSender(peer)));
  sendNativeDevices();
}

// ---------------------------------------------------------------- device lists

async function refreshDevices() {
  try {
    const devices = await navigator.mediaDevices.enumerateDevices();
    fillDeviceList($("camera-device"), devices, "videoinput", devicePreferences.camera, "Kamera ");
    fillDeviceList($("mic-device"), devices, "audioinput", devicePreferences.microphone, "Mikrofon ");
    $("device-status").textContent = "Aygıtlar listelendi. İsimleri görmek için önizlemeye izin verin.";
  } catch (error) {
    const text = `Aygıtlar listelenemedi: ${messageOf(error)}`;
    $("device-status").textContent = text;
    deviceProblem = text;
  }
}

function fillDeviceList(list, devices, kind, preferred, unnamed) {
  list.replaceChildren(new Option("Linux varsayılanı", ""));
  let number = 0;
  let connected = false;
  for (const device of devices) {
    if (device.kind !== kind) continue;
    connected = true;
    if (!device.deviceId) continue;
    number++;
    list.add(new Option(device.label || `${unnamed}${number}`, device.deviceId));
  }
  if (preferred && ![...list.options].some((option) => option.value === preferred)) {
    // Until the page may use a device, the browser shows that a kind has
    // devices but not which: a saved one is then neither found nor missing.
    // It is missing only where the browser names the devices of its kind,
    // or has none of that kind at all.
    const missing = number > 0 || !connected;
    list.add(new Option(missing ? "Kayıtlı aygıt (bağlı değil)" : "Kayıtlı aygıt", preferred));
  }
  list.value = preferred;
}

function sendNativeDevices() {
  const entries = (list) => [...list.options].map((option) => ({ id: option.value, label: option.text }));
  try {
    post({
      type: "native-devices",
      cameras: entries($("camera-device")),
      microphones: entries($("mic-device")),
      preferences: { ...devicePreferences },
      problem: deviceProblem,
    });
  } catch {
    // Without the bridge nobody listens.
  }
}

// ---------------------------------------------------------------- preview and meters

// The program's dialog shows the page's device failures: the status line
// below is the page's own and nobody sees it.
function deviceFailed(text) {
  $("device-status").textContent = text;
  deviceProblem = text;
  sendNativeDevices();
}

async function startDevicePreview() {
  if (previewBusy) return;
  if (joined) {
    deviceFailed("Görüşme sırasında kamera ve mikrofon düğmelerini kullanın.");
    return;
  }
  previewBusy = true;
  let generation = previewGeneration;
  try {
    stopDevicePreview();
    generation = previewGeneration;
    const stream = await openCameraStream(() => generation !== previewGeneration || joined);
    try {
      const microphone = await navigator.mediaDevices.getUserMedia({ audio: microphoneConstraints(), video: false });
      for (const track of microphone.getAudioTracks()) stream.addTrack(track);
    } catch (error) {
      for (const track of stream.getTracks()) track.stop();
      throw error;
    }
    if (generation !== previewGeneration || joined) {
      for (const track of stream.getTracks()) track.stop();
      return;
    }
    devicePreview = stream;
    const element = $("device-preview");
    element.srcObject = stream;
    element.hidden = false;
    play(element);
    if (stream.getAudioTracks()[0]) previewMeter = startMeter(stream.getAudioTracks()[0], false);
    // Now that a device is open the browser names them all: the program's
    // lists get the names too.
    deviceProblem = "";
    await refreshDevices();
    sendNativeDevices();
  } catch (error) {
    // Stopped while it opened (the dialog closed, a call began): nothing
    // failed.
    if (generation !== previewGeneration) return;
    stopDevicePreview();
    await refreshDevices();
    deviceFailed(`Önizleme açılamadı: ${deviceMessageOf(error)}`);
  } finally {
    previewBusy = false;
  }
}

function stopDevicePreview() {
  previewGeneration++;
  for (const track of pendingCameraTracks) track.stop();
  pendingCameraTracks.clear();
  if (previewMeter) previewMeter.stop();
  previewMeter = null;
  if (devicePreview) for (const track of devicePreview.getTracks()) track.stop();
  devicePreview = null;
  const element = $("device-preview");
  element.srcObject = null;
  element.hidden = true;
  setMeter(0);
}

function setMeter(value) {
  meterValue = value;
  $("mic-meter").value = value;
}

// The level of a track: the root mean square of 256 samples, scaled.
function startMeter(track, call) {
  let context;
  try {
    context = new AudioContext({ latencyHint: "interactive" });
  } catch {
    return null;
  }
  const source = context.createMediaStreamSource(new MediaStream([track]));
  const analyser = context.createAnalyser();
  analyser.fftSize = 256;
  source.connect(analyser);
  const samples = new Float32Array(256);
  let running = true;
  let handle = 0;
  const read = () => {
    if (!running) return;
    if (track.readyState === "ended") return meter.stop();
    analyser.getFloatTimeDomainData(samples);
    let sum = 0;
    for (const sample of samples) sum += sample * sample;
    setMeter(Math.min(100, Math.sqrt(sum / samples.length) * 400));
    handle = call ? setTimeout(read, 200) : requestAnimationFrame(read);
  };
  const meter = {
    track,
    stop() {
      if (!running) return;
      running = false;
      clearTimeout(handle);
      cancelAnimationFrame(handle);
      source.disconnect();
      context.close().catch(() => {});
      setMeter(0);
    },
  };
  context.resume().then(read, () => meter.stop());
  return meter;
}

function startCallMeter(track) {
  stopCallMeter();
  callMeter = startMeter(track, true);
}

function stopCallMeter() {
  if (callMeter) callMeter.stop();
  callMeter = null;
}

// ---------------------------------------------------------------- sender settings

function configureAudioReceiver(receiver) {
  try {
    if ("jitterBufferTarget" in receiver) receiver.jitterBufferTarget = 40;
    else receiver.playoutDelayHint = 0.04;
  } catch {
    // Only a hint.
  }
}

async function configureAudioSender(peer) {
  for (const receiver of peer.pc.getReceivers()) if (receiver.track && receiver.track.kind === "audio") configureAudioReceiver(receiver);
  const sender = peer.audio;
  if (!sender) return;
  try {
    const parameters = sender.getParameters();
    if (!parameters.encodings || !parameters.encodings.length) return;
    for (const encoding of parameters.encodings) {
      encoding.priority = "high";
      encoding.networkPriority = "high";
      encoding.maxBitrate = 64000;
    }
    await bounded(sender.setParameters(parameters));
    peer.audioPriorityApplied = true;
  } catch {
    peer.audioPriorityApplied = false;
  }
}

async function configureVideoSender(peer) {
  const sender = peer.video;
  if (!sender) return;
  const parameters = sender.getParameters();
  if (!parameters.encodings || !parameters.encodings.length) return;
  for (const encoding of parameters.encodings) {
    encoding.maxBitrate = Math.round(150000 + (devicePreferences.quality / 100) * 2850000);
    encoding.maxFramerate = frameRateLimit();
  }
  await bounded(sender.setParameters(parameters));
}

// ---------------------------------------------------------------- reports

function frameSources() {
  const sources = [];
  if (joined && localTile && videoTrack && videoTrack.enabled) sources.push([client, localTile.video]);
  if (screenTrack) sources.push([`screen:${client}`, $("screen-self")]);
  for (const peer of peers.values()) {
    if (!peer.media || peer.media.camera !== false) sources.push([peer.id, peer.tile.video]);
    if (peer.media && peer.media.screen) sources.push([`screen:${peer.id}`, peer.screenVideo]);
  }
  if (devicePreview && !joined) sources.push(["preview", $("device-preview")]);
  return sources.filter(([, video]) => video.readyState >= 2 && video.videoWidth > 0);
}

function readBase64(blob) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result).slice(String(reader.result).indexOf(",") + 1));
    reader.onerror = () => reject(new Error("Video karesi okunamadı."));
    reader.readAsDataURL(blob);
  });
}

// Native frames go out no faster than 15 a second, whatever the preference.
function nativeFrameGap() {
  return Math.max(67, devicePreferences.frameInterval);
}

// The most the program takes in one picture; a larger video is sent
// smaller, in its own proportions, rather than refused frame after frame.
// (Its text stays far below the program's limit: even noise takes less
// than a byte a pixel as JPEG.)
const nativeFrameMaxSide = 8192;
const nativeFrameMaxPixels = 16777216;

function nativeFrameSize(width, height) {
  const scale = Math.min(
    1,
    nativeFrameMaxSide / width,
    nativeFrameMaxSide / height,
    Math.sqrt(nativeFrameMaxPixels / (width * height)),
  );
  return [Math.max(1, Math.floor(width * scale)), Math.max(1, Math.floor(height * scale))];
}

async function sendNativeFrame() {
  if (nativeFrameEncoding) return;
  const now = performance.now();
  if (nativeFramePending !== null) {
    if (now - nativeFrameSent < frameReleaseMs) return;
    nativeFramePending = null;
  }
  if (now - lastNativeFrame < nativeFrameGap()) return;
  const sources = frameSources();
  if (!sources.length) return;
  lastNativeFrame = now;
  const [peer, video] = sources[nativeFrameCursor % sources.length];
  nativeFrameCursor++;
  const number = ++nativeFrameSequence;
  nativeFramePending = number;
  nativeFrameSent = now;
  nativeFrameEncoding = true;
  try {
    const [width, height] = nativeFrameSize(video.videoWidth, video.videoHeight);
    if (frameCanvas.width !== width) frameCanvas.width = width;
    if (frameCanvas.height !== height) frameCanvas.height = height;
    frameContext.drawImage(video, 0, 0, width, height);
    const blob = await new Promise((resolve) => frameCanvas.toBlob(resolve, "image/jpeg", 0.85));
    if (!blob) throw new Error("Video karesi kodlanamadı.");
    const data = await readBase64(blob);
    if (nativeFramePending !== number) return;
    nativeFrameSent = performance.now();
    post({ type: "video-frame", peer, sequence: number, data });
  } catch (error) {
    if (nativeFramePending === number) nativeFramePending = null;
    status(`Görüntü işleme sorunu: ${messageOf(error)}`);
  } finally {
    nativeFrameEncoding = false;
  }
}

function acknowledgeFrame(number) {
  if (nativeFramePending === null || number !== nativeFramePending) return;
  nativeFramePending = null;
  // The next frame starts when its interval ends, not at the next 20 ms tick
  // after it: on the tick alone a 67 ms interval became 80.
  clearTimeout(nativeFrameTimer);
  const wait = lastNativeFrame + nativeFrameGap() - performance.now();
  nativeFrameTimer = setTimeout(sendNativeFrame, Math.max(0, wait) + 1);
}

function participantEntry(peer) {
  const receiving = (element) => {
    const stream = element.srcObject;
    const track = stream && stream.getTracks()[0];
    return !!track && track.readyState === "live" && !track.muted;
  };
  return {
    id: peer.id,
    name: peer.name,
    photoURL: peer.photoURL || "",
    mic: peer.media ? peer.media.mic : receiving(peer.tile.audio),
    camera: peer.media ? peer.media.camera : receiving(peer.tile.video),
    connected: peer.pc.connectionState === "connected",
    failed: peer.failed && peer.pc.connectionState !== "connected",
  };
}

function sendNativeState() {
  const state = mediaState();
  const participants = [];
  if (joined && localTile)
    participants.push({
      id: client,
      name: "Siz",
      photoURL: (auth.currentUser && auth.currentUser.photoURL) || "",
      mic: state.mic,
      camera: state.camera,
      connected: true,
    });
  for (const peer of peers.values()) participants.push(participantEntry(peer));
  if (devicePreview && !joined)
    participants.push({
      id: "preview",
      name: "Yerel önizleme",
      mic: devicePreview.getAudioTracks().length > 0,
      camera: devicePreview.getVideoTracks().length > 0,
      connected: true,
    });
  try {
    post({
      type: "native-state",
      audioBlocked,
      joined,
      starting,
      startsReceived,
      room,
      client,
      title: currentRoomTitle,
      limit: roomLimit,
      mic: state.mic,
      camera: state.camera,
      screen: state.screen,
      screenOwner: currentScreenOwner,
      micLevel: meterValue,
      status: $("status").textContent,
      participants,
    });
  } catch {
    // Without the bridge nobody listens.
  }
}

async function sendMediaHealth() {
  if (!joined || healthBusy) return;
  healthBusy = true;
  try {
    const connections = [];
    for (const peer of [...peers.values()]) {
      const stats = await bounded(peer.pc.getStats());
      let outgoingAudio = 0;
      let incomingAudio = 0;
      let packetsLost = 0;
      let jitterDelay = 0;
      let emitted = 0;
      let roundTripMs = null;
      let audioLevel = null;
      let totalAudioEnergy = null;
      const pairs = new Map();
      let nominated = null;
      stats.forEach((report) => {
        if (report.type === "outbound-rtp" && report.kind === "audio") outgoingAudio += report.bytesSent || 0;
        if (report.type === "inbound-rtp" && report.kind === "audio") {
          incomingAudio += report.bytesReceived || 0;
          packetsLost += report.packetsLost || 0;
          jitterDelay += report.jitterBufferDelay || 0;
          emitted += report.jitterBufferEmittedCount || 0;
        }
        if (report.type === "media-source" && report.kind === "audio") {
          audioLevel = report.audioLevel ?? null;
          totalAudioEnergy = report.totalAudioEnergy ?? null;
        }
        if (report.type === "candidate-pair") {
          pairs.set(report.id, report);
          if (report.nominated && report.state === "succeeded") nominated = report;
        }
      });
      if (nominated && typeof nominated.currentRoundTripTime === "number")
        roundTripMs = nominated.currentRoundTripTime * 1000;
      const previous = peer.audioBufferStats;
      let jitterBufferMs = null;
      if (previous && emitted > previous.emitted)
        jitterBufferMs = ((jitterDelay - previous.delay) / (emitted - previous.emitted)) * 1000;
      peer.audioBufferStats = { delay: jitterDelay, emitted };
      const transceiver = peer.pc.getTransceivers().find((t) => t.sender === peer.audio);
      if (audioTrack && audioTrack.readyState === "live" && peer.pc.connectionState === "connected" && transceiver) {
        if (peer.audio.track !== audioTrack) await bounded(peer.audio.replaceTrack(audioTrack)).catch(() => {});
        if (transceiver.direction !== "sendrecv" && transceiver.direction !== "sendonly") {
          transceiver.direction = "sendrecv";
          negotiatePeer(peer);
        }
      }
      connections.push({
        state: peer.pc.connectionState,
        audioDirection: transceiver ? transceiver.currentDirection : null,
        senderHasMicrophone: !!audioTrack && !!peer.audio && peer.audio.track === audioTrack,
        outgoingAudio,
        incomingAudio,
        audioLevel,
        totalAudioEnergy,
        jitterBufferMs,
        roundTripMs,
        packetsLost,
        audioPriorityApplied: peer.audioPriorityApplied,
        playbackPaused: peer.tile.audio.paused,
      });
    }
    if (!joined) return;
    post({
      type: "media-health",
      microphone: audioTrack
        ? {
            label: audioTrack.label,
            state: audioTrack.readyState,
            enabled: audioTrack.enabled,
            muted: audioTrack.muted,
            level: meterValue,
            captureLatency:
              typeof audioTrack.getSettings().latency === "number" ? audioTrack.getSettings().latency : null,
          }
        : null,
      connections,
      frameAwaitingAcknowledgement: nativeFramePending !== null,
    });
  } catch (error) {
    status(`Medya tanılama sorunu: ${messageOf(error)}`);
  } finally {
    healthBusy = false;
  }
}

// ---------------------------------------------------------------- wiring

$("create").addEventListener("click", () => start(true, [], desktopMode));
$("join").addEventListener("click", () => start(false));
$("mic").addEventListener("click", () => toggleCapture("audio"));
$("camera").addEventListener("click", () => toggleCapture("video"));
$("screen").addEventListener("click", () => toggleScreen());
$("sound").addEventListener("click", () => playAll());
$("leave").addEventListener("click", () => leave());
$("copy").addEventListener("click", () => copyCode());
$("add-contact").addEventListener("click", () => addContact().catch((error) => status(messageOf(error))));
$("save-group").addEventListener("click", () => saveGroup().catch((error) => status(messageOf(error))));
$("speaker-volume").addEventListener("input", () => applyVolume());
$("camera-device").addEventListener("change", () => {
  devicePreferences.camera = $("camera-device").value;
  changeInput("video");
});
$("mic-device").addEventListener("change", () => {
  devicePreferences.microphone = $("mic-device").value;
  changeInput("audio");
});
$("echo-cancel").addEventListener("change", () => {
  devicePreferences.echo = $("echo-cancel").checked;
  changeInput("audio");
});
$("noise-suppress").addEventListener("change", () => {
  devicePreferences.noise = $("noise-suppress").checked;
  changeInput("audio");
});
$("refresh-devices").addEventListener("click", () => refreshDevices().then(sendNativeDevices));
$("preview-start").addEventListener("click", () => startDevicePreview());
$("preview-stop").addEventListener("click", () => stopDevicePreview());
navigator.mediaDevices.addEventListener("devicechange", () => refreshDevices());

loadDevicePreferences();
sendNativeDevices();
refreshDevices().then(sendNativeDevices);
setInterval(sendNativeFrame, 20);
setInterval(sendNativeState, 500);
setInterval(sendMediaHealth, 5000);
bootstrap();
