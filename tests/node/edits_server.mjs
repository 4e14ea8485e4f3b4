// A stand-in for the video editor's automation server, built on the
// official SDK: McpServer over StreamableHTTPServerTransport on 127.0.0.1
// behind a bearer check (--token=T), answering with JSON bodies (--json) or
// event streams (default). --pages answers every tools/list with one tool
// and a next cursor; --sid=TEXT hands out that session id; --missing
// answers 404 on /mcp; --state=TEXT is appState's answer (else a JSON
// object on the home screen); --port=N listens there (else a free port). Prints
// {"port":N} once listening and each request as {"seen":...} without its
// token.
import express from "express";
import { randomUUID } from "node:crypto";
import { z } from "zod";
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import { isInitializeRequest } from "@modelcontextprotocol/sdk/types.js";

const flag = (name) => process.argv.find((a) => a.startsWith(`--${name}=`))?.slice(name.length + 3);
const json = process.argv.includes("--json");
const pages = process.argv.includes("--pages");
const missing = process.argv.includes("--missing");
const token = flag("token") ?? "";
const sid = flag("sid");
const port = Number(flag("port") ?? 0);
const state = flag("state") ?? JSON.stringify({ screen: "home", project: null });

function editor() {
  const server = new McpServer({ name: "editor", version: "1.0.0" });
  server.registerTool("appState", { description: "What the editor shows", inputSchema: {} }, async () => ({
    content: [{ type: "text", text: state }],
  }));
  server.registerTool(
    "trim",
    { description: "Trims the clip in place [editor]", inputSchema: { start: z.number(), end: z.number() } },
    async ({ start, end }) => ({ content: [{ type: "text", text: `{\n  "trimmed": [${start}, ${end}]\n}` }] }),
  );
  server.registerTool("cut", { description: "Cuts at the playhead", inputSchema: { at: z.number() } }, async ({ at }) => ({
    content: [{ type: "text", text: `cut at ${at}\nready` }],
  }));
  server.registerTool(
    "frames",
    { description: "Shows frames [editor]", inputSchema: { count: z.number(), size: z.number() } },
    async ({ count, size }) => ({
      content: Array.from({ length: count }, () => ({ type: "image", data: "A".repeat(size), mimeType: "image/jpeg" })),
    }),
  );
  return server;
}

const app = express();
app.use(express.json({ limit: "1mb" }));
const sessions = new Map();
app.post("/mcp", async (req, res) => {
  const session = req.headers["mcp-session-id"] ?? null;
  const seen = { method: req.body?.method ?? null, id: req.body?.id ?? null, session, bearer: Boolean(req.headers.authorization) };
  console.log(JSON.stringify({ seen }));
  if (req.headers.authorization !== `Bearer ${token}`) return res.status(401).json({ error: "invalid_token" });
  if (missing) return res.status(404).type("text/plain").send("no automation here: " + "x".repeat(300));
  if (pages && req.body?.method === "tools/list") {
    const n = req.body.id;
    return res.json({ jsonrpc: "2.0", id: n, result: { tools: [{ name: `p${n}`, inputSchema: { type: "object" } }], nextCursor: `c${n}` } });
  }
  let transport = session ? sessions.get(session) : undefined;
  if (!transport) {
    if (session || !isInitializeRequest(req.body)) return res.status(400).json({ error: "no session" });
    transport = new StreamableHTTPServerTransport({
      sessionIdGenerator: () => sid ?? randomUUID(),
      enableJsonResponse: json,
      onsessioninitialized: (id) => sessions.set(id, transport),
    });
    await editor().connect(transport);
  }
  await transport.handleRequest(req, res, req.body);
});
const listener = app.listen(port, "127.0.0.1", () => console.log(JSON.stringify({ port: listener.address().port })));
