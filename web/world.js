// The world page: the workstreams and the detail of the one opened; the
// things the memory holds, each with its earlier versions, a form to
// correct it and a way to forget it; digesting recent conversations again;
// and the memory graph as lists of nodes and links and as a drawing.
// Everything that came from the memory goes in as text.
import { el, showNotice, errorText, walkable, fill, row, when } from "./lists.js";
import { word, count } from "./words.js";

const $ = (id) => document.getElementById(id);
const str = (v) => (typeof v === "string" ? v : "");
const arr = (v) => (Array.isArray(v) ? v : []);
const notice = $("notice"), thingNotice = $("thing-notice");
const SVG = "http://www.w3.org/2000/svg";

let streams = [];
let things = [];
let openStream = null;
let openThing = null; // "kind:name"
let forgetArmed = false;

const thingKey = (t) => str(t.kind) + ":" + str(t.name);
const minutes = (m) => (Number.isFinite(m) && m > 0 ? (m >= 60 ? Math.round(m / 6) / 10 + " h" : m + " min") : "");

async function read(cmd, args, what) {
  try {
    return await quillet.invoke(cmd, args);
  } catch (e) {
    showNotice(notice, what + " could not be read: " + errorText(e));
    return null;
  }
}

// ---- Workstreams ----

async function loadStreams() {
  streams = arr(await read("list_workstreams", {}, "The workstreams")).filter((s) => s && typeof s.id === "string");
  fill($("streams"), streams.map((s) => {
    const li = row(s.id);
    li.setAttribute("aria-current", String(s.id === openStream));
    const main = el("div", "loop-main");
    main.append(el("p", "world-row-name", str(s.title) || s.id));
    const bits = [str(s.status), minutes(s.minutes), Number.isFinite(s.last_seen_at) ? "last " + when(s.last_seen_at) : ""];
    main.append(el("p", "loop-meta", bits.filter(Boolean).join(" · ")));
    li.append(main);
    li.addEventListener("click", () => showStream(s.id, false));
    return li;
  }));
  $("no-streams").hidden = streams.length > 0;
  if (openStream && !streams.some((s) => s.id === openStream)) openStream = null;
  if (openStream) await showStream(openStream, false);
  else $("stream").hidden = true;
}

function linkedList(title, nodes) {
  const box = el("section", "linked");
  box.append(el("h4", null, title));
  const items = arr(nodes);
  if (!items.length) {
    box.append(el("p", "empty", "None."));
    return box;
  }
  const ul = el("ul", "linked-list");
  for (const n of items) {
    const li = el("li");
    li.append(el("span", "linked-label", str(n.label) || str(n.id)));
    if (Number.isFinite(n.last_seen_at)) li.append(el("span", "loop-meta", " " + when(n.last_seen_at)));
    ul.append(li);
  }
  box.append(ul);
  return box;
}

async function showStream(id, focus) {
  openStream = id;
  for (const r of $("streams").querySelectorAll("li.row")) r.setAttribute("aria-current", String(r.dataset.key === id));
  const d = await read("workstream_detail", { id }, "The workstream");
  const box = $("stream");
  if (!d || !d.stream) {
    box.hidden = true;
    return;
  }
  $("stream-name").textContent = str(d.stream.title) || id;
  const bits = [str(d.stream.status), minutes(d.stream.minutes), count(d.episodes, "episode", "episodes")];
  $("stream-meta").textContent = bits.filter(Boolean).join(" · ");
  $("stream-summary").textContent = str(d.stream.summary);
  $("stream-links").replaceChildren(linkedList("People", d.people), linkedList("Meetings", d.meetings), linkedList("Open loops", d.tasks));
  box.hidden = false;
  if (focus) $("stream-name").focus();
}

walkable($("streams"), { open: (r) => showStream(r.dataset.key, true) });

// ---- Things the memory holds ----

async function loadThings() {
  things = arr(await read("get_world_entities", {}, "What the memory holds")).filter(
    (t) => t && typeof t.name === "string" && typeof t.kind === "string");
  fill($("things"), things.map((t) => {
    const li = row(thingKey(t));
    li.setAttribute("aria-current", String(thingKey(t) === openThing));
    const main = el("div", "loop-main");
    const head = el("p", "world-row-name");
    head.append(el("span", "world-name", t.name), " ", el("span", "badge", word(t.kind)));
    main.append(head, el("p", "world-summary", str(t.summary)));
    const bits = [str(t.status), str(t.relation), Number.isFinite(t.updated_at) ? "updated " + when(t.updated_at) : ""];
    main.append(el("p", "loop-meta", bits.filter(Boolean).join(" · ")));
    li.append(main);
    li.addEventListener("click", () => showThing(thingKey(t), false));
    return li;
  }));
  $("no-things").hidden = things.length > 0;
  if (openThing && !things.some((t) => thingKey(t) === openThing)) openThing = null;
  if (openThing) await showThing(openThing, false);
  else $("thing").hidden = true;
}

async function showThing(key, focus) {
  const t = things.find((x) => thingKey(x) === key);
  if (!t) return;
  const changed = openThing !== key;
  openThing = key;
  disarmForget();
  for (const r of $("things").querySelectorAll("li.row")) r.setAttribute("aria-current", String(r.dataset.key === key));
  $("thing-name").textContent = t.name;
  $("thing-meta").textContent = [word(t.kind), str(t.status)].filter(Boolean).join(" · ");
  if (changed || document.activeElement !== $("correct-summary")) {
    $("correct-summary").value = str(t.summary);
    $("correct-status").value = str(t.status);
  }
  if (changed) showNotice(thingNotice, "");
  const versions = arr(await read("world_entity_history", { name: t.name, kind: t.kind }, "The earlier versions"));
  $("versions").replaceChildren(...versions.map((v) => {
    const li = el("li", "version");
    li.append(el("p", "world-summary", str(v.summary)));
    const bits = [str(v.status), v.reason === "user_correction" ? "your correction" : "as Nimbo saw it",
      Number.isFinite(v.replaced_at) ? "replaced " + when(v.replaced_at) : ""];
    li.append(el("p", "loop-meta", bits.filter(Boolean).join(" · ")));
    return li;
  }));
  $("no-versions").hidden = versions.length > 0;
  $("thing").hidden = false;
  if (focus) $("correct-summary").focus();
}

walkable($("things"), { open: (r) => showThing(r.dataset.key, true) });

$("correct").addEventListener("submit", async (e) => {
  e.preventDefault();
  const t = things.find((x) => thingKey(x) === openThing);
  if (!t) return;
  const summary = $("correct-summary").value.trim();
  if (!summary) {
    showNotice(thingNotice, "Say what it is before saving.");
    return;
  }
  // An empty status field means no status.
  const status = $("correct-status").value.trim();
  const args = { name: t.name, kind: t.kind, summary };
  if (status) args.status = status;
  try {
    const changed = await quillet.invoke("correct_world_entity", args);
    showNotice(thingNotice, changed ? "Saved. The earlier version is kept below." : "Nothing was changed: Nimbo no longer holds it.");
  } catch (err) {
    showNotice(thingNotice, "The correction could not be saved: " + errorText(err));
  }
  await loadThings();
  await loadGraph();
});

// Ctrl+Enter saves from the text box.
$("correct-summary").addEventListener("keydown", (e) => {
  if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
    e.preventDefault();
    $("correct").requestSubmit();
  }
});

function disarmForget() {
  forgetArmed = false;
  $("forget-thing").textContent = "Forget this";
}

// Forgetting takes a second press: the first says what it will do.
$("forget-thing").addEventListener("click", async () => {
  const t = things.find((x) => thingKey(x) === openThing);
  if (!t) return;
  if (!forgetArmed) {
    forgetArmed = true;
    $("forget-thing").textContent = "Press again to forget it for good";
    return;
  }
  disarmForget();
  try {
    await quillet.invoke("forget_world_entity", { name: t.name, kind: t.kind });
  } catch (err) {
    showNotice(notice, "It could not be forgotten: " + errorText(err));
  }
  openThing = null;
  await loadThings();
  await loadGraph();
  $("things-title").focus();
});
$("forget-thing").addEventListener("blur", disarmForget);

$("relearn").addEventListener("click", async () => {
  try {
    const n = await quillet.invoke("relearn_recent_conversations", {});
    showNotice(notice, n === 1 ? "1 conversation will be digested again." : `${Number(n) || 0} conversations will be digested again.`);
  } catch (e) {
    showNotice(notice, "The conversations could not be queued: " + errorText(e));
  }
});

// ---- The memory graph ----

async function loadGraph() {
  const g = (await read("get_memory_graph", {}, "The memory graph")) || {};
  const nodes = arr(g.nodes).filter((n) => n && typeof n.id === "string");
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const links = arr(g.links).filter((l) => l && byId.has(l.source) && byId.has(l.target));
  const label = (id) => str(byId.get(id).label) || id;
  $("graph-meta").textContent = `${count(nodes.length, "node", "nodes")}, ${count(links.length, "link", "links")}, ${Number(g.unconnected) || 0} without a link`;
  $("graph-nodes").replaceChildren(...nodes.map((n) => {
    const li = el("li");
    li.append(el("span", "linked-label", label(n.id)), el("span", "badge", word(str(n.kind))));
    if (str(n.detail)) li.append(el("span", "loop-meta", " " + n.detail));
    return li;
  }));
  $("graph-links").replaceChildren(...links.map((l) => {
    const li = el("li");
    li.append(label(l.source), " — ", el("span", "loop-meta", str(l.label) || str(l.kind)), " — ", label(l.target));
    return li;
  }));
  draw(nodes, links, label);
}

// Nodes on a circle, links as lines between them; labels are SVG text.
function draw(nodes, links, label) {
  const svg = $("graph-drawing");
  const w = 600, h = 400, r = Math.min(w, h) / 2 - 50;
  const at = new Map();
  nodes.forEach((n, i) => {
    const a = (2 * Math.PI * i) / Math.max(nodes.length, 1) - Math.PI / 2;
    at.set(n.id, nodes.length === 1 ? [w / 2, h / 2] : [w / 2 + r * Math.cos(a), h / 2 + r * Math.sin(a)]);
  });
  const parts = [];
  for (const l of links) {
    const [x1, y1] = at.get(l.source), [x2, y2] = at.get(l.target);
    const line = document.createElementNS(SVG, "line");
    for (const [k, v] of [["x1", x1], ["y1", y1], ["x2", x2], ["y2", y2]]) line.setAttribute(k, String(v));
    line.setAttribute("class", l.strong ? "edge strong" : "edge");
    parts.push(line);
  }
  for (const n of nodes) {
    const [x, y] = at.get(n.id);
    const dot = document.createElementNS(SVG, "circle");
    dot.setAttribute("cx", String(x));
    dot.setAttribute("cy", String(y));
    dot.setAttribute("r", "6");
    dot.setAttribute("class", "node kind-" + str(n.kind).replace(/[^a-z_]/g, ""));
    const text = document.createElementNS(SVG, "text");
    text.setAttribute("x", String(x + 9));
    text.setAttribute("y", String(y + 4));
    text.textContent = label(n.id).slice(0, 40);
    parts.push(dot, text);
  }
  svg.replaceChildren(...parts);
}

await Promise.all([loadStreams(), loadThings(), loadGraph()]);
$("world-title").focus();
