// The helper card: shows the card the in-call help hands it ("helper-card"),
// follows its streamed text ("helper-card-update") and the number of cards
// waiting ("helper-queue"). Everything a card says is put in as text. The
// window never takes the keyboard from the user's call, so it is used by
// pointer only.
const $ = (id) => document.getElementById(id);
const card = $("card");
let currentId = null;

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
}

function update(u) {
  if (!u || u.id !== currentId) return;
  if (typeof u.title === "string") $("title").textContent = u.title;
  if (typeof u.body === "string") $("body").textContent = u.body;
  if (Array.isArray(u.sources)) setSources(u.sources);
  setStreaming(u.streaming === true);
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

$("close").addEventListener("click", () => {
  card.hidden = true;
  currentId = null;
  quillet.invoke("hide_card_cmd").catch(() => {});
});
$("next").addEventListener("click", () => quillet.invoke("helper_show_next").catch(() => {}));
for (const b of document.querySelectorAll("[data-action]"))
  b.addEventListener("click", () => quillet.invoke("meeting_assist_action", { action: b.dataset.action }).catch(() => {}));
quillet.invoke("get_meeting_assist_settings").then((s) => setOpacity(s && s.opacity)).catch(() => {});
