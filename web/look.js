// The look overlay's page: draws the loop while the user circles, then the
// explanation the look pipeline sends (a board, a 3D model drawn in the
// sandboxed scene frame, or a stage of pictures with pins), sentence by
// sentence, with references beside it; tells the program where its card
// is, whether a 3D scene drew and what it looks like, when it is closed,
// and a loop the user draws on it with the mouse.
const $ = (id) => document.getElementById(id);
const SVG = "http://www.w3.org/2000/svg";
const svg = (tag, attrs) => {
  const el = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs || {})) el.setAttribute(k, String(v));
  return el;
};
const el = (tag, cls, text) => {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined && text !== null) e.textContent = String(text);
  return e;
};
const str = (v) => (typeof v === "string" ? v : "");
const num = (v) => (typeof v === "number" && Number.isFinite(v) ? v : null);
const obj = (v) => (v && typeof v === "object" && !Array.isArray(v) ? v : null);
const arr = (v) => (Array.isArray(v) ? v : []);

const card = $("card"), board = $("board"), model = $("model"), stage = $("stage"), frame = $("scene");
const statusLine = $("status"), pathEl = $("path"), regionEl = $("region"), marksEl = $("marks");

const look = {
  points: [],
  region: null, // the circled area as the pipeline sends it
  plan: null,
  kind: null, // "board" | "model" | "stage"
  seg: -1,
  done: false,
  scene: { n: 0, code: null, reported: new Set(), snapped: new Set(), parts: false },
  frameReady: false,
  queue: [],
  stage: null, // { pictures, steps, timeline, slots: Map }
  errorTimer: 0,
};

// The page's own diagnostic lines go to the program's log.
function logLine(text) {
  quillet.invoke("look_log", { text: String(text) }).catch(() => {});
}

// ---- the scene frame: postMessage only, and only our own shapes ----
function toFrame(msg) {
  if (!look.frameReady) look.queue.push(msg);
  else frame.contentWindow.postMessage(msg, "*");
}
window.addEventListener("message", (e) => {
  if (e.source !== frame.contentWindow) return;
  const m = obj(e.data);
  if (!m) return;
  if (m.type === "ready" && Object.keys(m).length === 1) {
    look.frameReady = true;
    for (const q of look.queue.splice(0)) frame.contentWindow.postMessage(q, "*");
    return;
  }
  const sc = look.scene;
  // A part clicked in the model, whether the scene's code or the plan's parts drew it.
  if (m.type === "part" && typeof m.n === "number" && m.n === sc.n && typeof m.name === "string" && Object.keys(m).length === 3) {
    const plan = look.plan || {};
    const title = str(obj(plan.model) && plan.model.title) || str(plan.title) || "model";
    logLine("part clicked: " + m.name.slice(0, 120));
    quillet.invoke("look_ask_part", { part: m.name.slice(0, 120), model: title.slice(0, 120) }).catch(() => {});
    return;
  }
  if (typeof m.n !== "number" || m.n !== sc.n || sc.code === null) return; // a parts model is not reported
  if (m.type === "status" && typeof m.ok === "boolean" && typeof m.why === "string" && Object.keys(m).length === 4) {
    if (sc.reported.has(m.n)) return;
    sc.reported.add(m.n);
    quillet.invoke("look_scene_status", { ok: m.ok, why: m.why.slice(0, 300) }).catch(() => {});
    if (!m.ok) logLine("the scene did not draw; showing the parts model");
    if (!m.ok) {
      // The failure can come back before the plan does: forget the code, so
      // that the plan, when it arrives, draws the parts model instead.
      sc.code = null;
      if (look.kind === "model") drawParts();
    }
  } else if (m.type === "snapshot" && typeof m.data === "string" && typeof m.code === "string" && Object.keys(m).length === 4) {
    if (sc.snapped.has(m.n) || m.code !== sc.code || !m.data.startsWith("data:image/jpeg;base64,") || m.data.length > 12e6) return;
    sc.snapped.add(m.n);
    quillet.invoke("look_scene_snapshot", { data: m.data, code: m.code }).catch(() => {});
  }
});

function drawScene(code, assets, backdrop) {
  const sc = look.scene;
  sc.n += 1;
  sc.code = code;
  sc.parts = false;
  const plan = look.plan || {};
  toFrame({ type: "draw", n: sc.n, code, assets: obj(assets) || {}, backdrop: backdrop === true, model: obj(plan.model), segments: arr(plan.segments) });
  if (look.seg >= 0) toFrame({ type: "seg", i: look.seg, done: look.done });
}
function drawParts() {
  const sc = look.scene;
  sc.n += 1;
  sc.code = null;
  sc.parts = true;
  const plan = look.plan || {};
  toFrame({ type: "draw", n: sc.n, code: "", model: obj(plan.model), segments: arr(plan.segments) });
  if (look.seg >= 0) toFrame({ type: "seg", i: look.seg, done: look.done });
}

// ---- where things go on the screen ----
function showStatus(text, error) {
  clearTimeout(look.errorTimer);
  statusLine.textContent = text;
  statusLine.classList.toggle("error", !!error);
  statusLine.hidden = false;
  const r = look.region;
  const w = statusLine.offsetWidth, h = statusLine.offsetHeight;
  let x = innerWidth / 2 - w / 2, y = innerHeight * 0.18;
  if (r && !r.topic) {
    x = r.x + r.w / 2 - w / 2;
    y = r.y + r.h + 12;
    if (y + h > innerHeight - 8) y = Math.max(8, r.y - h - 12);
  }
  // The card is drawn over the line: where they would meet, the line goes
  // above the card, else below it, else it stays on top of the card.
  if (!card.hidden) {
    const c = card.getBoundingClientRect();
    if (x < c.right && x + w > c.left && y < c.bottom && y + h > c.top) {
      if (c.top - h - 12 >= 8) y = c.top - h - 12;
      else if (c.bottom + 12 + h <= innerHeight - 8) y = c.bottom + 12;
    }
  }
  statusLine.style.left = Math.max(8, Math.min(x, innerWidth - w - 8)) + "px";
  statusLine.style.top = Math.max(8, Math.min(y, innerHeight - h - 8)) + "px";
  if (error) look.errorTimer = setTimeout(() => (statusLine.hidden = true), 6000);
}
function hideStatus() {
  clearTimeout(look.errorTimer);
  statusLine.hidden = true;
}
function showRegion(r, listening) {
  if (!r) return (regionEl.hidden = true);
  regionEl.setAttribute("x", r.x);
  regionEl.setAttribute("y", r.y);
  regionEl.setAttribute("width", r.w);
  regionEl.setAttribute("height", r.h);
  regionEl.classList.toggle("listening", !!listening);
  regionEl.hidden = false;
}
function place() {
  if (card.hidden) return;
  const r = look.region, W = innerWidth, H = innerHeight, cw = card.offsetWidth, ch = card.offsetHeight, gap = 24;
  let x = (W - cw) / 2, y = (H - ch) / 2;
  if (r && !r.topic) {
    if (r.x + r.w + gap + cw <= W - 16) x = r.x + r.w + gap;
    else if (r.x - gap - cw >= 16) x = r.x - gap - cw;
    else x = r.x + r.w / 2 - cw / 2;
    y = r.y;
  }
  x = Math.max(16, Math.min(x, W - cw - 16));
  y = Math.max(16, Math.min(y, H - ch - 16));
  card.style.left = Math.round(x) + "px";
  card.style.top = Math.round(y) + "px";
  reportCard();
}
let lastRect = "";
function reportCard() {
  const b = card.hidden ? { x: 0, y: 0, width: 0, height: 0 } : card.getBoundingClientRect();
  const rect = { x: Math.round(b.x), y: Math.round(b.y), w: Math.round(b.width), h: Math.round(b.height) };
  const key = JSON.stringify(rect);
  if (key === lastRect) return;
  lastRect = key;
  if (rect.w > 0 && rect.h > 0) quillet.invoke("look_card_rect", rect).catch(() => {});
}
new ResizeObserver(() => place()).observe(card);
addEventListener("resize", () => place());

// ---- the board ----
const ICONS = { network: "⧉", stack: "☰", check: "✓", loop: "↻", doc: "▤", chip: "▦", user: "☺", gear: "⚙", chart: "▲" };
const TONES = new Set(["in", "out", "good", "plain", "warm"]);
const tone = (t) => "tone-" + (TONES.has(t) ? t : "plain");

function appearAt(id) {
  const segs = arr(look.plan && look.plan.segments);
  for (let i = 0; i < segs.length; i++) if (arr(obj(segs[i]) && segs[i].show).includes(id)) return i;
  return 0;
}
function rowPart(p) {
  const o = obj(p);
  if (!o) return null;
  if (Array.isArray(o.chips)) {
    const wrap = el("span", "chips");
    for (const c of o.chips) wrap.append(el("span", "chip " + tone(o.tone), str(c) || String(c)), " ");
    return wrap;
  }
  if (o.box !== undefined) return el("span", "box " + tone(o.tone), str(o.box));
  if (o.icon !== undefined) return el("span", "icon", ICONS[str(o.icon)] || "•");
  if (o.text !== undefined) return el("span", "hand", str(o.text));
  if (o.arrow) return el("span", "arrow");
  return null;
}
function points(v) {
  const a = arr(v);
  if (a.length && Array.isArray(a[0])) return a.map((q) => [num(q[0]) || 0, num(q[1]) || 0]);
  const out = [];
  for (let i = 0; i + 1 < a.length; i += 2) out.push([num(a[i]) || 0, num(a[i + 1]) || 0]);
  return out;
}
function sketch(item) {
  const wrap = el("figure", "sketch");
  wrap.style.margin = "0";
  const s = svg("svg", { viewBox: "0 0 100 60", role: "img" });
  const defs = svg("defs");
  const head = svg("marker", { id: "head-" + Math.random().toString(36).slice(2), viewBox: "0 0 6 6", refX: 5, refY: 3, markerWidth: 4, markerHeight: 4, orient: "auto" });
  head.append(svg("path", { d: "M0,0 L6,3 L0,6 Z", fill: "currentColor" }));
  defs.append(head);
  s.append(defs);
  for (const sh of arr(item.shapes)) {
    const o = obj(sh);
    if (!o) continue;
    const t = str(o.tone) || "plain";
    const cls = "sk" + (t !== "plain" ? " fill-" + t : "");
    let node = null;
    switch (o.type) {
      case "path": node = svg("path", { d: str(o.d).replace(/[^MLQCZmlqcz0-9.,\s-]/g, "") }); break;
      case "poly": node = svg("polygon", { points: points(o.points).map((q) => q.join(",")).join(" ") }); break;
      case "line": node = svg("polyline", { points: points(o.points).map((q) => q.join(",")).join(" ") }); break;
      case "rect": node = svg("rect", { x: num(o.x) || 0, y: num(o.y) || 0, width: Math.max(0, num(o.w) || 0), height: Math.max(0, num(o.h) || 0), rx: 1 }); break;
      case "ellipse": node = svg("ellipse", { cx: num(o.cx) || 0, cy: num(o.cy) || 0, rx: Math.max(0, num(o.rx) || 0), ry: Math.max(0, num(o.ry) || 0) }); break;
      case "arrow": {
        const a = points(o.from)[0] || [0, 0], b = points(o.to)[0] || [0, 0];
        node = svg("line", { x1: a[0], y1: a[1], x2: b[0], y2: b[1], "marker-end": `url(#${head.id})` });
        break;
      }
      case "label": {
        node = svg("g");
        const x = num(o.x) || 0, y = num(o.y) || 0;
        if (Array.isArray(o.to)) node.append(svg("line", { x1: x, y1: y, x2: num(o.to[0]) || 0, y2: num(o.to[1]) || 0, class: "sk" }));
        const tx = svg("text", { x, y: y - 0.8, class: "sk-label" });
        tx.textContent = str(o.text);
        node.append(tx);
        break;
      }
      default: continue;
    }
    node.setAttribute("class", o.type === "label" ? "sk-group" : cls);
    if (o.type === "line" || o.type === "arrow") node.style.fill = "none";
    node.dataset.at = String(num(o.at) ?? -1);
    s.append(node);
  }
  wrap.append(s);
  if (str(item.view)) wrap.append(el("figcaption", "view", item.view));
  return wrap;
}
function boardItem(it) {
  const o = obj(it);
  if (!o) return null;
  let node;
  switch (o.kind) {
    case "row": {
      node = el("div", "row");
      if (str(o.label)) node.append(el("span", "label", o.label));
      if (num(o.n) !== null) node.append(el("span", "n", o.n));
      for (const p of arr(o.parts)) { const part = rowPart(p); if (part) node.append(part); }
      if (o.loop) node.append(el("span", "loop"));
      if (str(o.caption)) node.append(el("p", "rowcap", o.caption));
      break;
    }
    case "pair": {
      node = el("div", "pair");
      const side = (label, text) => { const d = el("div"); d.append(el("b", null, str(label)), el("span", null, str(text))); return d; };
      node.append(side(o.left_label, o.left), side(o.right_label, o.right));
      if (str(o.caption)) { const c = el("p", "paircap", o.caption); c.style.gridColumn = "1 / -1"; node.append(c); }
      break;
    }
    case "flow": node = el("div", "flow"); for (const s of arr(o.steps)) node.append(el("span", "box tone-plain", str(s))); break;
    case "text": node = el("p", "text hand", str(o.text)); break;
    case "sketch": node = sketch(o); break;
    default: return null;
  }
  node.classList.add("item");
  node.dataset.at = String(typeof o.id === "string" ? appearAt(o.id) : 0);
  return node;
}
function drawBoard(plan) {
  board.textContent = "";
  const c = obj(plan.card);
  for (const it of arr(c && c.items)) { const n = boardItem(it); if (n) board.append(n); }
  board.hidden = board.childElementCount === 0;
}
function revealBoard() {
  const at = look.done ? Infinity : look.seg;
  for (const n of board.querySelectorAll(".item")) {
    const a = Number(n.dataset.at);
    n.classList.toggle("later", a > at);
    n.classList.toggle("now", a === look.seg && !look.done);
  }
  for (const n of board.querySelectorAll("[data-at]:not(.item)")) {
    const a = Number(n.dataset.at);
    n.classList.toggle("later", a >= 0 && a > at);
  }
}

// ---- marks on the circled area ----
function drawMarks() {
  marksEl.textContent = "";
  const r = look.region, s = obj(arr(look.plan && look.plan.segments)[look.seg]);
  if (!r || r.topic || !s || look.done || !(r.img_w > 0 && r.img_h > 0)) return;
  const sx = r.w / r.img_w, sy = r.h / r.img_h;
  for (const m of arr(s.marks)) {
    const o = obj(m), b = arr(o && o.box).map(num);
    if (!o || b.length !== 4 || b.some((v) => v === null)) continue;
    const x = r.x + b[0] * sx, y = r.y + b[1] * sy, w = b[2] * sx, h = b[3] * sy;
    let node;
    if (o.kind === "circle") node = svg("ellipse", { cx: x + w / 2, cy: y + h / 2, rx: w / 2 + 8, ry: h / 2 + 8 });
    else if (o.kind === "underline") node = svg("line", { x1: x, y1: y + h + 4, x2: x + w, y2: y + h + 4 });
    else if (o.kind === "arrow") node = svg("path", { d: `M${x - 60},${y - 40} Q${x - 40},${y - 4} ${x - 4},${y + h / 2 - 4} M${x - 16},${y + h / 2 - 14} L${x - 4},${y + h / 2 - 4} L${x - 20},${y + h / 2}` });
    else node = svg("rect", { x: x - 4, y: y - 4, width: w + 8, height: h + 8, rx: 6 });
    node.setAttribute("class", "mark" + (o.kind === "box" ? " box" : ""));
    marksEl.append(node);
  }
}

// ---- the stage ----
function setupStage(p) {
  const view = $("stage-view"), tl = $("timeline");
  view.textContent = "";
  tl.textContent = "";
  const slots = new Map();
  for (const pic of arr(p.pictures)) {
    const o = obj(pic);
    if (!o || typeof o.id !== "string") continue;
    const slot = el("div", "slot");
    slot.append(el("div", "waiting", "Making the picture…"));
    slot.hidden = true;
    view.append(slot);
    slots.set(o.id, { slot, pins: [] });
    if (p.timeline === true) {
      const li = el("li");
      li.dataset.id = o.id;
      li.append(el("b", null, str(o.era)), el("span", null, str(o.caption)));
      tl.append(li);
    }
  }
  tl.hidden = p.timeline !== true;
  look.stage = { steps: arr(p.steps).map((s) => ({ picture: str(obj(s) && s.picture), pins: arr(obj(s) && s.pins).filter((x) => typeof x === "string") })), slots, title: str(p.title) };
  showStagePicture();
}
function stagePicture(p) {
  if (!look.stage || typeof p.id !== "string") return;
  const s = look.stage.slots.get(p.id);
  if (!s) return;
  s.slot.textContent = "";
  if (p.failed === true) {
    s.slot.append(el("div", "failed", "This picture could not be made."));
  } else if (typeof p.src === "string" && p.src.startsWith("data:image/jpeg;base64,")) {
    const img = el("img");
    img.alt = "";
    img.src = p.src;
    s.slot.append(img);
    s.pins = arr(p.pins).map(obj).filter((q) => q && typeof q.label === "string");
  }
  showStagePicture();
}
function showStagePicture() {
  const st = look.stage;
  if (!st) return;
  const first = st.slots.keys().next().value;
  const step = st.steps[Math.max(0, Math.min(look.seg, st.steps.length - 1))];
  const id = step && st.slots.has(step.picture) ? step.picture : first;
  const said = new Set();
  st.steps.forEach((s, j) => { if (s.picture === id && (look.done || j <= look.seg)) s.pins.forEach((l) => said.add(l)); });
  for (const [pid, s] of st.slots) {
    s.slot.hidden = pid !== id;
    for (const old of s.slot.querySelectorAll(".pin, .pins-unplaced")) old.remove();
    if (pid !== id) continue;
    const loose = el("div", "pins-unplaced");
    for (const pin of s.pins) {
      if (!said.has(pin.label)) continue;
      const x = num(pin.x), y = num(pin.y);
      if (x !== null && y !== null) {
        const tag = el("span", "pin", pin.label);
        tag.style.left = x * 100 + "%";
        tag.style.top = y * 100 + "%";
        s.slot.append(tag);
      } else loose.append(el("span", "pin unplaced", pin.label));
    }
    if (loose.childElementCount) s.slot.append(loose);
  }
  for (const li of $("timeline").children) li.classList.toggle("now", li.dataset.id === id);
}

// ---- what it looks like ----
function showRefs(refs) {
  const box = $("refs");
  box.textContent = "";
  for (const r of arr(refs).slice(0, 3)) {
    const o = obj(r);
    if (!o || typeof o.src !== "string" || !/^data:image\/[a-z0-9.+-]+;base64,/i.test(o.src)) continue;
    const fig = el("figure"), img = el("img");
    img.alt = "";
    img.src = o.src;
    fig.append(img, el("figcaption", null, str(o.credit)));
    fig.title = str(o.credit);
    box.append(fig);
  }
  updateLooks();
}
function showLookalike(p) {
  const fig = $("lookalike");
  if (p.making === true) {
    fig.textContent = "";
    fig.append(el("div", "making", "Making a picture of what it looks like…"));
    fig.hidden = false;
  } else if (p.making === false) {
    fig.hidden = true;
  } else if (typeof p.src === "string" && p.src.startsWith("data:image/jpeg;base64,")) {
    fig.textContent = "";
    const img = el("img");
    img.alt = "";
    img.src = p.src;
    fig.append(img, el("figcaption", null, str(p.caption)));
    fig.hidden = false;
  }
  updateLooks();
}
function updateLooks() {
  $("looks").hidden = $("lookalike").hidden && $("refs").childElementCount === 0;
}

// ---- putting it together ----
function resetExplanation() {
  look.plan = null;
  look.kind = null;
  look.seg = -1;
  look.done = false;
  look.stage = null;
  look.scene.code = null;
  look.scene.parts = false;
  card.hidden = true;
  card.classList.remove("wide");
  board.textContent = "";
  $("stage-view").textContent = "";
  $("timeline").textContent = "";
  $("caption").textContent = "";
  $("refs").textContent = "";
  $("lookalike").hidden = true;
  $("building").hidden = true;
  marksEl.textContent = "";
  updateLooks();
  toFrame({ type: "clear" });
  lastRect = "";
}
function clearPath() {
  look.points = [];
  pathEl.setAttribute("d", "");
}

function render(p) {
  const plan = obj(p.plan);
  if (!plan) return;
  look.plan = plan;
  const r = obj(p.region);
  if (r) look.region = { x: num(r.x) || 0, y: num(r.y) || 0, w: num(r.w) || 0, h: num(r.h) || 0, img_w: num(r.img_w) || 0, img_h: num(r.img_h) || 0, topic: r.topic === true };
  const c = obj(plan.card), m = obj(plan.model);
  const hasStage = look.stage !== null;
  const hasModel = !!(m && arr(m.parts).length);
  look.kind = hasStage ? "stage" : hasModel ? "model" : "board";
  $("title").textContent = str(look.kind === "model" ? m.title : c && c.title) || str(plan.title) || "Explained on your screen";
  $("subtitle").textContent = str(c && c.subtitle);
  board.hidden = model.hidden = stage.hidden = true;
  if (look.kind === "board") drawBoard(plan);
  if (look.kind === "stage") stage.hidden = false;
  if (look.kind === "model") {
    model.hidden = false;
    toFrame({ type: "plan", model: m, segments: arr(plan.segments) });
    if (look.scene.code === null && !look.scene.parts) drawParts();
  }
  card.classList.toggle("wide", look.kind !== "board");
  card.hidden = false;
  hideStatus();
  regionEl.hidden = true;
  revealBoard();
  place();
}

function sentence(p) {
  const i = num(p.i);
  if (i === null) return;
  look.done = p.done === true;
  look.seg = i;
  $("caption").textContent = look.done ? "" : str(p.say);
  revealBoard();
  drawMarks();
  showStagePicture();
  toFrame({ type: "seg", i, done: look.done });
}

quillet.listen("look-mode", (p) => {
  const o = obj(p);
  if (!o) return;
  const r = obj(o.region);
  const region = r ? { x: num(r.x) || 0, y: num(r.y) || 0, w: num(r.w) || 0, h: num(r.h) || 0, img_w: 0, img_h: 0, topic: o.topic === true } : null;
  switch (o.mode) {
    case "circle":
      clearPath();
      hideStatus();
      regionEl.hidden = true;
      break;
    case "picturing":
      clearPath();
      hideStatus();
      break;
    case "listening":
      clearPath();
      look.region = region;
      showRegion(region, true);
      showStatus("Listening…");
      break;
    case "thinking":
      clearPath();
      if (region) {
        // A new explanation: what was on screen goes.
        resetExplanation();
        look.region = region;
        showRegion(region.topic ? null : region, false);
      }
      if (card.hidden) showStatus("Working it out…");
      break;
    case "render":
      clearPath();
      break;
    case "idle":
      clearPath();
      hideStatus();
      regionEl.hidden = true;
      look.region = null;
      resetExplanation();
      break;
    case "error":
      clearPath();
      regionEl.hidden = true;
      showStatus(str(o.text) || "Something went wrong.", true);
      break;
  }
});
quillet.listen("look-path", (p) => {
  const o = obj(p), x = num(o && o.x), y = num(o && o.y);
  if (x === null || y === null) return;
  look.points.push([x, y]);
  drawLoop();
});
quillet.listen("look-render", (p) => { if (obj(p)) render(p); });
quillet.listen("look-seg", (p) => { if (obj(p)) sentence(p); });
quillet.listen("look-scene", (p) => {
  const o = obj(p);
  if (!o) return;
  if (typeof o.building === "boolean") {
    $("building").hidden = !o.building;
    if (o.building && card.hidden) showStatus("Building the 3D model…");
    return;
  }
  if (typeof o.code === "string" && o.code) drawScene(o.code, o.assets, o.backdrop);
});
quillet.listen("look-stage", (p) => { if (obj(p)) setupStage(p); });
quillet.listen("look-stage-picture", (p) => { if (obj(p)) stagePicture(p); });
quillet.listen("look-refs", (p) => { if (obj(p)) showRefs(p.refs); });
quillet.listen("look-picture", (p) => { if (obj(p)) showLookalike(p); });

$("close").addEventListener("click", () => quillet.invoke("look_close").catch(() => {}));

// ---- the page's own circle ----
// The overlay takes the mouse over the card only: a loop drawn with it from
// there asks about the area inside, as a loop drawn with the hotkey held
// does. The program answers with the app under the area, or a short reason
// ("too small", "never read", ...); what the user must see of a failure
// comes back as a "look-mode" error.
// A loop under 24 points either way is no loop, as a click or a stroke is;
// it answers "too small", which the page says, where those say nothing.
function loopRect(pts) {
  if (pts.length < 4) return null;
  const xs = pts.map((q) => q[0]), ys = pts.map((q) => q[1]);
  const minx = Math.min(...xs), maxx = Math.max(...xs), miny = Math.min(...ys), maxy = Math.max(...ys);
  const cx = (minx + maxx) / 2, cy = (miny + maxy) / 2;
  let turned = 0, last = null;
  for (const [x, y] of pts) {
    if (Math.hypot(x - cx, y - cy) < 3) continue;
    const a = Math.atan2(y - cy, x - cx);
    if (last !== null) {
      let d = a - last;
      while (d > Math.PI) d -= 2 * Math.PI;
      while (d < -Math.PI) d += 2 * Math.PI;
      turned += d;
    }
    last = a;
  }
  if (Math.abs(turned) < 1.6 * Math.PI) return null;
  if (maxx - minx < 24 || maxy - miny < 24) return "too small";
  const x = Math.max(minx - 8, 0), y = Math.max(miny - 8, 0);
  return { x, y, w: maxx + 8 - x, h: maxy + 8 - y };
}
function drawLoop() {
  pathEl.setAttribute("d", look.points.map((q, i) => (i ? "L" : "M") + q[0].toFixed(1) + "," + q[1].toFixed(1)).join(" "));
}
let circling = null; // the pointer drawing a loop
card.addEventListener("pointerdown", (e) => {
  if (e.button !== 0 || e.target.closest("button, a, iframe, input, select, textarea")) return;
  e.preventDefault();
  circling = e.pointerId;
  card.setPointerCapture(e.pointerId);
  look.points = [[e.clientX, e.clientY]];
  $("screen").classList.add("circling");
  drawLoop();
});
card.addEventListener("pointermove", (e) => {
  if (e.pointerId !== circling) return;
  const last = look.points[look.points.length - 1];
  if (last && Math.abs(e.clientX - last[0]) + Math.abs(e.clientY - last[1]) < 2) return;
  look.points.push([e.clientX, e.clientY]);
  drawLoop();
});
function endLoop(e, take) {
  if (e.pointerId !== circling) return;
  circling = null;
  $("screen").classList.remove("circling");
  const r = take ? loopRect(look.points) : null;
  if (r === "too small") {
    clearPath();
    return tooSmall();
  }
  if (!r) return clearPath();
  const rect = { x: Math.round(r.x), y: Math.round(r.y), w: Math.round(r.w), h: Math.round(r.h) };
  quillet.invoke("look_circled", rect).then(
    (app) => logLine("circled on the board, in " + String(app)),
    (err) => {
      clearPath();
      const why = String((err && err.message) || err);
      logLine("the circle on the board was not taken: " + why);
      // The other refusals come with a "look-mode" error of their own.
      if (why === "too small") tooSmall();
    },
  );
}
// Said in place of whatever was on the line: an older error no longer holds.
function tooSmall() {
  showStatus("That circle is too small: draw a bigger one around what you mean.", true);
}
card.addEventListener("pointerup", (e) => endLoop(e, true));
card.addEventListener("pointercancel", (e) => endLoop(e, false));
