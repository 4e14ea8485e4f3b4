// The voice overlay. Every text it shows (what was heard, Nimbo's answer,
// errors, the loop of a reminder) is put in as text. The bar follows the
// voice conversation (voice-bar.js); a question that came with the wake
// phrase is answered here unless the notch island carries the conversation.
import { choices, laterChoices, when, errorText } from "./lists.js";
import { followVoice, islandCarries } from "./voice-bar.js";
import { followHeight, draggable, putBack, closeOnEscape } from "./panel.js";

const $ = (id) => document.getElementById(id);
const reminder = $("reminder");

function show(node, text) {
  node.textContent = text || "";
  node.hidden = !text;
}

// A wake question is answered where the conversation shows: here, unless
// the notch island carries it.
let layout = null;
quillet.listen("notch-layout", (l) => { if (l && typeof l === "object") layout = l; });
quillet.ready
  .then(() => quillet.invoke("get_notch_layout"))
  .then((l) => { if (l && typeof l === "object" && !layout) layout = l; })
  .catch(() => {});
const { setState } = followVoice(
  { state: $("state"), transcript: $("transcript"), answer: $("answer"), error: $("error"), level: $("level") },
  { answers: () => !islandCarries(layout) });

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

quillet.listen("task-reminder", remind);

const hide = () => quillet.invoke("hide_overlay").catch(() => {});
$("close").addEventListener("click", hide);
closeOnEscape(hide);
const moved = putBack($("put-back"), "overlay");
quillet.listen("overlay-moved", (m) => moved(m === true));
draggable($("voice"));
followHeight($("voice"), "resize_overlay");
