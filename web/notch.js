// The notch island: the call offer, the note-taking state with the latest
// transcript line, short notices, and the voice conversation while the
// island carries it ("notch" and "floating" layouts: the overlay then stays
// away). A screen reader hears its news through a live region. It follows
// the native layout ("notch-layout") and reports where it is drawn, so only
// the island takes clicks and the rest of the window lets them through.
import { announcer, closeOnEscape } from "./panel.js";
import { followVoice, islandCarries } from "./voice-bar.js";

const $ = (id) => document.getElementById(id);
const island = $("island");
const state = { layout: null, offer: null, listening: false, service: null, notice: null, pinned: false, said: "",
                voice: false };
const speak = announcer();
let noticeTimer = null;
let lastRect = "";

function render() {
  const l = state.layout;
  const off = !l || l.mode === "off" || l.mode === "";
  $("offer").hidden = !state.offer;
  if (state.offer) $("offer-text").textContent = "Take notes on this " + (state.offer.service || "call") + "?";
  $("notes").hidden = !state.listening;
  $("notes-text").textContent = "Taking notes" + (state.service ? " · " + state.service : "");
  $("transcript").textContent = state.said;
  $("transcript").hidden = !state.said;
  $("notice").hidden = !state.notice;
  if (state.notice) {
    $("notice-title").textContent = state.notice.title || "";
    $("notice-body").textContent = state.notice.body || "";
  }
  // A notice that opens something is a button, by pointer and by keyboard.
  const opens = !!state.notice && !!noticeOpens(state.notice);
  $("notice").classList.toggle("opens", opens);
  if (opens) {
    $("notice").setAttribute("role", "button");
    $("notice").tabIndex = 0;
  } else {
    $("notice").removeAttribute("role");
    $("notice").removeAttribute("tabindex");
  }
  const talking = state.voice && islandCarries(l);
  $("voice").hidden = !talking;
  const content = !!state.offer || state.listening || !!state.notice || state.pinned || talking;
  island.hidden = off || !content;
  if (l) {
    island.style.top = (Number(l.panel_top) || 0) + "px";
    island.style.width = (Number(l.panel_width) || 460) + "px";
    island.classList.toggle("mode-notch", l.mode === "notch");
  }
  if (!island.hidden) speak(newsText());
  report();
}

// What a screen reader is told: the newest of the notice, the offer, the
// notes state and the conversation's state line.
function newsText() {
  if (state.notice) return [state.notice.title, state.notice.body].filter((x) => x).join(": ");
  if (state.offer) return $("offer-text").textContent;
  if (state.voice && islandCarries(state.layout)) return [$("voice-state").textContent, $("voice-answer").textContent].filter((x) => x).join(" ");
  if (state.listening) return $("notes-text").textContent;
  return "";
}

// The island's rectangle in the window, for the native pointer test.
function report() {
  const r = island.hidden ? { x: 0, y: 0, width: 0, height: 0 } : island.getBoundingClientRect();
  const rect = { x: Math.round(r.x), y: Math.round(r.y), width: Math.round(r.width), height: Math.round(r.height) };
  const key = JSON.stringify(rect);
  if (key === lastRect) return;
  lastRect = key;
  quillet.invoke("set_notch_hit_rect", rect).catch(() => {});
}

quillet.listen("notch-layout", (l) => { if (l && typeof l === "object") { state.layout = l; render(); } });
quillet.listen("notch-pointer", (inside) => island.classList.toggle("interactive", inside === true));
quillet.listen("meeting-offer", (o) => { if (o && typeof o === "object") { state.offer = o; render(); } });
quillet.listen("meeting-offer-withdrawn", () => { state.offer = null; render(); });
quillet.listen("tour-offer-clear", () => { state.offer = null; render(); });
quillet.listen("meeting-state", (s) => {
  if (!s || typeof s !== "object") return;
  state.listening = s.listening === true;
  state.service = typeof s.service === "string" ? s.service : null;
  if (state.listening) state.offer = null;
  else state.said = "";
  render();
});
quillet.listen("meeting-cloud-transcript", (text) => {
  const lines = typeof text === "string" ? text.split("\n").filter((x) => x.trim() !== "") : [];
  state.said = lines.length ? lines[lines.length - 1] : "";
  render();
});
quillet.listen("notch-pin", (on) => { state.pinned = on === true; render(); });
function showNotice(n) {
  if (!n || typeof n !== "object") return;
  state.notice = n;
  clearTimeout(noticeTimer);
  const stay = Number.isFinite(n.stay_ms) && n.stay_ms > 0 ? n.stay_ms : 6000;
  noticeTimer = setTimeout(() => { state.notice = null; render(); }, stay);
  render();
}
quillet.listen("notch-notify", showNotice);

$("accept").addEventListener("click", () => {
  const o = state.offer;
  if (!o) return;
  quillet.invoke("accept_meeting_notes", { service: o.service, key: o.key }).catch(() => {});
});
$("decline").addEventListener("click", () => {
  const o = state.offer;
  state.offer = null;
  render();
  if (o) quillet.invoke("decline_meeting_notes", { key: o.key }).catch(() => {});
});
$("stop").addEventListener("click", () => quillet.invoke("stop_meeting_notes").catch(() => {}));
// What tapping a notice opens: the day's check-ins in the inbox, or in the
// main window a check-in, a meeting's preparation or the chat it is about.
function noticeOpens(n) {
  const id = (k) => (typeof n[k] === "string" && n[k] ? n[k] : null);
  // The evening sweep's notice asks about the day's check-ins together.
  if (n.checkin_id === "sweep") return ["open_inbox", { sweep: true }];
  if (id("checkin_id")) return ["open_main_view", { view: "checkin:" + n.checkin_id }];
  if (id("prep_task_id")) return ["open_meeting_prep_in_main", { taskId: n.prep_task_id }];
  if (id("chat_id")) return ["open_chat_in_main", { chatId: n.chat_id }];
  return null;
}
function openNotice() {
  const n = state.notice;
  const target = n && noticeOpens(n);
  if (!target) return;
  state.notice = null;
  clearTimeout(noticeTimer);
  render();
  quillet.invoke(target[0], target[1]).catch(() => {});
}
$("notice").addEventListener("click", openNotice);
$("notice").addEventListener("keydown", (e) => {
  if (e.key !== "Enter" && e.key !== " ") return;
  e.preventDefault();
  openNotice();
});

followVoice(
  { state: $("voice-state"), transcript: $("voice-heard"), answer: $("voice-answer"), error: $("voice-error"),
    level: $("voice-level") },
  { answers: () => islandCarries(state.layout),
    opened: () => { state.voice = true; render(); },
    closed: () => { state.voice = false; render(); },
    changed: () => { if (!island.hidden) speak(newsText()); } });
const hideVoice = () => quillet.invoke("hide_overlay").catch(() => {});
$("voice-close").addEventListener("click", hideVoice);
closeOnEscape(() => { if (state.voice) hideVoice(); });
new ResizeObserver(report).observe(island);

quillet.ready
  .then(() => quillet.invoke("get_notch_layout"))
  .then((l) => { if (l && typeof l === "object" && !state.layout) { state.layout = l; render(); } })
  .catch(() => {});
// A key another program holds is said where the user looks, once the
// island is up: a desktop without a notification service shows no banner.
quillet.ready
  .then(() => quillet.invoke("shortcut_states"))
  .then((keys) => {
    const held = Array.isArray(keys) ? keys.find((k) => k && k.taken === false && typeof k.problem === "string" && k.problem) : null;
    if (held && !state.notice) showNotice({ kind: "shortcut", title: "A keyboard shortcut is taken", body: held.problem, stay_ms: 20000 });
  })
  .catch(() => {});
