// One MCP session with vellory-mcp through the official SDK client:
// initialize, list the tools, run the calls of a JSON file in order, then
// ping. Prints one JSON object with what came back. QUILLET_MCP_TIMEOUT_MS
// is passed on to vellory-mcp when set; MCP_SESSION_TIMEOUT_MS bounds the
// handshake, the listing and the pings (the SDK's own default otherwise).
// Usage: node mcp_session.mjs <vellory-mcp> <calls.json>
// calls.json: [{"name": ..., "arguments": {...}, "pause": "file",
// "with_ping": true}...]; with "pause" the session waits, before that call,
// until the file exists; with "with_ping" a ping is sent while the call
// waits, and "order" records which of the two was answered first.
import { readFileSync, existsSync } from "node:fs";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [program, callsFile] = process.argv.slice(2);
const calls = JSON.parse(readFileSync(callsFile, "utf8"));

const waitFor = async (file) => {
  const deadline = Date.now() + 60000;
  while (!existsSync(file)) {
    if (Date.now() > deadline) throw new Error(`no ${file}`);
    await new Promise((r) => setTimeout(r, 20));
  }
};

const transport = new StdioClientTransport({
  command: program,
  args: [],
  env: {
    HOME: process.env.HOME,
    PATH: process.env.PATH ?? "/usr/bin:/bin",
    ...(process.env.QUILLET_MCP_TIMEOUT_MS ? { QUILLET_MCP_TIMEOUT_MS: process.env.QUILLET_MCP_TIMEOUT_MS } : {}),
  },
  stderr: "inherit",
});
const client = new Client({ name: "claude-code", version: "2.1.0" });
const out = { calls: [], order: [] };
const quick = process.env.MCP_SESSION_TIMEOUT_MS ? { timeout: Number(process.env.MCP_SESSION_TIMEOUT_MS) } : {};
await client.connect(transport, quick);
out.serverInfo = client.getServerVersion();
out.instructions = client.getInstructions();
out.tools = (await client.listTools(undefined, quick)).tools;
for (const call of calls) {
  if (call.pause) {
    process.stdout.write(JSON.stringify({ paused: call.pause }) + "\n");
    await waitFor(call.pause);
  }
  const calling = client.callTool({ name: call.name, arguments: call.arguments ?? {} });
  if (call.with_ping) {
    calling.then(() => out.order.push("call"), () => {});
    out.order.push(await client.ping(quick).then(() => "ping", (e) => `ping failed: ${e.message}`));
  }
  const result = await calling;
  out.calls.push(result);
}
try {
  out.ping = await client.ping(quick);
} catch (e) {
  out.ping = { code: e.code, message: e.message };
}
await client.close();
process.stdout.write(JSON.stringify(out) + "\n");
