#!/usr/bin/env python3
"""A stateful loopback stand-in for the remote memory service, for the tests:
its OAuth server under /api/auth/oauth2 (register, authorize, token,
revoke), its REST API (/ns pages, the space routes and the documents the
copy writes) and its MCP endpoint /mcp with a who_am_i tool.

It listens on 127.0.0.1 with a system-chosen port and prints "PORT <n>".
Control routes: POST /_state merges JSON into the state, POST /_script
queues replies for a path ({"path": ..., "replies": [{"status", "body"}]};
a path of "METHOD /path" matches that method only; status 0 closes the
connection without an answer),
GET /_requests lists every request seen, POST /_reset forgets them."""
import base64
import hashlib
import json
import secrets
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
STATE = {
    "spaces": [],             # names listed by /ns
    "ns_page": 100,
    "who": {"email": "ann@example.com", "name": "Ann", "scope": {"permission": "write", "type": "full"}},
    "who_text": None,         # raw text of the who_am_i answer, when set
    "mcp_sse": False,         # answer MCP posts as event streams
    "session_id": "s-1",
    "expires_in": 3600,
    "send_refresh": True,
    "docs": {},               # space -> [document], newest first
    "profiles": {},           # space -> {"static": [...], "dynamic": [...]}
    "results": {},            # space -> [search result]
    "copy": {},               # space -> {document id: document} the copy wrote
    "batch_failed": [],       # ids a document batch reports as failed
    "hold_path": None,        # a request to this path waits for /_release
}
ACCESS = set()
REFRESH = set()
CODES = {}        # code -> {challenge, redirect, client_id}
SCRIPTS = {}      # path -> [reply]
REQUESTS = []
# With "hold_mcp" set, a tools/call waits (outside the lock) until
# /_release; /_wait_held returns once one is waiting.
HELD = threading.Event()
RELEASE = threading.Event()
OAUTH = "/api/auth/oauth2"


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def s256(verifier):
    return b64url(hashlib.sha256(verifier.encode()).digest())


def issue():
    access, refresh = "at-" + secrets.token_hex(8), "rt-" + secrets.token_hex(8)
    ACCESS.add(access)
    REFRESH.add(refresh)
    answer = {"access_token": access, "token_type": "bearer"}
    if STATE["expires_in"] is not None:
        answer["expires_in"] = STATE["expires_in"]
    if STATE["send_refresh"]:
        answer["refresh_token"] = refresh
    return answer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, content_type="application/json", headers=None):
        data = body if isinstance(body, str) else json.dumps(body)
        raw = data.encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(raw)))
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(raw)

    def bearer_ok(self):
        auth = self.headers.get("Authorization", "")
        return auth.startswith("Bearer ") and auth[7:] in ACCESS

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")

    def do_PATCH(self):
        self.handle_any("PATCH")

    def do_DELETE(self):
        self.handle_any("DELETE")

    def handle_any(self, method):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        url = urllib.parse.urlsplit(self.path)
        path, query = url.path, {k: v[0] for k, v in urllib.parse.parse_qs(url.query, keep_blank_values=True).items()}
        if path == "/_wait_held":
            HELD.wait(20)
            HELD.clear()
            return self.reply(200, {})
        if path == "/_release":
            RELEASE.set()
            return self.reply(200, {})
        if (path == "/mcp" and STATE.get("hold_mcp") and '"tools/call"' in body) or path == STATE.get("hold_path"):
            HELD.set()
            RELEASE.wait(20)
            RELEASE.clear()
        with LOCK:
            if not path.startswith("/_"):
                REQUESTS.append({"method": method, "path": path, "raw_path": self.path.split("?")[0],
                                 "query": query, "body": body,
                                 "authorization": self.headers.get("Authorization", ""),
                                 "session": self.headers.get("mcp-session-id"),
                                 "agent": self.headers.get("User-Agent", "")})
            try:
                self.route(method, path, query, body)
            except Exception as e:  # a fault in the fake shows as a 599
                self.reply(599, {"fake_error": repr(e)})

    def route(self, method, path, query, body):
        if path == "/_state":
            s = json.loads(body)
            STATE.update(s)
            ACCESS.update(s.get("_access", []))
            REFRESH.update(s.get("_refresh", []))
            return self.reply(200, {})
        if path == "/_script":
            s = json.loads(body)
            SCRIPTS.setdefault(s["path"], []).extend(s["replies"])
            return self.reply(200, {})
        if path == "/_requests":
            return self.reply(200, REQUESTS)
        if path == "/_reset":
            REQUESTS.clear()
            SCRIPTS.clear()
            return self.reply(200, {})
        key = method + " " + path if SCRIPTS.get(method + " " + path) else path
        if SCRIPTS.get(key):
            r = SCRIPTS[key].pop(0)
            if r["status"] == 0:
                self.close_connection = True
                return None
            return self.reply(r["status"], r.get("body", ""), headers=r.get("headers"))
        # ---- OAuth ----
        if path == OAUTH + "/register":
            reg = json.loads(body)
            return self.reply(201, {"client_id": "client-" + secrets.token_hex(4), "redirect_uris": reg["redirect_uris"]})
        if path == OAUTH + "/authorize":
            assert query["response_type"] == "code" and query["code_challenge_method"] == "S256"
            code = "code-" + secrets.token_hex(6)
            CODES[code] = {"challenge": query["code_challenge"], "redirect": query["redirect_uri"],
                           "client_id": query["client_id"]}
            to = query["redirect_uri"] + "?" + urllib.parse.urlencode({"code": code, "state": query["state"]})
            self.send_response(302)
            self.send_header("Location", to)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return None
        if path == OAUTH + "/token":
            form = {k: v[0] for k, v in urllib.parse.parse_qs(body, keep_blank_values=True).items()}
            if form.get("grant_type") == "authorization_code":
                c = CODES.pop(form.get("code", ""), None)
                if not c or s256(form.get("code_verifier", "")) != c["challenge"] or c["redirect"] != form.get("redirect_uri"):
                    return self.reply(400, {"error": "invalid_grant"})
                return self.reply(200, issue())
            if form.get("grant_type") == "refresh_token":
                if form.get("refresh_token") not in REFRESH:
                    return self.reply(400, {"error": "invalid_grant"})
                return self.reply(200, issue())
            return self.reply(400, {"error": "unsupported_grant_type"})
        if path == OAUTH + "/revoke":
            form = {k: v[0] for k, v in urllib.parse.parse_qs(body, keep_blank_values=True).items()}
            REFRESH.discard(form.get("token"))
            return self.reply(200, {})
        # ---- MCP ----
        if path == "/mcp":
            if not self.bearer_ok():
                return self.reply(401, {"error": "invalid_token"})
            m = json.loads(body)
            if "id" not in m:
                return self.reply(202, "")
            if m["method"] == "initialize":
                result = {"protocolVersion": "2025-06-18", "capabilities": {"tools": {}},
                          "serverInfo": {"name": "fake", "version": "1"}}
            elif m["method"] == "tools/call" and m["params"]["name"] == "who_am_i":
                text = STATE["who_text"] if STATE["who_text"] is not None else json.dumps(STATE["who"])
                result = {"content": [{"type": "text", "text": text}]}
            else:
                result = {}
            msg = {"jsonrpc": "2.0", "id": m["id"], "result": result}
            headers = {"mcp-session-id": STATE["session_id"]} if m["method"] == "initialize" else {}
            if STATE["mcp_sse"]:
                return self.reply(200, "event: message\ndata: " + json.dumps(msg) + "\n\n", "text/event-stream", headers)
            return self.reply(200, msg, headers=headers)
        # ---- REST ----
        if not self.bearer_ok():
            return self.reply(401, {"message": "Unauthorized"})
        if path == "/ns" and method == "GET":
            size, page = STATE["ns_page"], int(query.get("page", "1"))
            names = STATE["spaces"][(page - 1) * size: page * size]
            more = page * size < len(STATE["spaces"])
            return self.reply(200, {"namespaces": [{"namespace": n} for n in names],
                                    "pagination": {"hasMore": more, "page": page}})
        parts = self.raw_parts()
        if len(parts) == 4 and parts[0] == "ns" and parts[2:] == ["list", "documents"] and method == "POST":
            docs = STATE["docs"].get(parts[1], [])
            limit, page = int(query.get("limit", "100")), int(query.get("page", "1"))
            chunk = docs[(page - 1) * limit: page * limit]
            with_content = json.loads(body or "{}").get("include", {}).get("content") is True
            if not with_content:
                chunk = [{k: v for k, v in d.items() if k != "content"} for d in chunk]
            return self.reply(200, {"documents": chunk,
                                    "pagination": {"hasMore": page * limit < len(docs), "page": page}})
        if len(parts) == 3 and parts[0] == "ns" and parts[2] == "search" and method == "POST":
            return self.reply(200, {"results": STATE["results"].get(parts[1], [])})
        if len(parts) >= 3 and parts[0] == "ns" and parts[2] == "document":
            return self.copy_route(method, parts, json.loads(body or "{}"))
        if len(parts) == 3 and parts[0] == "ns" and parts[2] == "profile" and method == "POST":
            if parts[1] not in STATE["profiles"]:
                return self.reply(404, {"message": "no profile"})
            return self.reply(200, {"profile": STATE["profiles"][parts[1]]})
        return self.reply(404, {"message": "no route " + path})

    def copy_route(self, method, parts, m):
        """The documents the memory copy writes: batch, one new document,
        PATCH of one, DELETE of several."""
        store = STATE["copy"].setdefault(parts[1], {})
        if len(parts) == 4 and parts[3] == "batch" and method == "POST":
            results = []
            for d in m["documents"]:
                failed = d["id"] in STATE["batch_failed"]
                if not failed:
                    store[d["id"]] = d
                results.append({"id": d["id"], "status": "failed" if failed else "done"})
            return self.reply(200, {"results": results})
        if len(parts) == 3 and method == "POST":
            store[m["id"]] = m
            return self.reply(200, {"id": m["id"], "status": "queued"})
        if len(parts) == 4 and method == "PATCH":
            if parts[3] not in store:
                return self.reply(404, {"error": "Document not found"})
            store[parts[3]] = dict(m, id=parts[3])
            return self.reply(200, {"id": parts[3], "status": "queued"})
        if len(parts) == 3 and method == "DELETE":
            errors = [{"id": i, "error": "Document not found"} for i in m["ids"] if i not in store]
            for i in m["ids"]:
                store.pop(i, None)
            return self.reply(200, {"deleted": len(m["ids"]) - len(errors), "errors": errors})
        return self.reply(404, {"message": "no route"})

    def raw_parts(self):
        """The path's segments, each percent-decoded on its own (so a
        space named "a/b" sent as a%2Fb stays one segment)."""
        raw = self.path.split("?")[0]
        return [urllib.parse.unquote(p) for p in raw.strip("/").split("/")]


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
