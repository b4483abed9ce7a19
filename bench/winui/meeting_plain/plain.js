// The same call as the meeting page without its program: camera and
// microphone to every other page, signalling handed over directly by the
// benchmark, nothing exported.
const webview = globalThis.chrome.webview;
const peers = new Map();
// Signals from a page whose peer this page has not made yet (its start is
// still waiting for the camera): kept, and handled once the peer exists.
const early = new Map();
let self = "";
let stream = null;
let firstFrame = false;

function send(to, payload) {
  webview.postMessage({ type: "plain-signal", to, from: self, payload });
}

function makePeer(id) {
  const pc = new RTCPeerConnection({ iceServers: [], bundlePolicy: "max-bundle" });
  const peer = { pc, pending: [] };
  const video = document.createElement("video");
  video.autoplay = true;
  video.muted = true;
  video.playsInline = true;
  const audio = document.createElement("audio");
  audio.autoplay = true;
  document.body.append(video, audio);
  for (const track of stream.getTracks()) pc.addTrack(track, stream);
  pc.ontrack = (event) => {
    if (event.track.kind !== "video") {
      audio.srcObject = new MediaStream([event.track]);
      return;
    }
    video.srcObject = new MediaStream([event.track]);
    video.requestVideoFrameCallback(() => {
      if (firstFrame) return;
      firstFrame = true;
      webview.postMessage({ type: "plain-frame" });
    });
  };
  pc.onicecandidate = (event) => send(id, { candidate: event.candidate ? event.candidate.toJSON() : null });
  peers.set(id, peer);
  if (self < id)
    pc.createOffer()
      .then((offer) => pc.setLocalDescription(offer))
      .then(() => send(id, { description: pc.localDescription.toJSON() }));
}

globalThis.plainStart = async (me, others) => {
  self = me;
  stream = await navigator.mediaDevices.getUserMedia({
    video: { width: { ideal: 640 }, height: { ideal: 360 }, frameRate: { ideal: 15, max: 15 } },
    audio: true,
  });
  for (const id of others) makePeer(id);
  for (const id of others) {
    const kept = early.get(id) || [];
    early.delete(id);
    for (const message of kept) await plainReceive(message);
  }
  return true;
};

globalThis.plainReceive = async (message) => {
  const peer = peers.get(message.from);
  if (!peer) {
    if (!early.has(message.from)) early.set(message.from, []);
    early.get(message.from).push(message);
    return;
  }
  const { pc } = peer;
  if (message.payload.description) {
    await pc.setRemoteDescription(message.payload.description);
    if (message.payload.description.type === "offer") {
      await pc.setLocalDescription(await pc.createAnswer());
      send(message.from, { description: pc.localDescription.toJSON() });
    }
    for (const candidate of peer.pending.splice(0)) await pc.addIceCandidate(candidate);
  } else if (message.payload.candidate) {
    if (pc.remoteDescription) await pc.addIceCandidate(message.payload.candidate);
    else peer.pending.push(message.payload.candidate);
  }
};
