// One event stream for every page of the program open in a browser: the
// pages connect to this shared worker and it keeps the single `/events`
// stream, so a browser's few connections per host are never all taken by
// streams (a seventh tab would wait for ever). Each page says which events
// it listens to; the worker answers each watch once it listens too, and
// passes every event on to the pages that asked for it.
"use strict";
const pages = new Map();
const heard = new Set();
let source = null;

function stream() {
  if (!source) {
    source = new EventSource("/events");
    source.addEventListener("open", () => {
      for (const port of pages.keys()) port.postMessage({ type: "open" });
    });
  }
  return source;
}

function hear(name) {
  if (heard.has(name)) return;
  heard.add(name);
  stream().addEventListener(name, (e) => {
    for (const [port, names] of pages) if (names.has(name)) port.postMessage({ type: "event", name, data: e.data, id: e.lastEventId });
  });
}

self.addEventListener("connect", (e) => {
  const port = e.ports[0];
  port.addEventListener("message", (m) => {
    const msg = m.data && typeof m.data === "object" ? m.data : {};
    if (msg.type === "hello") {
      const names = new Set(Array.isArray(msg.names) ? msg.names.map(String) : []);
      pages.set(port, names);
      for (const name of names) hear(name);
      if (stream().readyState === EventSource.OPEN) port.postMessage({ type: "open" });
    } else if (msg.type === "watch") {
      const name = String(msg.name);
      const names = pages.get(port);
      if (names) names.add(name);
      hear(name);
      port.postMessage({ type: "ack", id: msg.id });
    } else if (msg.type === "bye") {
      pages.delete(port);
    }
  });
  port.start();
});
