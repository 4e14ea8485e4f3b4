// The meeting tour: plays a pretend call through the tour commands, which
// stage it with the same windows and events a real call uses. The page
// keeps the ids of the samples it made, for the clean-up at the end.
const $ = (id) => document.getElementById(id);
const params = new URLSearchParams(location.search);
// A pace of 0 plays the script without pauses (the page tests use it).
const pace = params.has("pace") ? Math.max(0, Number(params.get("pace")) || 0) : 1;
const wait = (ms) => new Promise((r) => setTimeout(r, ms * pace));

const LINES = [
  "Marlowe: Thanks for making time. Can we go over the launch?",
  "You: Sure. The build is ready, QA signs off on Thursday.",
  "Marlowe: Great. When can customers have it?",
];
const PROMISE = "Send Marlowe the launch deck by Friday";

let samples = { taskId: null, noteId: null };

// Each step is also a line for Nimbo to say; the core speaks it only while
// a voice conversation runs, and only the latest one.
function step(text) {
  for (const li of $("steps").querySelectorAll("li.now")) li.className = "done";
  const li = document.createElement("li");
  li.className = "now";
  li.textContent = text;
  $("steps").append(li);
  quillet.invoke("tour_say", { text }).catch(() => {});
}

// The tour is over (or left): a line still waiting is not spoken.
function closed() {
  quillet.invoke("tour_closed").catch(() => {});
}
window.addEventListener("pagehide", closed);

// Opened from the first-run steps, the way back leads there.
if (params.get("from") === "onboarding") {
  const back = document.querySelector('a[href="index.html"]');
  if (back) back.textContent = "← Back to getting started";
}

// "You send", "Ada sends": the unnamed viewer is the user themselves.
function sends(viewer) {
  return viewer === "You" ? "You send" : viewer + " sends";
}

export async function playTour(viewer) {
  const call = (cmd, args) => quillet.invoke(cmd, args);
  step("Your inbox opens from the tray.");
  await call("tour_inbox", { show: true });
  await wait(2500);
  await call("tour_inbox", { show: false });
  step("A call starts: Nimbo offers to take notes on the island.");
  await call("tour_notch", { kind: "offer" });
  await wait(3000);
  step("You accept; Nimbo takes notes on both sides.");
  await call("tour_notch", { kind: "notes" });
  const said = [];
  for (const line of LINES) {
    said.push(line);
    await call("tour_notch", { kind: "say", text: said.join("\n") });
    await wait(2200);
  }
  step("They ask a question: a card suggests an answer, without taking your keyboard.");
  await call("tour_card", {
    id: "tour-card",
    title: "Customers get it next Monday",
    body: "QA signs off Thursday; the release goes out the Monday after.",
    say: "Customers will have it on Monday.",
  });
  await wait(5000);
  await call("tour_notch", { kind: "say", text: said.concat("You: I'll send you the launch deck by Friday.").join("\n") });
  await wait(1500);
  step("You make a promise: Nimbo notices it and opens a loop.");
  samples.taskId = await call("tour_loop_create", { description: PROMISE, quote: "I'll send you the launch deck by Friday." });
  await call("tour_notch", { kind: "notice", text: "Nimbo noticed a task", body: PROMISE });
  await call("tour_hide_card", {});
  await wait(3000);
  step("The call ends: the note is saved with a summary.");
  await call("tour_notch", { kind: "unpin" });
  samples.noteId = await call("tour_note_create", {
    viewer,
    transcript: said.concat("You: I'll send you the launch deck by Friday.").join("\n"),
    summary: "Launch review with Marlowe. QA signs off Thursday; customers get the release on Monday. " + sends(viewer) + " the launch deck by Friday.",
  });
  await wait(1500);
  step("Later you send the deck: the loop closes by itself.");
  await call("tour_loop_close", { id: samples.taskId, evidence: "Sent Marlowe the launch deck." });
  await call("tour_notch", { kind: "end" });
  return samples;
}

async function finish(remove) {
  $("end").hidden = true;
  closed();
  try {
    await quillet.invoke("tour_cleanup", { taskId: samples.taskId, noteId: samples.noteId, remove });
  } catch (e) {
    showError(e);
  }
  $("start").disabled = false;
}

function showError(e) {
  $("error").textContent = "The tour stopped: " + (e && e.message ? e.message : String(e));
  $("error").hidden = false;
}

$("start-form").addEventListener("submit", async (e) => {
  e.preventDefault();
  $("start").disabled = true;
  $("error").hidden = true;
  $("steps").replaceChildren();
  samples = { taskId: null, noteId: null };
  const viewer = $("viewer").value.trim() || "You";
  try {
    await playTour(viewer);
    for (const li of $("steps").querySelectorAll("li.now")) li.className = "done";
    $("end").hidden = false;
  } catch (err) {
    closed();
    showError(err);
    await quillet.invoke("tour_cleanup", { taskId: samples.taskId, noteId: samples.noteId, remove: true }).catch(() => {});
    $("start").disabled = false;
  }
});
$("keep").addEventListener("click", () => finish(false));
$("remove").addEventListener("click", () => finish(true));
