// The test page: records what the program sends and does what the test asks,
// through functions the test calls over DevTools.
"use strict";
window.pageToken = Math.random().toString(36).slice(2);
window.received = [];
window.controls = [];
window.track = null;
chrome.webview.addEventListener("message", (event) => {
  // The benchmark's echo: straight back to the program.
  if (event.data && event.data.type === "echo") chrome.webview.postMessage(event.data);
  else window.received.push(event.data);
  // The device dialog asks for the lists; the page answers with one of each
  // when the test wants it.
  if (event.data && event.data.action === "refresh-devices" && window.answerDevices)
    chrome.webview.postMessage({
      type: "native-devices",
      cameras: [{ id: "test-camera", label: "Test kamerası" }],
      microphones: [{ id: "test-microphone", label: "Test mikrofonu" }],
    });
});
window.halvioMediaControl = (command) => {
  window.controls.push({ command, activation: navigator.userActivation.isActive });
};
window.post = (message) => chrome.webview.postMessage(message);
window.tryCamera = async () => {
  try {
    const stream = await navigator.mediaDevices.getUserMedia({ video: true });
    window.track = stream.getVideoTracks()[0];
    return "live";
  } catch (error) {
    return error.name;
  }
};
window.permissionState = async (name) => (await navigator.permissions.query({ name })).state;
window.postFromDataFrame = (message) => new Promise((resolve) => {
  const frame = document.createElement("iframe");
  // The frame speaks through whatever the browser gave it, the binding
  // itself included, so that a missing shim does not hide a leak.
  const script = "const m = " + JSON.stringify(JSON.stringify(message)) + ";" +
    "if (window.chrome && chrome.webview) chrome.webview.postMessage(JSON.parse(m));" +
    "else if (window.__halvioPost) __halvioPost(m);";
  frame.src = "data:text/html," + encodeURIComponent("<script>" + script + "</scr" + "ipt>");
  frame.onload = () => resolve(true);
  document.body.appendChild(frame);
});
