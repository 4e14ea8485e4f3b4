// The page bridge over the loopback transport, against a small server of its
// own: a call's reply that is read before the events sent while the call ran
// (the stream and the reply come over two connections) is handed to the
// page only once those events have reached its listeners, through the
// shared worker and through a page's own stream alike.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { launch, webDir } from "./harness.mjs";

let browser;
let server;
let origin;
const streams = new Set();

// Each call names the events it sent; the server writes them to the
// stream a moment after the reply has gone, as a stream that lags behind
// (a loaded machine, the worker's extra hop), so without the wait the page
// reads the reply first.
function answer(req, res) {
  const name = decodeURIComponent(req.url.slice("/invoke/".length));
  if (name === "ask") {
    res.writeHead(200, { "Content-Type": "application/json", "X-Quillet-Events": JSON.stringify({ "chat-stream": 7 }) });
    res.end(JSON.stringify({ answer: "Nimbo couldn't write an answer just now." }));
    res.on("finish", () =>
      setTimeout(() => {
        for (const s of streams) s.write('id: 7\nevent: chat-stream\ndata: {"text":"The Atlas launch moves to"}\n\n');
      }, 200),
    );
  } else {
    // Events sent during the call that the page does not listen to hold
    // nothing up.
    res.writeHead(200, { "Content-Type": "application/json", "X-Quillet-Events": JSON.stringify({ "other-event": 9 }) });
    res.end("\"done\"");
  }
}

before(async () => {
  browser = await launch();
  server = http.createServer(async (req, res) => {
    if (req.url === "/events") {
      res.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-store" });
      res.write(": open\n\n");
      streams.add(res);
      req.on("close", () => streams.delete(res));
    } else if (req.url.startsWith("/invoke/")) {
      answer(req, res);
    } else if (req.url === "/bridge.js" || req.url === "/events-worker.js") {
      res.writeHead(200, { "Content-Type": "text/javascript" });
      res.end(await readFile(path.join(webDir, req.url.slice(1))));
    } else if (req.url === "/" || req.url === "/own.html") {
      // The page's own stream: a browser without shared workers.
      const own = req.url === "/own.html" ? "<script>window.SharedWorker = undefined;</script>" : "";
      res.writeHead(200, { "Content-Type": "text/html" });
      res.end('<!doctype html><meta charset="utf-8">' + own + '<script src="/bridge.js"></script>');
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  origin = "http://127.0.0.1:" + server.address().port;
});

after(async () => {
  for (const s of streams) s.destroy();
  await browser.close();
  await new Promise((resolve) => server.close(resolve));
});

for (const [how, page] of [["the shared worker", "/"], ["the page's own stream", "/own.html"]]) {
  test("a reply waits for the events its call sent, over " + how, async () => {
    const context = await browser.newContext();
    const tab = await context.newPage();
    const problems = [];
    tab.on("pageerror", (e) => problems.push(String(e)));
    await tab.goto(origin + page);
    const seen = await tab.evaluate(async () => {
      let streamed = null;
      quillet.listen("chat-stream", (p) => (streamed = p.text));
      await quillet.ready;
      const reply = await quillet.invoke("ask", {});
      const whenReplied = streamed;
      const other = await quillet.invoke("other", {});
      return { reply, whenReplied, other };
    });
    assert.deepEqual(seen, {
      reply: { answer: "Nimbo couldn't write an answer just now." },
      whenReplied: "The Atlas launch moves to",
      other: "done",
    });
    assert.deepEqual(problems, []);
    await context.close();
  });
}
