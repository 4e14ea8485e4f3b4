#!/usr/bin/env python3
"""A stateful loopback stand-in for Google (OAuth, Gmail, Calendar, Drive,
People), Calendly (API and OAuth) and the maker's site, for the tests.

It listens on 127.0.0.1 with a system-chosen port and prints "PORT <n>".
Control routes: POST /_state merges JSON into the state ("_revoke": true
drops every token given out), POST /_script
queues replies for a path ({"path": ..., "replies": [{"status", "body"}]}; one
with "hold": true is sent only after POST /_release),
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
RELEASE = threading.Event()
STATE = {
    "client_id": "test-client.apps.googleusercontent.com",
    "client_secret": "test-secret-1",
    "email": "ann@example.com",
    "scope": "",
    "profile_history": "900",
    "messages": {},          # id -> Gmail message resource
    "history": [],           # history records
    "history_404": False,
    "calendars": [],
    "events": {},            # calendar id -> [event]
    "files": [],
    "exports": {},           # file id -> text
    "connections": [],
    "other_contacts": [],
    "calendly_events": [],
    "calendly_invitees": {},  # event id -> [invitee]
    "calendly_page_size": 100,
    "calendly_foreign_next": False,
    "available": True,
    "page_size": 100,
}
ACCESS = set()
REFRESH = set()
CODES = {}        # code -> {challenge, redirect, scope}
SCRIPTS = {}      # path -> [reply]
REQUESTS = []
WRITES = []       # every write the action cards made, as the fake read it


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def s256(verifier):
    return b64url(hashlib.sha256(verifier.encode()).digest())


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, content_type="application/json", headers=None):
        data = body if isinstance(body, bytes) else (body if isinstance(body, str) else json.dumps(body)).encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)

    def redirect(self, location):
        self.reply(302, b"", "text/plain", {"Location": location})

    def base(self):
        return "http://127.0.0.1:%d" % self.server.server_address[1]

    def form(self, body):
        return {k: v[0] for k, v in urllib.parse.parse_qs(body, keep_blank_values=True).items()}

    def bearer_ok(self):
        auth = self.headers.get("Authorization", "")
        return auth.startswith("Bearer ") and auth[7:] in ACCESS

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")

    def do_PUT(self):
        self.handle_any("PUT")

    def do_PATCH(self):
        self.handle_any("PATCH")

    def do_DELETE(self):
        self.handle_any("DELETE")

    def handle_any(self, method):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        url = urllib.parse.urlsplit(self.path)
        path, query = url.path, {k: v[0] for k, v in urllib.parse.parse_qs(url.query, keep_blank_values=True).items()}
        if path == "/_release":
            RELEASE.set()
            return self.reply(200, {})
        held = None
        with LOCK:
            if not path.startswith("/_"):
                REQUESTS.append({"method": method, "path": path, "query": query, "body": body,
                                 "authorization": self.headers.get("Authorization", "")})
            if SCRIPTS.get(path) and SCRIPTS[path][0].get("hold"):
                held = SCRIPTS[path].pop(0)
            else:
                try:
                    self.route(method, path, query, body)
                except Exception as e:  # a fault in the fake shows as a 599
                    self.reply(599, {"fake_error": repr(e)})
        if held:
            # Answered only once the test says so, with every other route free.
            RELEASE.wait()
            RELEASE.clear()
            self.reply(held["status"], held.get("body", ""))

    def route(self, method, path, query, body):
        if path == "/_state":
            STATE.update(json.loads(body))
            for t in json.loads(body).get("_access", []):
                ACCESS.add(t)
            for t in json.loads(body).get("_refresh", []):
                REFRESH.add(t)
            if json.loads(body).get("_revoke"):
                # The user removed the app's access in their Google account.
                ACCESS.clear()
                REFRESH.clear()
            return self.reply(200, {})
        if path == "/_script":
            s = json.loads(body)
            SCRIPTS.setdefault(s["path"], []).extend(s["replies"])
            return self.reply(200, {})
        if path == "/_requests":
            return self.reply(200, REQUESTS)
        if path == "/_writes":
            return self.reply(200, WRITES)
        if path == "/_reset":
            WRITES.clear()
            REQUESTS.clear()
            SCRIPTS.clear()
            return self.reply(200, {})
        if SCRIPTS.get(path):
            r = SCRIPTS[path].pop(0)
            return self.reply(r["status"], r.get("body", ""))
        # ---- Google OAuth ----
        if path == "/o/oauth2/v2/auth":
            assert query["response_type"] == "code" and query["code_challenge_method"] == "S256"
            assert query["client_id"] == STATE["client_id"]
            code = secrets.token_urlsafe(12)
            scope = STATE["scope"] or query["scope"]
            CODES[code] = {"challenge": query["code_challenge"], "redirect": query["redirect_uri"], "scope": scope}
            return self.redirect(query["redirect_uri"] + "?" + urllib.parse.urlencode(
                {"state": query["state"], "code": code, "scope": scope}))
        if path == "/token":
            f = self.form(body)
            if f.get("client_id") != STATE["client_id"] or f.get("client_secret") != STATE["client_secret"]:
                return self.reply(401, {"error": "invalid_client"})
            if f["grant_type"] == "authorization_code":
                c = CODES.pop(f.get("code"), None)
                if not c or c["redirect"] != f.get("redirect_uri") or s256(f.get("code_verifier", "")) != c["challenge"]:
                    return self.reply(400, {"error": "invalid_grant", "error_description": "Bad code or verifier"})
                access, refresh = secrets.token_urlsafe(16), secrets.token_urlsafe(16)
                ACCESS.add(access)
                REFRESH.add(refresh)
                id_token = ".".join([b64url(b'{"alg":"none"}'), b64url(json.dumps({"email": STATE["email"]}).encode()), "sig"])
                return self.reply(200, {"access_token": access, "refresh_token": refresh, "expires_in": 3600,
                                        "scope": c["scope"], "id_token": id_token})
            if f["grant_type"] == "refresh_token":
                if f.get("refresh_token") not in REFRESH:
                    return self.reply(400, {"error": "invalid_grant", "error_description": "Token has been expired or revoked."})
                access = secrets.token_urlsafe(16)
                ACCESS.add(access)
                return self.reply(200, {"access_token": access, "expires_in": 3600})
            return self.reply(400, {"error": "unsupported_grant_type"})
        if path == "/revoke":
            REFRESH.discard(self.form(body).get("token"))
            return self.reply(200, {})
        # ---- Maker's site ----
        if path == "/auth/calendly/start":
            code = secrets.token_urlsafe(12)
            CODES[code] = {"challenge": query["challenge"], "redirect": self.base() + "/auth/calendly/callback"}
            target = "http://127.0.0.1:%s/calendly?" % query["port"] + urllib.parse.urlencode(
                {"state": query["state"], "code": code, "client_id": "cal-client", "redirect_uri": CODES[code]["redirect"]})
            return self.redirect(target)
        if path == "/auth/calendly/available":
            return self.reply(200, {"available": STATE["available"]})
        # ---- Calendly OAuth ----
        if path == "/oauth/token":
            f = self.form(body)
            if f.get("client_id") != "cal-client":
                return self.reply(401, {"error": "invalid_client"})
            if f["grant_type"] == "authorization_code":
                c = CODES.pop(f.get("code"), None)
                if not c or c["redirect"] != f.get("redirect_uri") or s256(f.get("code_verifier", "")) != c["challenge"]:
                    return self.reply(400, {"error": "invalid_grant"})
            elif f.get("refresh_token") not in REFRESH:
                return self.reply(400, {"error": "invalid_grant"})
            access, refresh = secrets.token_urlsafe(16), secrets.token_urlsafe(16)
            ACCESS.add(access)
            REFRESH.add(refresh)
            return self.reply(200, {"access_token": access, "refresh_token": refresh, "expires_in": 7200,
                                    "owner": self.base() + "/users/U1"})
        if path == "/oauth/revoke":
            REFRESH.discard(self.form(body).get("token"))
            return self.reply(200, {})
        # ---- Bearer APIs ----
        if not self.bearer_ok():
            return self.reply(401, {"error": {"code": 401, "message": "Invalid Credentials"},
                                    "message": "Unauthenticated", "title": "Unauthenticated"})
        if write_route(self, method, path, query, body):
            return None
        if path.startswith("/v1/presentations") or (method == "PATCH" and path.startswith("/drive/v3/files/")):
            return slides_route(self, method, path, body)
        g = "/gmail/v1/users/me"
        if path == g + "/profile":
            return self.reply(200, {"emailAddress": STATE["email"], "historyId": STATE["profile_history"]})
        if path == g + "/history":
            if STATE["history_404"]:
                return self.reply(404, {"error": {"code": 404, "message": "Requested entity was not found."}})
            return self.paged(STATE["history"], "history", query, 500)
        if path == g + "/messages":
            ids = [{"id": m, "threadId": v.get("threadId", "")} for m, v in STATE["messages"].items()]
            out = self.paged(ids, "messages", query, STATE["page_size"], send=False)
            out["resultSizeEstimate"] = len(ids)
            return self.reply(200, out)
        if path.startswith(g + "/messages/"):
            m = STATE["messages"].get(urllib.parse.unquote(path[len(g + "/messages/"):]))
            if m is None:
                return self.reply(404, {"error": {"code": 404, "message": "Not Found"}})
            return self.reply(200, m)
        if path == "/calendar/v3/users/me/calendarList":
            return self.reply(200, {"items": STATE["calendars"]})
        if path.startswith("/calendar/v3/calendars/") and path.endswith("/events"):
            cid = urllib.parse.unquote(path[len("/calendar/v3/calendars/"):-len("/events")])
            return self.reply(200, {"items": STATE["events"].get(cid, [])})
        if path == "/drive/v3/files":
            return self.reply(200, {"files": STATE["files"]})
        if path.startswith("/drive/v3/files/") and path.endswith("/export"):
            fid = path[len("/drive/v3/files/"):-len("/export")]
            return self.reply(200, STATE["exports"].get(fid, ""), "text/plain")
        if path == "/v1/people/me/connections":
            return self.reply(200, {"connections": STATE["connections"]})
        if path == "/v1/otherContacts":
            return self.reply(200, {"otherContacts": STATE["other_contacts"]})
        if path == "/users/me":
            return self.reply(200, {"resource": {"uri": self.base() + "/users/U1", "email": STATE["email"], "name": "Ann"}})
        if path == "/scheduled_events":
            events = STATE["calendly_events"]
            size = STATE["calendly_page_size"]
            start = int(query.get("page", "0"))
            chunk = [dict(e, uri=self.base() + "/scheduled_events/" + e["id"]) for e in events[start:start + size]]
            nxt = None
            if start + size < len(events):
                host = "http://127.0.0.2:%d" % self.server.server_address[1] if STATE["calendly_foreign_next"] else self.base()
                nxt = host + "/scheduled_events?" + urllib.parse.urlencode(dict(query, page=str(start + size)))
            return self.reply(200, {"collection": chunk, "pagination": {"next_page": nxt}})
        if path.startswith("/scheduled_events/") and path.endswith("/invitees"):
            eid = path[len("/scheduled_events/"):-len("/invitees")]
            return self.reply(200, {"collection": STATE["calendly_invitees"].get(eid, [])})
        return self.reply(404, {"error": {"code": 404, "message": "no route " + path}})

    def paged(self, items, member, query, size, send=True):
        start = int(query.get("pageToken", "0") or 0)
        out = {member: items[start:start + size]}
        if start + size < len(items):
            out["nextPageToken"] = str(start + size)
        return self.reply(200, out) if send else out


# ---- Slides ----
# STATE["presentations"]: id -> {"title", "slides": [{"objectId", "pageElements", "notes_id", "notes"}]}.
# STATE["slides_fetch_fails"]: a batch that places a picture fails whole.
def slides_route(h, method, path, body):
    decks = STATE.setdefault("presentations", {})
    if method == "POST" and path == "/v1/presentations":
        pid = "deck%08d" % (len(decks) + 1)
        decks[pid] = {"title": json.loads(body).get("title", ""),
                      "slides": [{"objectId": "p", "pageElements": [], "notes_id": "p:notes", "notes": ""}]}
        return h.reply(200, {"presentationId": pid, "slides": [{"objectId": "p"}]})
    if method == "PATCH":
        fid = path[len("/drive/v3/files/"):]
        if fid not in decks:
            return h.reply(404, {"error": {"code": 404, "message": "File not found: " + fid}})
        decks[fid]["title"] = json.loads(body)["name"]
        return h.reply(200, {"id": fid, "name": decks[fid]["title"]})
    rest = path[len("/v1/presentations/"):]
    pid, _, verb = rest.partition(":")
    deck = decks.get(pid)
    if deck is None:
        return h.reply(404, {"error": {"code": 404, "message": "Requested entity was not found."}})
    if method == "GET" and not verb:
        return h.reply(200, {"presentationId": pid, "title": deck["title"], "slides": [
            {"objectId": sl["objectId"], "pageElements": sl["pageElements"],
             "slideProperties": {"notesPage": {"notesProperties": {"speakerNotesObjectId": sl["notes_id"]}}}}
            for sl in deck["slides"]]})
    if method == "POST" and verb == "batchUpdate":
        slides = [dict(sl, pageElements=[dict(e) for e in sl["pageElements"]]) for sl in deck["slides"]]
        shapes = {}
        for req in json.loads(body)["requests"]:
            (kind, r), = req.items()
            if kind == "createSlide":
                slides.insert(r["insertionIndex"], {"objectId": r["objectId"], "pageElements": [],
                                                    "notes_id": r["objectId"] + ":notes", "notes": ""})
            elif kind == "deleteObject":
                if not any(sl["objectId"] == r["objectId"] for sl in slides):
                    return h.reply(400, {"error": {"code": 400, "message": "Invalid requests: no object " + r["objectId"]}})
                slides = [sl for sl in slides if sl["objectId"] != r["objectId"]]
            elif kind == "createImage" and STATE.get("slides_fetch_fails"):
                return h.reply(400, {"error": {"code": 400, "message": "There was a problem retrieving the image."}})
            elif kind in ("createShape", "createImage"):
                page = next(sl for sl in slides if sl["objectId"] == r["elementProperties"]["pageObjectId"])
                element = {"objectId": r["objectId"]}
                page["pageElements"].append(element)
                shapes[r["objectId"]] = element
            elif kind == "insertText":
                notes = next((sl for sl in slides if sl["notes_id"] == r["objectId"]), None)
                if notes is not None:
                    notes["notes"] = r["text"]
                elif r["objectId"] not in shapes:
                    return h.reply(400, {"error": {"code": 400, "message": "Invalid requests: no object " + r["objectId"]}})
                else:
                    shapes[r["objectId"]]["shape"] = {"text": {"textElements": [
                        {"paragraphMarker": {}}, {"textRun": {"content": r["text"] + "\n"}}]}}
        deck["slides"] = slides
        return h.reply(200, {"presentationId": pid, "replies": []})
    return h.reply(404, {"error": {"code": 404, "message": "no route " + path}})

# ---- Writes of approved action cards ----
# STATE["drive_bytes"]: file id -> size of a file of "x" bytes (sent in
# pieces); STATE["gone"]: event ids that answer 410; STATE["sheets_returned"]:
# how many sheets a new spreadsheet reply lists; STATE["no_new_ids"]: a new
# document or spreadsheet reply leaves out its id.
def read_mail(raw):
    import email
    from email import policy
    msg = email.message_from_bytes(raw, policy=policy.default)
    out = {"to": msg["To"], "subject": str(msg["Subject"] or ""), "raw_subject": msg.get("Subject", failobj=""),
           "in_reply_to": msg.get("In-Reply-To"), "references": msg.get("References"),
           "headers": list(msg.keys()), "attachments": [], "text": "",
           "max_line": max((len(l) for l in raw.split(b"\r\n") if b":" not in l), default=0)}
    out["raw_subject"] = raw.split(b"\r\nSubject: ", 1)[1].split(b"\r\n", 1)[0].decode() if b"\r\nSubject: " in raw else ""
    for part in msg.walk():
        if part.is_multipart():
            continue
        if part.get_content_disposition() == "attachment":
            data = part.get_payload(decode=True)
            out["attachments"].append({"name": part.get_filename(), "type": part.get_content_type(),
                                       "size": len(data), "head": data[:16].decode("latin-1")})
        elif part.get_content_type() == "text/plain":
            out["text"] = part.get_content()
    return out


def write_route(h, method, path, query, body):
    g = "/gmail/v1/users/me"
    n = len(WRITES) + 1
    if method == "POST" and path in (g + "/messages/send", g + "/drafts"):
        j = json.loads(body)
        inner = j.get("message", j)
        raw = base64.urlsafe_b64decode(inner["raw"] + "=" * (-len(inner["raw"]) % 4))
        rec = dict(read_mail(raw), kind="draft" if path.endswith("drafts") else "send", upload=False,
                   threadId=inner.get("threadId"))
        WRITES.append(rec)
        tid = inner.get("threadId") or "t%d" % n
        h.reply(200, {"id": "d%d" % n, "message": {"id": "dm%d" % n, "threadId": tid}} if rec["kind"] == "draft"
                else {"id": "m%d" % n, "threadId": tid})
        return True
    if method == "POST" and path in ("/upload" + g + "/messages/send", "/upload" + g + "/drafts"):
        import email
        from email import policy
        whole = email.message_from_bytes(("Content-Type: " + h.headers.get("Content-Type", "") + "\r\n\r\n").encode()
                                         + body.encode(), policy=policy.default)
        meta, mail = whole.get_payload()
        meta = json.loads(meta.get_payload())
        raw = body.encode().split(b"Content-Type: message/rfc822\r\n\r\n", 1)[1]
        inner = meta.get("message", meta)
        rec = dict(read_mail(raw), kind="draft" if path.endswith("drafts") else "send", upload=True,
                   threadId=inner.get("threadId"), upload_type=query.get("uploadType"))
        WRITES.append(rec)
        tid = inner.get("threadId") or "t%d" % n
        h.reply(200, {"id": "d%d" % n, "message": {"id": "dm%d" % n, "threadId": tid}} if rec["kind"] == "draft"
                else {"id": "m%d" % n, "threadId": tid})
        return True
    if method == "GET" and path.startswith("/drive/v3/files/") and "/" not in path[len("/drive/v3/files/"):]:
        fid = urllib.parse.unquote(path[len("/drive/v3/files/"):])
        size = STATE.get("drive_bytes", {}).get(fid)
        if size is None:
            h.reply(404, {"error": {"code": 404, "message": "File not found: " + fid}})
            return True
        h.send_response(200)
        h.send_header("Content-Type", "application/octet-stream")
        h.send_header("Content-Length", str(size))
        h.end_headers()
        sent, piece = 0, b"x" * (1 << 20)
        try:
            while sent < size:
                chunk = piece[:min(len(piece), size - sent)]
                h.wfile.write(chunk)
                sent += len(chunk)
        except OSError:
            pass
        STATE.setdefault("drive_sent", {})[fid] = sent
        return True
    c = "/calendar/v3/calendars/"
    if path.startswith(c) and "/events" in path and method in ("POST", "PATCH", "DELETE"):
        cid_raw, _, eid_raw = path[len(c):].partition("/events")
        cid, eid = urllib.parse.unquote(cid_raw), urllib.parse.unquote(eid_raw.lstrip("/"))
        events = STATE["events"].setdefault(cid, [])
        WRITES.append({"method": method, "path": path, "query": query, "body": json.loads(body) if body else None})
        if method == "POST":
            j = json.loads(body)
            ev = dict(j, id="ev%d" % n, htmlLink="https://calendar.test/ev%d" % n, status="confirmed")
            events.append(ev)
            h.reply(200, ev)
            return True
        if eid in STATE.get("gone", []):
            h.reply(410, {"error": {"code": 410, "message": "Resource has been deleted"}})
            return True
        ev = next((e for e in events if e.get("id") == eid), None)
        if ev is None:
            h.reply(404, {"error": {"code": 404, "message": "Not Found"}})
            return True
        if method == "DELETE":
            events.remove(ev)
            h.reply(204, b"", "text/plain")
            return True
        ev.update(json.loads(body))
        h.reply(200, dict(ev, htmlLink="https://calendar.test/" + eid))
        return True
    if method == "POST" and path == "/v1/documents":
        WRITES.append({"path": path, "body": json.loads(body)})
        made = {"documentId": "doc%d" % n, "title": json.loads(body).get("title")}
        if STATE.get("no_new_ids"):
            del made["documentId"]
        h.reply(200, made)
        return True
    if method == "POST" and path.startswith("/v1/documents/") and path.endswith(":batchUpdate"):
        WRITES.append({"path": path, "body": json.loads(body)})
        h.reply(200, {"replies": [{}]})
        return True
    if method == "POST" and path == "/v4/spreadsheets":
        j = json.loads(body)
        WRITES.append({"path": path, "body": j})
        sheets = [{"properties": {"sheetId": 100 + i, "title": s["properties"]["title"]}}
                  for i, s in enumerate(j.get("sheets", []))]
        sheets = sheets[:STATE.get("sheets_returned", len(sheets))]
        made = {"spreadsheetId": "sh%d" % n, "sheets": sheets}
        if STATE.get("no_new_ids"):
            del made["spreadsheetId"]
        h.reply(200, made)
        return True
    if method == "POST" and path.startswith("/v4/spreadsheets/"):
        WRITES.append({"path": path, "body": json.loads(body)})
        h.reply(200, {})
        return True
    return False


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
