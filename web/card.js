// The helper card: shows the card the in-call help hands it ("helper-card"),
// follows its streamed text ("helper-card-update"), the number of cards
// waiting ("helper-queue") and the helper's state ("helper-state"), and
// offers help now, a typed question and quiet for the rest of the call.
// Everything a card says is put in as text. The window appears without
// taking the keyboard from the user's call and takes keys once clicked.
import { errorText } from "./lists.js";
import { followHeight, draggable, closeOnEscape, announcer } from "./panel.js";

const $ = (id) => document.getElementById(id);
const card = $("card");
let currentId = null;
const speak = announcer();

// A finished card is read out once; a streaming one when its stream ends.
function sayCard() {
  if (card.hidden || !$("streaming").hidden) return;
  speak([$("title").textContent, $("body").textContent].filter((x) => x).join(". "));
}

function setSources(list) {
  const ul = $("sources");
  ul.replaceChildren();
  for (const s of Array.isArray(list) ? list : []) {
    const li = document.createElement("li");
    li.textContent = String(s);
    ul.append(li);
  }
  ul.hidden = ul.childElementCount === 0;
}

function setStreaming(on) {
  $("streaming").hidden = !on;
  card.setAttribute("aria-busy", on ? "true" : "false");
}

function show(c) {
  if (!c || typeof c !== "object") return;
  currentId = typeof c.id === "string" ? c.id : null;
  $("label").textContent = c.label || "";
  $("title").textContent = c.title || "";
  $("body").textContent = c.body || "";
  const say = $("say");
  say.textContent = typeof c.say === "string" ? "Say: " + c.say : "";
  say.hidden = typeof c.say !== "string" || c.say === "";
  setSources(c.sources);
  setStreaming(c.streaming === true);
  card.hidden = false;
  fit();
  sayCard();
}

function update(u) {
  if (!u || u.id !== currentId) return;
  if (typeof u.title === "string") $("title").textContent = u.title;
  if (typeof u.body === "string") $("body").textContent = u.body;
  if (Array.isArray(u.sources)) setSources(u.sources);
  setStreaming(u.streaming === true);
  sayCard();
}

function setWaiting(q) {
  const n = q && Number.isInteger(q.waiting) ? q.waiting : 0;
  const next = $("next");
  next.textContent = n === 1 ? "1 more" : n + " more";
  next.hidden = n <= 0;
}

function setOpacity(percent) {
  if (typeof percent === "number" && percent >= 40 && percent <= 100) card.style.opacity = String(percent / 100);
}

quillet.listen("helper-card", show);
quillet.listen("helper-card-update", update);
quillet.listen("helper-queue", setWaiting);
quillet.listen("helper-card-opacity", setOpacity);

function note(text) {
  $("note").textContent = text || "";
  $("note").hidden = !text;
}

// The helper's snapshot: whether it helps in a call, and whether it was
// told to stay quiet.
function setState(s) {
  if (!s || typeof s !== "object") return;
  const mode = typeof s.mode === "string" ? s.mode : "";
  let text = "";
  if (s.on === true && s.quiet === true) text = "Quiet for the rest of this call";
  else if (s.on === true) text = "Helping in this call" + (mode ? " · " + mode : "");
  $("helper-state").textContent = text;
  $("stop-for-call").hidden = s.on !== true || s.quiet === true;
  // The agenda shown is the helper's, unless the user is typing one.
  const agenda = $("agenda");
  if (typeof s.agenda === "string" && document.activeElement !== agenda) agenda.value = s.agenda;
}

const OUTSIDE_CALL = "Nimbo helps with this only during a call.";

function close() {
  card.hidden = true;
  currentId = null;
  quillet.invoke("hide_card_cmd").catch(() => {});
}

quillet.listen("helper-state", setState);

$("close").addEventListener("click", close);
$("next").addEventListener("click", () => quillet.invoke("helper_show_next").catch(() => {}));
for (const b of document.querySelectorAll("[data-action]"))
  b.addEventListener("click", async () => {
    note("");
    try {
      if ((await quillet.invoke("meeting_assist_action", { action: b.dataset.action })) !== true) note(OUTSIDE_CALL);
    } catch (e) {
      note("Nimbo could not help: " + errorText(e));
    }
  });

const field = $("question");
$("ask").addEventListener("submit", async (e) => {
  e.preventDefault();
  const question = field.value.trim();
  if (!question) return;
  note("");
  try {
    if ((await quillet.invoke("meeting_assist_ask", { question })) === true) {
      field.value = "";
      note("Asked. The answer comes as a card.");
    } else {
      note("Nimbo answers typed questions only during a call.");
    }
  } catch (err) {
    note("Nimbo could not take the question: " + errorText(err));
  }
});
// The agenda steers what the helper suggests for the rest of the call; an
// empty one clears it.
$("agenda-form").addEventListener("submit", async (e) => {
  e.preventDefault();
  const text = $("agenda").value.trim();
  note("");
  try {
    await quillet.invoke("helper_set_agenda", { text });
    note(text ? "Agenda set." : "Agenda cleared.");
  } catch (err) {
    note("Nimbo could not keep the agenda: " + errorText(err));
  }
});
field.addEventListener("keydown", (e) => {
  if (e.key === "Escape" && field.value) {
    e.preventDefault();
    field.value = "";
  }
});

$("stop-for-call").addEventListener("click", () => {
  quillet.invoke("helper_dismiss_for_call").then(() => {
    card.hidden = true;
    currentId = null;
  }, (e) => note("Nimbo could not stop: " + errorText(e)));
});

closeOnEscape(close);
draggable(document.querySelector(".card-head"));
// The card stands inside the body's padding.
const fit = followHeight(card, "resize_card", 2 * parseFloat(getComputedStyle(document.body).paddingTop));
quillet.invoke("get_meeting_assist_settings").then((s) => setOpacity(s && s.opacity)).catch(() => {});
quillet.invoke("helper_state").then(setState, () => {});
