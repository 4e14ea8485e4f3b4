// A remote MCP server for the connector tests, built on the official SDK:
// McpServer over StreamableHTTPServerTransport on 127.0.0.1, answering with
// JSON bodies (--json) or event streams (default). With --auth the tools sit
// behind requireBearerAuth and an auto-approving OAuth server
// (mcpAuthRouter), which checks PKCE S256 itself. Prints {"port":N} once
// listening; each request is printed as {"seen":...} without its token.
// With --who the server is a remote memory's: one who_am_i tool, and
// --token=T lets the bearer check take T without a sign-in.
import express from "express";
import { randomUUID } from "node:crypto";
import { z } from "zod";
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import { isInitializeRequest } from "@modelcontextprotocol/sdk/types.js";
import { mcpAuthRouter, getOAuthProtectedResourceMetadataUrl } from "@modelcontextprotocol/sdk/server/auth/router.js";
import { requireBearerAuth } from "@modelcontextprotocol/sdk/server/auth/middleware/bearerAuth.js";

const json = process.argv.includes("--json");
const auth = process.argv.includes("--auth");
const who = process.argv.includes("--who");
const presetToken = process.argv.find((a) => a.startsWith("--token="))?.slice("--token=".length);

function whoServer() {
  const server = new McpServer({ name: "memory", version: "1.0.0" });
  const account = {
    email: "ann@example.com",
    name: "Ann",
    scope: { permission: "write", type: "spaces" },
    assignedSpaces: ["work", { namespace: "home" }, { key: "trips" }],
  };
  server.registerTool("who_am_i", { description: "Who is signed in" }, async () => ({
    content: [{ type: "text", text: JSON.stringify(account) }],
  }));
  return server;
}

function toolServer() {
  if (who) return whoServer();
  const server = new McpServer({ name: "tracker", version: "1.0.0" });
  server.registerTool(
    "search_issues",
    {
      description: "Finds   issues\n by text",
      inputSchema: { query: z.string(), limit: z.number().optional() },
      annotations: { readOnlyHint: true },
    },
    async ({ query, limit }) => ({ content: [{ type: "text", text: `found ${limit ?? 10} for ${query}` }] }),
  );
  server.registerTool(
    "create_issue",
    { title: "File an issue", description: "Files an issue", inputSchema: { title: z.string() } },
    async ({ title }) => ({ content: [{ type: "text", text: `filed ${title}` }] }),
  );
  return server;
}

// The OAuth server: every client registered, every sign-in approved.
const clients = new Map();
const codes = new Map();
const tokens = new Map();
if (presetToken) tokens.set(presetToken, { client: "preset" });
const provider = {
  clientsStore: {
    getClient: (id) => clients.get(id),
    registerClient: (c) => (clients.set(c.client_id, c), c),
  },
  async authorize(client, params, res) {
    const code = randomUUID();
    codes.set(code, { client: client.client_id, challenge: params.codeChallenge, resource: params.resource?.href });
    const to = new URL(params.redirectUri);
    to.searchParams.set("code", code);
    if (params.state) to.searchParams.set("state", params.state);
    res.redirect(302, to.href);
  },
  async challengeForAuthorizationCode(_client, code) {
    return codes.get(code).challenge;
  },
  async exchangeAuthorizationCode(client, code, _verifier, _redirect, resource) {
    const c = codes.get(code);
    if (!c || c.client !== client.client_id) throw new Error("unknown code");
    codes.delete(code);
    const access = "at-" + randomUUID();
    tokens.set(access, { client: client.client_id, resource: resource?.href });
    console.log(JSON.stringify({ issued: { resource: resource?.href ?? null } }));
    return { access_token: access, token_type: "bearer", expires_in: 3600, refresh_token: "rt-" + randomUUID() };
  },
  async exchangeRefreshToken(client) {
    const access = "at-" + randomUUID();
    tokens.set(access, { client: client.client_id });
    return { access_token: access, token_type: "bearer", expires_in: 3600 };
  },
  async verifyAccessToken(token) {
    const t = tokens.get(token);
    if (!t) throw new (await import("@modelcontextprotocol/sdk/server/auth/errors.js")).InvalidTokenError("unknown");
    return { token, clientId: t.client, scopes: [], expiresAt: Math.floor(Date.now() / 1000) + 3600 };
  },
};

const app = express();
app.use(express.json());
const listener = app.listen(0, "127.0.0.1", () => {
  const port = listener.address().port;
  const base = `http://127.0.0.1:${port}`;
  const mcpUrl = new URL(`${base}/mcp`);
  const guards = [];
  if (auth) {
    app.use(mcpAuthRouter({ provider, issuerUrl: new URL(base), resourceServerUrl: mcpUrl, scopesSupported: ["issues"] }));
    guards.push(requireBearerAuth({ verifier: provider, resourceMetadataUrl: getOAuthProtectedResourceMetadataUrl(mcpUrl) }));
  }
  const sessions = new Map();
  app.post("/mcp", ...guards, async (req, res) => {
    const sid = req.headers["mcp-session-id"];
    console.log(JSON.stringify({ seen: { method: req.body?.method ?? null, session: sid ?? null } }));
    let transport = sid ? sessions.get(sid) : undefined;
    if (!transport) {
      if (sid || !isInitializeRequest(req.body)) return res.status(400).json({ error: "no session" });
      transport = new StreamableHTTPServerTransport({
        sessionIdGenerator: () => randomUUID(),
        enableJsonResponse: json,
        onsessioninitialized: (id) => sessions.set(id, transport),
      });
      await toolServer().connect(transport);
    }
    await transport.handleRequest(req, res, req.body);
  });
  console.log(JSON.stringify({ port }));
});
