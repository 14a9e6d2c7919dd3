// The page's secure context: opened over plain http from another machine, the browser keeps the
// microphone and the audio codecs from it, and a notice says so with the https address of the
// same host and port; opened over https, the WebSocket is wss to the same origin.
"use strict";

(() => {
// Names under which the browser treats plain http as secure: this machine itself.
const thisMachine = ["localhost", "127.0.0.1", "[::1]"];

// The scheme of a WebSocket address given without one: wss from a page served over https (a
// browser allows nothing else there), ws otherwise.
function socketScheme() {
  return location.protocol === "https:" ? "wss://" : "ws://";
}

// The page's own address over https: the same host and port.
function httpsAddress() {
  return "https://" + location.host + "/";
}

// True when the page came over plain http from another machine, so that the microphone and the
// coded audio are off.
function needsHttps() {
  return location.protocol === "http:" && !thisMachine.includes(location.hostname) && !window.isSecureContext;
}

function showNotice() {
  const notice = document.getElementById("secure-notice");
  if (!notice || !needsHttps()) return;
  const link = document.getElementById("secure-link");
  link.href = httpsAddress();
  link.textContent = httpsAddress();
  notice.hidden = false;
}

window.vexmorClient = Object.assign(window.vexmorClient || {}, { secure: { socketScheme, httpsAddress, needsHttps, showNotice } });
})();
