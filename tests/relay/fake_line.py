#!/usr/bin/env python3
"""A stateful loopback stand-in for the line's back end, for the tests: the
HTTP endpoints under /v1/line and the relay WebSocket on one port.

It listens on 127.0.0.1 with a system-chosen port and prints
"PORT <n> KEY <base64 X25519 public key>". Linking stores the wrapped data
key and opens it with the matching private key, so the fake can seal thread
messages as the real back end does.

Control routes:
  GET  /_state            linked, wrapped_key, data_key (base64), socket_open,
                          frames (every text frame received, in order),
                          requests (every other HTTP request: method, path,
                          body; the socket's upgrade marked "socket"),
                          synced (each cloud copy, its sections opened),
                          cards_opened (each added card's sealed part, opened)
  POST /_send             {"text": ...}: sends one text frame on the socket
  POST /_message          {"id","dir","text","at"}: seals and keeps a thread
                          message, then sends {"type":"thread_changed"}
"""
import base64
import hashlib
import json
import os
import socket
import struct
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

WRAP_LABEL = b"nimbo-line-wrap-v1"
WS_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
TOKEN = os.environ.get("FAKE_LINE_TOKEN", "test-session")

PRIVATE = X25519PrivateKey.generate()
PUBLIC = PRIVATE.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)

LOCK = threading.Lock()
STATE = {"linked": False, "wrapped_key": None, "data_key": None, "frames": [], "messages": [], "requests": [],
         "synced": [], "cards_opened": [],
         "cards": [{"id": "c1", "brand": "visa", "last4": "4242", "cap_purchase": 5000, "cap_month": 20000,
                    "currency": "INR", "added_at": "2030-01-01T00:00:00Z"}]}
SOCKETS = []  # open relay connections (newest last)


def unwrap(wrapped_b64):
    raw = base64.b64decode(wrapped_b64, validate=True)
    if len(raw) != 93 or raw[0] != 1:
        raise ValueError("not a wrapped key")
    eph, nonce, sealed = raw[1:33], raw[33:45], raw[45:]
    shared = PRIVATE.exchange(X25519PublicKey.from_public_bytes(eph))
    key = HKDF(algorithm=hashes.SHA256(), length=32, salt=eph + PUBLIC, info=WRAP_LABEL).derive(shared)
    return AESGCM(key).decrypt(nonce, sealed, None)


def unseal(data_key, blob):
    raw = base64.b64decode(blob)
    return json.loads(AESGCM(data_key).decrypt(raw[:12], raw[12:], None))


def seal(data_key, value):
    nonce = os.urandom(12)
    plain = json.dumps(value, separators=(",", ":")).encode()
    return base64.b64encode(nonce + AESGCM(data_key).encrypt(nonce, plain, None)).decode()


def status():
    with LOCK:
        linked = STATE["linked"]
        online = bool(SOCKETS)
        cards = list(STATE["cards"])
    return {
        "configured": True,
        "number": "+15550100",
        "state": "linked" if linked else "none",
        "mac_online": online,
        "cards": cards if linked else [],
    }


class Relay:
    """One server side of a WebSocket connection (text frames only)."""

    def __init__(self, sock):
        self.sock = sock
        self.send_lock = threading.Lock()

    def send_text(self, text):
        data = text.encode()
        head = bytes([0x81])
        if len(data) < 126:
            head += bytes([len(data)])
        elif len(data) < 65536:
            head += bytes([126]) + struct.pack("!H", len(data))
        else:
            head += bytes([127]) + struct.pack("!Q", len(data))
        with self.send_lock:
            self.sock.sendall(head + data)

    def read_exact(self, n):
        buf = b""
        while len(buf) < n:
            chunk = self.sock.recv(n - len(buf))
            if not chunk:
                raise EOFError
            buf += chunk
        return buf

    def serve(self):
        message = b""
        try:
            while True:
                b0, b1 = self.read_exact(2)
                opcode, length = b0 & 0x0F, b1 & 0x7F
                if length == 126:
                    length = struct.unpack("!H", self.read_exact(2))[0]
                elif length == 127:
                    length = struct.unpack("!Q", self.read_exact(8))[0]
                mask = self.read_exact(4) if b1 & 0x80 else b"\0\0\0\0"
                payload = bytes(c ^ mask[i % 4] for i, c in enumerate(self.read_exact(length)))
                if opcode == 0x8:
                    with self.send_lock:
                        self.sock.sendall(bytes([0x88, 0]))
                    return
                if opcode == 0x9:
                    with self.send_lock:
                        self.sock.sendall(bytes([0x8A, len(payload)]) + payload)
                    continue
                if opcode in (0x1, 0x0):
                    message += payload
                    if b0 & 0x80:
                        with LOCK:
                            STATE["frames"].append(message.decode())
                        message = b""
        except (EOFError, OSError):
            pass
        finally:
            with LOCK:
                if self in SOCKETS:
                    SOCKETS.remove(self)
            try:
                self.sock.close()
            except OSError:
                pass


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, code, body):
        data = json.dumps(body).encode()
        self.send_response(code)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def body(self):
        n = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(n)
        self.note(raw.decode("utf-8", "replace"))
        return json.loads(raw or b"{}")

    def note(self, body="", socket=False):
        if self.path.startswith("/_"):
            return
        with LOCK:
            STATE["requests"].append({"method": self.command, "path": self.path.split("?")[0], "body": body,
                                      "socket": socket})

    def authorised(self):
        return self.headers.get("Authorization") == "Bearer " + TOKEN

    def do_GET(self):
        url = urllib.parse.urlparse(self.path)
        query = urllib.parse.parse_qs(url.query)
        if url.path == "/_state":
            with LOCK:
                out = dict(STATE, socket_open=bool(SOCKETS))
                out["data_key"] = base64.b64encode(STATE["data_key"]).decode() if STATE["data_key"] else None
                out.pop("messages")
            return self.reply(200, out)
        if url.path == "/v1/line/socket":
            self.note(socket=True)
            return self.upgrade(query)
        self.note()
        if not self.authorised():
            return self.reply(401, {"error": "not signed in"})
        if url.path == "/v1/line/status":
            return self.reply(200, status())
        if url.path == "/v1/line/thread":
            since = query.get("since", [""])[0]
            with LOCK:
                rows = [m for m in STATE["messages"] if m["at"] > since]
            return self.reply(200, {"messages": rows})
        if url.path == "/v1/line/pages":
            return self.reply(200, {"pages": []})
        if url.path == "/v1/line/tasks":
            return self.reply(200, {"tasks": []})
        return self.reply(404, {})

    def do_POST(self):
        url = urllib.parse.urlparse(self.path)
        body = self.body()
        if url.path == "/_send":
            with LOCK:
                relay = SOCKETS[-1] if SOCKETS else None
            if not relay:
                return self.reply(409, {"error": "no socket"})
            relay.send_text(body["text"])
            return self.reply(200, {})
        if url.path == "/_message":
            with LOCK:
                key = STATE["data_key"]
                STATE["messages"].append({"id": body["id"], "dir": body["dir"], "at": body["at"],
                                          "blob": seal(key, {"text": body["text"]})})
                relay = SOCKETS[-1] if SOCKETS else None
            if relay:
                relay.send_text(json.dumps({"type": "thread_changed"}))
            return self.reply(200, {})
        if not self.authorised():
            return self.reply(401, {"error": "not signed in"})
        if url.path == "/v1/line/sync":
            with LOCK:
                key = STATE["data_key"]
            if not key:
                return self.reply(409, {"error": "not linked"})
            opened = {"profile": unseal(key, body["profile"])["text"]}
            for name, blob in body["tables"].items():
                opened[name] = unseal(key, blob)["text"]
            with LOCK:
                STATE["synced"].append(opened)
            return self.reply(200, {})
        if url.path == "/v1/line/card":
            with LOCK:
                key = STATE["data_key"]
            if not key:
                return self.reply(409, {"error": "not linked"})
            opened = unseal(key, body["blob"])
            with LOCK:
                STATE["cards_opened"].append(opened)
                STATE["cards"].append({"id": "c%d" % (len(STATE["cards"]) + 1), "brand": body["brand"], "last4": body["last4"],
                                       "cap_purchase": body["cap_purchase"], "cap_month": body["cap_month"],
                                       "currency": body["currency"], "added_at": "2030-01-02T00:00:00Z"})
            return self.reply(200, {})
        if url.path == "/v1/line/link":
            try:
                key = unwrap(body["wrapped_key"])
            except Exception as e:  # the test reads the refusal
                return self.reply(400, {"error": "wrapped key refused: %s" % e})
            with LOCK:
                STATE.update(linked=True, wrapped_key=body["wrapped_key"], data_key=key)
            return self.reply(200, status())
        return self.reply(404, {})

    def do_DELETE(self):
        url = urllib.parse.urlparse(self.path)
        self.note()
        if not self.authorised():
            return self.reply(401, {"error": "not signed in"})
        if url.path == "/v1/line/link":
            with LOCK:
                STATE.update(linked=False, wrapped_key=None, data_key=None)
                relays = list(SOCKETS)
            for r in relays:
                try:
                    r.sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
            self.send_response(204)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if url.path.startswith("/v1/line/card/"):
            gone = url.path.rsplit("/", 1)[1]
            with LOCK:
                STATE["cards"] = [c for c in STATE["cards"] if c["id"] != gone]
            return self.reply(200, {})
        return self.reply(404, {})

    def upgrade(self, query):
        if query.get("token", [""])[0] != TOKEN or self.headers.get("Upgrade", "").lower() != "websocket":
            return self.reply(401, {"error": "bad token"})
        with LOCK:
            linked = STATE["linked"]
        if not linked:
            return self.reply(409, {"error": "not linked"})
        accept = base64.b64encode(hashlib.sha1((self.headers["Sec-WebSocket-Key"] + WS_GUID).encode()).digest())
        self.send_response(101)
        self.send_header("Upgrade", "websocket")
        self.send_header("Connection", "Upgrade")
        self.send_header("Sec-WebSocket-Accept", accept.decode())
        self.end_headers()
        self.wfile.flush()
        self.close_connection = True
        relay = Relay(self.connection)
        with LOCK:
            SOCKETS.append(relay)
        relay.serve()


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print("PORT %d KEY %s" % (server.server_address[1], base64.b64encode(PUBLIC).decode()), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
