// The watches page: the card with each watch's last numbers, trouble or
// next check (a suggestion can be taken up or declined, a page that wants a
// sign-in can be opened for it), every check with its on/off switch, and
// the form that adds a check. The card can be put away until the next
// morning's (the watches stay). Labels, readings and troubles are put in as
// text only.
import { el, showNotice, errorText } from "./lists.js";

const $ = (id) => document.getElementById(id);
const notice = $("notice");
const str = (v) => (typeof v === "string" ? v : "");
const arr = (v) => (Array.isArray(v) ? v : []);
const say = (text) => ($("status").textContent = text || "");

// A button whose accessible name also names the watch.
function act(label, onClick, className, watchLabel) {
  const b = el("button", className, label);
  b.type = "button";
  b.setAttribute("aria-label", label + ": " + watchLabel);
  b.addEventListener("click", onClick);
  return b;
}

// Runs one watch command, shows its refusal, and redraws.
async function run(cmd, args, done) {
  showNotice(notice, "");
  try {
    await quillet.invoke(cmd, args);
    if (done) say(done);
  } catch (e) {
    showNotice(notice, errorText(e));
  }
  await load();
}

function cardItem(entry) {
  const w = entry.watch || {};
  const li = el("li", "watch-entry");
  li.dataset.id = str(w.id);
  li.append(el("p", "watch-label", str(w.label)));
  if (w.suggested) {
    li.append(el("p", "watch-why", str(w.why)));
    li.append(
      act("Check it every morning", () => run("set_watch_enabled", { id: w.id, on: true }, "Switched on."), "take", str(w.label)),
      act("No thanks", () => run("decline_watch", { id: w.id }, "Declined."), "decline", str(w.label)),
    );
    return li;
  }
  if (str(entry.reading)) li.append(el("p", "watch-reading", entry.reading));
  if (str(entry.when)) li.append(el("p", "watch-when", entry.when));
  if (str(entry.trouble)) li.append(el("p", "watch-trouble", entry.trouble));
  if (str(entry.next)) li.append(el("p", "watch-next", entry.next));
  if (entry.signin) li.append(act("Sign in there", () => run("watch_signin", { id: w.id }, "Asked the Morning report agent to open it."), "signin", str(w.label)));
  return li;
}

function allItem(w) {
  const li = el("li", "watch-row");
  li.dataset.id = str(w.id);
  const label = el("label");
  const box = el("input", "watch-on");
  box.type = "checkbox";
  box.checked = Boolean(w.enabled);
  box.addEventListener("change", () => run("set_watch_enabled", { id: w.id, on: box.checked }, box.checked ? "Switched on." : "Switched off."));
  label.append(box, " ", str(w.label));
  const line = el("p");
  line.append(label);
  li.append(line, el("p", "watch-url", str(w.url)), act("Decline", () => run("decline_watch", { id: w.id }, "Declined."), "decline", str(w.label)));
  return li;
}

const empty = (text) => [el("li", "empty", text)];

async function load() {
  try {
    const [card, all] = await Promise.all([quillet.invoke("watch_card"), quillet.invoke("list_watches")]);
    $("card").replaceChildren(...(arr(card).length ? arr(card).map(cardItem) : empty("Nothing on the card yet.")));
    $("card-hide").hidden = arr(card).length === 0;
    $("all").replaceChildren(...(arr(all).length ? arr(all).map(allItem) : empty("No checks yet.")));
  } catch (e) {
    showNotice(notice, "The watches could not be read: " + errorText(e));
  }
}

$("add-form").addEventListener("submit", async (e) => {
  e.preventDefault();
  const formNotice = $("add-notice");
  showNotice(formNotice, "");
  say("Adding…");
  try {
    await quillet.invoke("add_watch", { url: $("add-url").value, read: $("add-read").value });
    $("add-url").value = "";
    $("add-read").value = "";
    say("Added.");
  } catch (err) {
    say("");
    showNotice(formNotice, errorText(err));
  }
  await load();
});

$("card-hide").addEventListener("click", () => run("watch_card_dismiss", {}, "The card is hidden until the next one; your watches stay."));
quillet.listen("watches-changed", load);
load();
$("watches-title").focus();
