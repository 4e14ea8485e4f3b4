// The page side of the command surface: invoke(name, args) and
// listen(event, callback), over the window shell's message handler or, in a
// browser, over the loopback transport (whose one event stream a shared
// worker keeps for all of that browser's pages).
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
    const known = new Set();
    // The stream and a call's reply come over two connections, so a reply
    // can be read before the events sent while its call ran (a streamed
    // answer's text before its failure, say). The reply names each event's
    // last number; it is handed over once those have been heard, or after
    // a few seconds when the stream broke and they will not come.
    const heardUpTo = new Map();
    let waiting = [];
    function heard(name, id) {
      const n = Number(id);
      if (!(n > (heardUpTo.get(name) || 0))) return;
      heardUpTo.set(name, n);
      waiting = waiting.filter(function (w) {
        if (!w.need.every(function (e) { return (heardUpTo.get(e[0]) || 0) >= e[1]; })) return true;
        w.done();
        return false;
      });
    }
    function caughtUp(header) {
      let sent = null;
      try { sent = JSON.parse(header || "null"); } catch (_) { sent = null; }
      if (!sent || typeof sent !== "object") return Promise.resolve();
      const need = Object.entries(sent).filter(function (e) {
        return known.has(e[0]) && (heardUpTo.get(e[0]) || 0) < Number(e[1]);
      });
      if (!need.length) return Promise.resolve();
      return new Promise(function (resolve) {
        const w = { need: need, done: function () { clearTimeout(w.timer); resolve(); } };
        w.timer = setTimeout(function () { waiting = waiting.filter(function (x) { return x !== w; }); resolve(); }, 3000);
        waiting.push(w);
      });
    }
    let opened;
    ready = new Promise(function (resolve) { opened = resolve; });
    // The page's own stream, where the browser has no shared workers or the
    // worker fails.
    let watch = function () {};
    function ownStream() {
      const source = new EventSource("/events");
      source.addEventListener("open", function () { opened(); }, { once: true });
      close = function () { source.close(); };
      watch = function (name) {
        source.addEventListener(name, function (e) {
          let payload = null;
          try { payload = JSON.parse(e.data); } catch (_) { heard(name, e.lastEventId); return; }
          dispatch(name, payload);
          heard(name, e.lastEventId);
        });
      };
      for (const name of known) watch(name);
    }
    // Calls wait until the events they may cause are listened for: the
    // worker acknowledges watches in order, so the last one settles all.
    let watched = Promise.resolve();
    let worker = null;
    try {
      if (typeof SharedWorker === "function") worker = new SharedWorker("/events-worker.js", { name: "quillet-events" });
    } catch (_) {
      worker = null;
    }
    if (worker) {
      const port = worker.port;
      const acks = new Map();
      let nextAck = 0;
      let failed = false;
      const fallBack = function () {
        if (failed) return;
        failed = true;
        for (const done of acks.values()) done();
        acks.clear();
        ownStream();
      };
      worker.addEventListener("error", fallBack);
      port.addEventListener("message", function (e) {
        const m = e.data || {};
        if (m.type === "open") opened();
        else if (m.type === "ack") {
          const done = acks.get(m.id);
          acks.delete(m.id);
          if (done) done();
        } else if (m.type === "event" && !failed) {
          let payload = null;
          try { payload = JSON.parse(m.data); } catch (_) { heard(m.name, m.id); return; }
          dispatch(m.name, payload);
          heard(m.name, m.id);
        }
      });
      port.start();
      const hello = function () { port.postMessage({ type: "hello", names: Array.from(known) }); };
      hello();
      watch = function (name) {
        if (failed) return;
        const id = ++nextAck;
        watched = new Promise(function (resolve) { acks.set(id, resolve); });
        port.postMessage({ type: "watch", name: name, id: id });
      };
      const bye = function () { port.postMessage({ type: "bye" }); };
      close = function () { if (failed) return; bye(); };
      // A page kept in the back-forward cache leaves and comes back.
      window.addEventListener("pagehide", bye);
      window.addEventListener("pageshow", function (e) { if (e.persisted) hello(); });
    } else ownStream();
    window.__quilletWatch = function (name) {
      if (known.has(name)) return;
      known.add(name);
      watch(name);
    };
    // The program gone (stopped, or its connection broke mid-reply) is
    // said in its own words; `lost` tells a page that nothing was answered.
    const lost = function () {
      const e = new Error("Quillet stopped answering. Start it again, then try once more.");
      e.lost = true;
      return e;
    };
    invoke = async function (name, args) {
      await watched;
      let res;
      let text;
      try {
        res = await fetch("/invoke/" + encodeURIComponent(name), {
          method: "POST",
          headers: { "Content-Type": "application/json" },
          credentials: "same-origin",
          body: JSON.stringify(args === undefined ? {} : args),
        });
        text = await res.text();
      } catch (_) {
        throw lost();
      }
      await caughtUp(res.headers.get("X-Quillet-Events"));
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
