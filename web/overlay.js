// The voice overlay. Every text it shows (what was heard, Nimbo's answer,
// errors, the loop of a reminder) is put in as text. The bar follows the
// voice events of the listener and of the hosted conversation; a question
// that came with the wake phrase is asked here and answered in the bar.
import { choices, laterChoices, when, errorText } from "./lists.js";
import { followHeight, draggable, putBack, closeOnEscape } from "./panel.js";

const $ = (id) => document.getElementById(id);
const state = $("state");
const transcript = $("transcript");
const answer = $("answer");
const error = $("error");
const reminder = $("reminder");

function show(node, text) {
  node.textContent = text || "";
  node.hidden = !text;
}

function setState(text) {
  state.textContent = text;
}

// A fresh turn: nothing heard, nothing answered, no error.
function fresh(text = "Listening…") {
  setState(text);
  show(transcript, "");
  show(answer, "");
  show(error, "");
}

function heard(t) {
  if (!t || typeof t.text !== "string") return;
  show(transcript, t.text);
  transcript.classList.toggle("partial", t.is_final !== true);
}

// The listener sends {message}; older emitters send the text alone.
function failed(e) {
  const message = e && typeof e === "object" ? e.message : e;
  if (typeof message === "string" && message) show(error, message);
}

function level(v) {
  const n = typeof v === "number" ? v : v && typeof v.level === "number" ? v.level : null;
  if (n === null || !Number.isFinite(n)) return;
  $("level").style.transform = "scaleX(" + Math.min(Math.max(n, 0), 1) + ")";
}

let asking = 0;
async function ask(question) {
  if (typeof question !== "string" || !question.trim()) return;
  const mine = ++asking;
  fresh("Thinking…");
  show(transcript, question);
  transcript.classList.remove("partial");
  try {
    const r = await quillet.invoke("ask_nimbo", { question });
    if (mine !== asking) return;
    show(answer, r && typeof r.answer === "string" ? r.answer : "");
    setState("Nimbo answered");
  } catch (e) {
    if (mine !== asking) return;
    show(error, "Nimbo could not answer: " + errorText(e));
    setState("Listening…");
  }
}

// The reminder card: one loop at a time, the newest replacing the last.
let loop = null;
function remind(t) {
  if (!t || typeof t.id !== "string") return;
  loop = t;
  $("reminder-title").textContent = typeof t.description === "string" ? t.description : "";
  const meta = [];
  if (typeof t.deadline_label === "string" && t.deadline_label) meta.push("due " + t.deadline_label);
  else if (Number.isFinite(t.deadline_ts)) meta.push("due " + when(t.deadline_ts));
  if (typeof t.contact === "string" && t.contact) meta.push("with " + t.contact);
  if (typeof t.source_app_name === "string" && t.source_app_name) meta.push("from " + t.source_app_name);
  show($("reminder-meta"), meta.join(" · "));
  show($("reminder-error"), "");
  for (const old of reminder.querySelectorAll(".choices")) old.remove();
  reminder.hidden = false;
}

async function act(command, args, said) {
  if (!loop) return;
  const mine = loop;
  try {
    await quillet.invoke(command, { id: mine.id, ...args });
    if (loop !== mine) return;
    loop = null;
    reminder.hidden = true;
    setState(said);
  } catch (e) {
    if (loop === mine) show($("reminder-error"), "That did not go through: " + errorText(e));
  }
}

$("done").addEventListener("click", () => act("mark_task_done", {}, "Marked done"));
$("dismiss").addEventListener("click", () => act("dismiss_task", {}, "Dismissed"));
$("snooze").addEventListener("click", () =>
  choices($("reminder-actions"), laterChoices(), (untilTs) => act("snooze_task", { untilTs }, "Snoozed until " + when(untilTs))));

quillet.listen("voice-transcript", heard);
quillet.listen("voice-error", failed);
quillet.listen("live-error", failed);
quillet.listen("voice-level", level);
quillet.listen("live-level", level);
quillet.listen("nimbo-started-speaking", () => setState("Nimbo is speaking…"));
quillet.listen("nimbo-finished-speaking", () => setState("Listening…"));
quillet.listen("live-reconnecting", () => setState("Reconnecting…"));
quillet.listen("wake-heard", () => fresh());
quillet.listen("wake-question", ask);
quillet.listen("overlay-toggled", (open) => {
  if (open === true) fresh();
});
quillet.listen("task-reminder", remind);

const hide = () => quillet.invoke("hide_overlay").catch(() => {});
$("close").addEventListener("click", hide);
closeOnEscape(hide);
const moved = putBack($("put-back"), "overlay");
quillet.listen("overlay-moved", (m) => moved(m === true));
draggable($("voice"));
followHeight($("voice"), "resize_overlay");
