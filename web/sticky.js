// The sticky plan shows the help record of "sticky-help" for one loop:
// its headline and introduction, what Nimbo knows, the drafts (numbered
// when they are steps or messages, each with Copy) and how much they
// sound like the user. Everything is put in as text.
import { el, errorText } from "./lists.js";
import { followHeight, draggable, putBack, closeOnEscape } from "./panel.js";

const $ = (id) => document.getElementById(id);
const str = (v) => (typeof v === "string" ? v : "");
const list = (v) => (Array.isArray(v) ? v : []);

function show(node, text) {
  node.textContent = text || "";
  node.hidden = !text;
}

// A known fact may come as an item {text, body, why} or as its text alone.
function item(entry) {
  if (typeof entry === "string") return { text: entry, body: "", why: "" };
  if (!entry || typeof entry !== "object") return null;
  return { text: str(entry.text), body: str(entry.body), why: str(entry.why) };
}

function itemRow(it) {
  const li = el("li", "plan-item");
  li.append(el("p", "plan-item-text", it.text));
  if (it.body) li.append(el("p", "plan-item-body", it.body));
  if (it.why) li.append(el("p", "plan-item-why", it.why));
  return li;
}

async function copy(text) {
  if (navigator.clipboard && window.isSecureContext) return navigator.clipboard.writeText(text);
  // Outside a secure page the clipboard API is missing: copy a selection.
  const area = el("textarea", "visually-hidden");
  area.value = text;
  document.body.append(area);
  area.select();
  const ok = document.execCommand("copy");
  area.remove();
  if (!ok) throw new Error("the clipboard refused");
}

function copyButton(text, what) {
  const b = el("button", "plan-copy", "Copy");
  b.type = "button";
  b.setAttribute("aria-label", "Copy: " + what);
  b.addEventListener("click", async () => {
    try {
      await copy(text);
      b.textContent = "Copied";
    } catch (e) {
      b.textContent = "Copy failed";
      b.title = errorText(e);
    }
    setTimeout(() => (b.textContent = "Copy"), 1500);
  });
  return b;
}

function setVoice(v, drafts) {
  const box = $("voice");
  if (!v || typeof v !== "object") {
    box.hidden = true;
    return;
  }
  const n = Number.isInteger(v.measured_on) ? v.measured_on : 0;
  const where = str(v.where);
  $("voice-line").textContent =
    (n > 0 ? "Measured on " + n + " of your messages" : "Not measured on your messages yet") +
    (where ? " · " + where : "") + ".";
  const lists = $("voice-lists");
  lists.replaceChildren();
  for (const [key, title] of [["examples", "Examples"], ["learned", "Learned"], ["kept_out", "Kept out"]]) {
    const texts = list(v[key]).filter((t) => typeof t === "string" && t);
    if (!texts.length) continue;
    const ul = el("ul", "plan-voice-list");
    for (const t of texts) ul.append(el("li", null, t));
    lists.append(el("h3", "plan-subheading", title), ul);
  }
  $("voice-more").hidden = lists.childElementCount === 0;
  // One score per draft, a percent or null.
  const scores = list(v.scores);
  drafts.forEach((li, i) => {
    const s = scores[i];
    if (Number.isFinite(s)) li.querySelector(".plan-item-text").append(" ", el("span", "plan-score", Math.round(s) + "% like you"));
  });
  box.hidden = false;
}

function render(help) {
  if (!help || typeof help !== "object") return;
  $("empty").hidden = true;
  $("headline").textContent = str(help.headline).trim();
  show($("intro"), str(help.intro).trim());

  const knows = list(help.knows).map(item).filter((it) => it && it.text);
  $("knows").replaceChildren(...knows.map(itemRow));
  $("knows-box").hidden = knows.length === 0;

  // Steps and messages are numbered; points are not.
  const kind = str(help.list_kind) || "points";
  const ordered = kind === "steps" || kind === "messages";
  let drafts = $("drafts");
  if ((drafts.tagName === "OL") !== ordered) {
    const other = el(ordered ? "ol" : "ul", "plan-list");
    other.id = "drafts";
    drafts.replaceWith(other);
    drafts = other;
  }
  const rows = list(help.drafts).map(item).filter((it) => it && it.text).map((it) => {
    const li = itemRow(it);
    li.append(copyButton(it.text, it.text));
    return li;
  });
  drafts.replaceChildren(...rows);
  drafts.dataset.kind = kind;
  $("drafts-label").textContent = str(help.drafts_label).trim() || "What you could do";
  $("drafts-box").hidden = rows.length === 0;
  setVoice(help.voice, rows);
  $("plan").hidden = false;
  window.scrollTo(0, 0);
  fit();
}

quillet.listen("sticky-help", render);

const hide = () => quillet.invoke("hide_sticky").catch(() => {});
$("close").addEventListener("click", hide);
closeOnEscape(hide);
const moved = putBack($("put-back"), "sticky");
draggable($("handle"), () => moved(true));
const fit = followHeight($("sticky"), "resize_sticky");
