// Until the meetings page arrives: takes the program's commands and does
// nothing with them.
"use strict";
window.halvioMediaControl = function (command) { return command && command.action; };
if (window.chrome && window.chrome.webview) {
  window.chrome.webview.addEventListener("message", function () {});
}
