// The page side of the command surface: invoke(name, args) and
// listen(event, callback), over the window shell's message handler or, in a
// browser, over the loopback transport.
(function () {
  "use strict";
  const listeners = new Map();
  function dispatch(name, payload) {
    const set = listeners.get(name);
    if (set) for (const cb of Array.from(set)) { try { cb(payload); } catch (e) { console.error(e); } }
  }
  const inShell = !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillet);
  // The window shell gives its pages a poster that signs each call.
  const post = window.__quilletPost || function (msg) { return window.webkit.messageHandlers.quillet.postMessage(msg); };
  let ready;
  let invoke;
  let close = function () {};
  if (inShell) {
    window.__quilletEvent = dispatch;
    ready = Promise.resolve();
    invoke = function (name, args) {
      const msg = { cmd: String(name) };
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) msg.bytes = true;
      else msg.args = JSON.stringify(args === undefined ? {} : args);
      return post(msg);
    };
  } else {
    const source = new EventSource("/events");
    const known = new Set();
    ready = new Promise(function (resolve) { source.addEventListener("open", function () { resolve(); }, { once: true }); });
    close = function () { source.close(); };
    window.__quilletWatch = function (name) {
      if (known.has(name)) return;
      known.add(name);
      source.addEventListener(name, function (e) {
        let payload = null;
        try { payload = JSON.parse(e.data); } catch (_) { return; }
        dispatch(name, payload);
      });
    };
    invoke = async function (name, args) {
      const res = await fetch("/invoke/" + encodeURIComponent(name), {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        credentials: "same-origin",
        body: JSON.stringify(args === undefined ? {} : args),
      });
      const text = await res.text();
      let value;
      try { value = JSON.parse(text); } catch (_) { value = text; }
      if (!res.ok) throw new Error(typeof value === "string" ? value : text);
      return value;
    };
  }
  function listen(name, cb) {
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(cb);
    if (window.__quilletWatch) window.__quilletWatch(name);
    return function () { listeners.get(name).delete(cb); };
  }
  // close() ends the event stream (a page that is done listening).
  window.quillet = { invoke: invoke, listen: listen, ready: ready, close: function () { close(); } };
})();
