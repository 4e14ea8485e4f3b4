// The writing page: whether Nimbo writes in the user's voice, how close its
// drafts came, the lessons it learned from the user's edits, the phrases it
// never writes, and the words dictation learned. Every command answers the
// whole summary of its section, so each redraws from the answer. Lessons,
// phrases, drafts and words go in as text.
import { el, showNotice, errorText, when } from "./lists.js";

const $ = (id) => document.getElementById(id);
const str = (v) => (typeof v === "string" ? v : "");
const arr = (v) => (Array.isArray(v) ? v : []);
const int = (v) => (Number.isInteger(v) ? v : 0);
const pair = (v) => (Array.isArray(v) && v.length === 2 ? [int(v[0]), int(v[1])] : [0, 0]);
const notice = $("notice");
const status = (text) => { $("status").textContent = text || ""; };
const quoted = (s) => `“${s}”`;

let report = null;
let words = null;
// Words switched off on this page stay listed, so they can be switched on
// again; the summary itself lists only the words that are on.
const offHere = new Map();

// Runs one command and hands its answer to `draw`; a refusal's sentence
// goes to `where`. True when it went through.
async function run(cmd, args, draw, where = notice) {
  try {
    const answer = await quillet.invoke(cmd, args);
    showNotice(where, "");
    draw(answer);
    return true;
  } catch (e) {
    showNotice(where, errorText(e));
    return false;
  }
}

// After a list is drawn again, the focus goes back to the button for the
// same item when it is still there, else to `fallback`.
// Before the first answers are drawn the focus is left where it is.
let started = false;
function keepFocus(redraw, fallback) {
  const key = document.activeElement && document.activeElement.dataset ? document.activeElement.dataset.key : null;
  redraw();
  if (!started) return;
  const again = key ? document.querySelector(`[data-key="${CSS.escape(key)}"]`) : null;
  if (again) again.focus();
  else if (fallback && document.activeElement === document.body) fallback.focus();
}

function actButton(label, key, ariaLabel, onClick) {
  const b = el("button", "act", label);
  b.type = "button";
  b.dataset.key = key;
  b.setAttribute("aria-label", ariaLabel);
  b.addEventListener("click", onClick);
  return b;
}

function setSwitch(button, stateNode, on, onText, offText) {
  button.setAttribute("aria-pressed", on ? "true" : "false");
  stateNode.textContent = on ? onText : offText;
}

function drawNumbers(dl, rows) {
  dl.replaceChildren();
  for (const [label, value] of rows) dl.append(el("dt", null, label), el("dd", null, value));
}

// ---- writing in the user's voice ----

const sentLine = ([sent, asIs]) =>
  sent === 0 ? "nothing sent from a draft" : `${sent} sent from a draft, ${asIs} as drafted`;

function drawVoice(r) {
  setSwitch($("voice-on"), $("voice-state"), r.on === true, "On: drafts are written and scored in your voice.",
    "Off: drafts are written without your voice.");
  drawNumbers($("voice-numbers"), [
    ["Last 30 days", sentLine(pair(r.this_month))],
    ["The 30 days before", sentLine(pair(r.last_month))],
    ["Average match", Number.isInteger(r.average) ? `${r.average}% like you` : "not scored yet"],
    ["Measured on", `${int(r.measured_on)} of your own messages`],
  ]);
}

function lessonItem(lesson, kind) {
  const li = el("li", "item");
  li.dataset.kind = kind;
  li.append(el("p", "item-title", str(lesson.text)));
  const id = str(lesson.id);
  const starter = id.startsWith("starter:");
  const meta = [];
  if (kind === "rule") {
    meta.push(str(lesson.scope) ? "In " + lesson.scope : "Everywhere");
    if (int(lesson.count) > 1) meta.push(`learned ${int(lesson.count)} times`);
  } else {
    meta.push(starter ? "built in" : "you or your edits cut it");
  }
  li.append(el("p", "item-meta", meta.join(" · ")));
  const actions = el("div", "actions");
  const label = kind === "rule" ? "Forget" : starter ? "Allow it" : "Remove";
  actions.append(actButton(label, "lesson:" + id, `${label} ${quoted(str(lesson.text))}`, () => removeLesson(id)));
  li.append(actions);
  return li;
}

function drawLessons(r) {
  const lessons = arr(r.lessons).filter((l) => l && str(l.id));
  const avoid = arr(r.avoid).filter((l) => l && str(l.id));
  $("no-lessons").hidden = lessons.length > 0;
  $("lessons").replaceChildren(...lessons.map((l) => lessonItem(l, "rule")));
  $("no-avoid").hidden = avoid.length > 0;
  $("avoid").replaceChildren(...avoid.map((l) => lessonItem(l, "avoid")));
}

const OUTCOMES = {
  waiting: "waiting to see what you send",
  offered: "you used another take",
  sent_as_is: "sent as drafted",
  edited: "you edited it before sending",
  not_sent: "not sent",
  unread: "could not be judged",
};

function draftItem(d) {
  const li = el("li", "item");
  const where = [str(d.app), str(d.thread), str(d.title)].filter(Boolean).join(" · ");
  const head = [where, Number.isFinite(d.at) ? when(d.at) : ""].filter(Boolean).join(" · ");
  if (head) li.append(el("p", "item-meta", head));
  li.append(el("p", "item-body", str(d.text)));
  const bits = [OUTCOMES[d.outcome] || str(d.outcome)];
  if (Number.isInteger(d.score)) bits.push(`${d.score}% like you`);
  li.append(el("p", "item-meta", bits.join(" · ")));
  if (str(d.sent_text) && d.sent_text !== d.text) {
    const sent = el("p", "item-body sent");
    sent.append(el("span", "label", "You sent: "), str(d.sent_text));
    li.append(sent);
  }
  const learned = arr(d.learned).filter((t) => typeof t === "string" && t);
  if (learned.length) li.append(el("p", "item-meta", "Learned: " + learned.join("; ")));
  return li;
}

function drawDrafts(r) {
  const drafts = arr(r.drafts).filter((d) => d && typeof d === "object");
  $("no-drafts").hidden = drafts.length > 0;
  $("drafts").replaceChildren(...drafts.map(draftItem));
}

function drawReport(r) {
  if (!r || typeof r !== "object") return;
  report = r;
  keepFocus(() => {
    drawVoice(r);
    drawLessons(r);
    drawDrafts(r);
  }, $("avoid-text"));
}

async function removeLesson(id) {
  if (await run("remove_writing_lesson", { id }, drawReport)) status("Done.");
}

$("voice-on").addEventListener("click", async () => {
  const on = !(report && report.on === true);
  if (await run("set_writing_on", { on }, drawReport)) status(on ? "Writing in your voice is on." : "Writing in your voice is off.");
});

// What stops a phrase is said under its field, where the user is typing;
// the line of an earlier success goes, since it no longer answers.
$("avoid-form").addEventListener("submit", async (e) => {
  e.preventDefault();
  const input = $("avoid-text");
  const problem = $("avoid-problem");
  const text = input.value.trim();
  status("");
  if (!text) {
    showNotice(problem, "Type the phrase Nimbo should never write first.");
    input.focus();
    return;
  }
  if (await run("add_writing_avoid", { text }, drawReport, problem)) {
    input.value = "";
    status(`Nimbo will not write ${quoted(text)}.`);
    input.focus();
  }
});

// ---- the words dictation learned ----

const KINDS = { word: "word", keep: "kept as written", sound: "misheard", shortcut: "shortcut" };

function wordItem(row, off) {
  const li = el("li", "item");
  li.dataset.state = off ? "off" : "on";
  const shown = str(row.heard) && (row.kind === "sound" || row.kind === "shortcut")
    ? `${row.heard} → ${str(row.text)}` : str(row.text);
  li.append(el("p", "item-title", shown));
  const meta = [KINDS[row.kind] || str(row.kind)];
  if (str(row.source) === "you") meta.push("added by you");
  if (int(row.count) > 1) meta.push(`used ${int(row.count)} times`);
  if (off) meta.push("off");
  li.append(el("p", "item-meta", meta.join(" · ")));
  const actions = el("div", "actions");
  const id = str(row.id);
  const name = quoted(str(row.text));
  actions.append(off
    ? actButton("On", "word:" + id, `Switch ${name} on`, () => setWord(row, "on"))
    : actButton("Off", "word:" + id, `Switch ${name} off`, () => setWord(row, "off")));
  li.append(actions);
  return li;
}

function drawWords(w) {
  if (!w || typeof w !== "object") return;
  words = w;
  const rows = arr(w.rows).filter((r) => r && str(r.id));
  for (const r of rows) offHere.delete(r.id);
  keepFocus(() => {
    setSwitch($("words-learning"), $("words-state"), w.learning === true, "On: dictation learns the words you fix.",
      "Off: dictation learns no new words.");
    const [thisCount, thisFixed] = pair(w.this_week);
    const [lastCount, lastFixed] = pair(w.last_week);
    drawNumbers($("word-numbers"), [
      ["This week", `${thisCount} dictations, ${thisFixed} fixed`],
      ["Last week", `${lastCount} dictations, ${lastFixed} fixed`],
    ]);
    const items = rows.map((r) => wordItem(r, false));
    for (const r of offHere.values()) items.push(wordItem(r, true));
    $("no-words").hidden = items.length > 0;
    $("words").replaceChildren(...items);
  }, $("word-text"));
}

async function setWord(row, state) {
  const ok = await run("set_your_word", { id: row.id, state }, (w) => {
    if (state === "off") offHere.set(row.id, row);
    else offHere.delete(row.id);
    drawWords(w);
  });
  if (ok) status(`${quoted(str(row.text))} is ${state}.`);
}

$("words-learning").addEventListener("click", async () => {
  const on = !(words && words.learning === true);
  if (await run("set_words_learning", { on }, drawWords)) status(on ? "Dictation learns new words." : "Dictation learns no new words.");
});

const needsHeard = () => ["sound", "shortcut"].includes($("word-kind").value);
$("word-kind").addEventListener("change", () => { $("word-heard-label").hidden = !needsHeard(); });

$("word-form").addEventListener("submit", async (e) => {
  e.preventDefault();
  const text = $("word-text").value;
  const args = { kind: $("word-kind").value, text };
  if (needsHeard()) args.heard = $("word-heard").value;
  if (await run("add_your_word", args, drawWords, $("word-notice"))) {
    $("word-text").value = "";
    $("word-heard").value = "";
    status(`Added ${quoted(text.trim())}.`);
    $("word-text").focus();
  }
});

// ---- start ----

async function load() {
  await quillet.ready;
  await Promise.all([run("your_writing", {}, drawReport), run("your_words", {}, drawWords)]);
  started = true;
  document.body.dataset.ready = "true";
}
load();
