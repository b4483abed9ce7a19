// Frames for the tiles benchmark: N sources drawn on canvases, one JPEG
// frame in flight at a time, round robin, at most one every `interval` ms:
// the meeting page's own pacing. Or, as the plain peer, the same canvases
// shown in <video> elements of the same size at the browser's own pace,
// counted by requestVideoFrameCallback.
"use strict";
window.bench = { sent: 0, acked: 0, latencies: [], shown: 0, running: false };
const sources = [];
function makeSources(count, width, height) {
  sources.length = 0;
  for (let i = 0; i < count; ++i) {
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    sources.push({ canvas, context: canvas.getContext("2d"), tick: 0 });
  }
}
function draw(source, index) {
  const c = source.context, w = source.canvas.width, h = source.canvas.height;
  source.tick += 1;
  const g = c.createLinearGradient(0, 0, w, h);
  g.addColorStop(0, `hsl(${(source.tick * 7 + index * 40) % 360},70%,45%)`);
  g.addColorStop(1, `hsl(${(source.tick * 3 + 180) % 360},60%,30%)`);
  c.fillStyle = g;
  c.fillRect(0, 0, w, h);
  c.fillStyle = "#fff";
  c.font = `${Math.round(h / 6)}px sans-serif`;
  c.fillText(`p${index} ${source.tick}`, w / 10, h / 2);
}
const pending = new Map();
let next = 0, sequence = 0, interval = 67, lastSend = 0, timer = null;
function sendNext() {
  timer = null;
  if (!window.bench.running || pending.size) return;
  const wait = lastSend + interval - performance.now();
  if (wait > 0) { timer = setTimeout(sendNext, wait); return; }
  // The interval counts from the start of a frame's work, as the meeting
  // page counts it, so the encoding falls inside it.
  lastSend = performance.now();
  const index = next;
  next = (next + 1) % sources.length;
  const source = sources[index];
  draw(source, index);
  const data = source.canvas.toDataURL("image/jpeg", 0.85).slice("data:image/jpeg;base64,".length);
  sequence += 1;
  pending.set(sequence, performance.now());
  window.bench.sent += 1;
  chrome.webview.postMessage({ type: "video-frame", peer: "p" + index, sequence, data });
}
chrome.webview.addEventListener("message", (event) => {
  const m = event.data;
  if (!m || m.type !== "video-frame-ack") return;
  const sent = pending.get(m.sequence);
  if (sent === undefined) return;
  pending.delete(m.sequence);
  window.bench.acked += 1;
  window.bench.latencies.push(performance.now() - sent);
  if (!timer) sendNext();
});
window.startFrames = (count, width, height, every) => {
  makeSources(count, width, height);
  interval = every;
  window.bench = { sent: 0, acked: 0, latencies: [], shown: 0, running: true };
  pending.clear();
  sendNext();
  return true;
};
window.stopFrames = () => { window.bench.running = false; return true; };
window.resetCounts = () => {
  window.bench.sent = 0; window.bench.acked = 0; window.bench.latencies = []; window.bench.shown = 0;
  return true;
};
// The peer: every source on a <video> of its own, of the source's own size,
// paced by the browser alone: a source draws its next frame as soon as its
// video has shown the one before (requestVideoFrameCallback), so the rate is
// what plain <video> elements reach, not the meeting page's pacing.
window.startVideos = (count, width, height) => {
  makeSources(count, width, height);
  window.bench = { sent: 0, acked: 0, latencies: [], shown: 0, running: true };
  sources.forEach((source, index) => {
    const video = document.createElement("video");
    video.muted = true;
    video.autoplay = true;
    video.width = width;
    video.height = height;
    video.srcObject = source.canvas.captureStream();
    document.body.appendChild(video);
    let drawnAt = 0;
    const drawNext = () => {
      if (!window.bench.running) return;
      draw(source, index);
      drawnAt = performance.now();
    };
    const onFrame = () => {
      if (!window.bench.running) return;
      if (drawnAt) { window.bench.shown += 1; window.bench.latencies.push(performance.now() - drawnAt); drawnAt = 0; }
      video.requestVideoFrameCallback(onFrame);
      drawNext();
    };
    video.requestVideoFrameCallback(onFrame);
    // A frame drawn before the video was playing may never be shown: a
    // source that waited a second draws again.
    const watchdog = () => {
      if (!window.bench.running) return;
      if (drawnAt && performance.now() - drawnAt > 1000) drawNext();
      setTimeout(watchdog, 1000);
    };
    drawNext();
    setTimeout(watchdog, 1000);
  });
  return true;
};
