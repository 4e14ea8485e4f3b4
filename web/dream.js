// The Dream page: the overnight review's settings and "Run now", a job typed
// for an agent to start now, the last pass's log with what it gave to agents
// and what it left (each loop can be handed over now, asked about or
// dismissed), and the earlier passes. Loop texts and
// the judge's sentences are put in as text only.
import { el, showNotice, errorText, when } from "./lists.js";

const $ = (id) => document.getElementById(id);
const notice = $("notice");
const str = (v) => (typeof v === "string" ? v : "");
const arr = (v) => (Array.isArray(v) ? v : []);
const KINDS = ["code", "docs", "replies", "research", "video"];

let settings = null;

const say = (text) => ($("status").textContent = text || "");

function readForm() {
  const kinds = {};
  for (const k of KINDS) kinds[k] = $("kind-" + k).checked;
  const max = Math.round(Number($("max").value));
  return {
    enabled: $("enabled").checked,
    kinds,
    when: $("when").value,
    max: Number.isFinite(max) && max >= 0 ? max : 5,
  };
}

function drawSettings(s) {
  settings = s;
  $("enabled").checked = Boolean(s.enabled);
  for (const k of KINDS) $("kind-" + k).checked = Boolean(s.kinds && s.kinds[k]);
  $("when").value = str(s.when) || "overnight";
  $("max").value = String(Number.isFinite(s.max) ? s.max : 5);
}

// Only the newest save redraws the form, so a slow earlier reply never
// undoes what was typed after it.
let saves = 0;
async function saveSettings() {
  const mine = ++saves;
  say("Saving…");
  try {
    const stored = await quillet.invoke("dream_settings_set", { settings: readForm() });
    if (mine !== saves) return;
    drawSettings(stored);
    say("Saved.");
  } catch (e) {
    if (mine === saves) say("");
    showNotice(notice, "The settings could not be saved: " + errorText(e));
  }
}

function drawProgress(running, p) {
  const line = $("progress");
  if (!running && !(p && p.stage === "failed")) {
    line.textContent = "";
    return;
  }
  const stage = p ? str(p.stage) : "";
  const parts = { reading: "Reading your loops…", deciding: "Deciding what I can do…", handing: "Handing over…", failed: "The last pass stopped partway." };
  let text = parts[stage] || "Running…";
  if (stage === "handing" && p) text = `Handing over ${p.done} of ${p.total}…`;
  if (p && str(p.current)) text += " " + "“" + p.current + "”";
  line.textContent = text;
}

function loopItem(entry, kind) {
  const li = el("li", "dream-entry");
  li.dataset.task = str(entry.task_id);
  li.append(el("p", "dream-title", str(entry.title)));
  if (kind === "made") {
    const who = str(entry.agent_name) ? "Given to " + entry.agent_name : "Not handed over";
    li.append(el("p", "why", who + ": " + str(entry.what)));
  } else {
    li.append(el("p", "why", str(entry.why)));
    const now = el("button", "hand-over", "Hand over now");
    now.type = "button";
    now.addEventListener("click", () => handOver(entry.task_id));
    const ask = el("button", "ask-verdict", "Could Nimbo do it?");
    ask.type = "button";
    const answer = el("p", "verdict");
    answer.setAttribute("role", "status");
    ask.addEventListener("click", () => askVerdict(entry.task_id, ask, answer));
    li.append(now, ask);
    li.append(answer);
  }
  const dismiss = el("button", "dismiss", "Dismiss");
  dismiss.type = "button";
  dismiss.addEventListener("click", () => dismissLoop(entry.task_id));
  li.append(dismiss);
  return li;
}

function drawReport(view) {
  const r = view.report || {};
  $("report-when").textContent = Number.isFinite(r.started_at) && r.started_at > 0 ? "Started " + when(r.started_at) + (r.ended_at ? "." : ", still running.") : "No pass yet.";
  $("log").replaceChildren(...arr(r.log).map((l) => el("li", null, str(l.text))));
  const made = arr(r.made), left = arr(r.left);
  $("made").replaceChildren(...(made.length ? made.map((m) => loopItem(m, "made")) : [el("li", "empty", "Nothing yet.")]));
  $("left").replaceChildren(...(left.length ? left.map((l) => loopItem(l, "left")) : [el("li", "empty", "Nothing left.")]));
  $("run-now").disabled = Boolean(view.running);
  drawProgress(view.running, view.progress);
}

async function loadHistory() {
  let list = [];
  try {
    // A record with no start is no pass (it would read as 1 January 1970).
    list = arr(await quillet.invoke("dream_history")).filter((r) => r && Number.isFinite(r.started_at) && r.started_at > 0);
  } catch (e) {
    showNotice(notice, "The earlier passes could not be read: " + errorText(e));
  }
  $("history").replaceChildren(
    ...(list.length
      ? list.map((r) => el("li", null, `${when(r.started_at)}: looked at ${r.looked || 0}, gave ${arr(r.made).length} to agents, left ${arr(r.left).length}${r.stopped ? ", stopped partway" : ""}.`))
      : [el("li", "empty", "None yet.")]),
  );
}

async function load() {
  try {
    const view = await quillet.invoke("dream_report");
    if (!settings) drawSettings(view.settings || {});
    drawReport(view);
  } catch (e) {
    showNotice(notice, "The report could not be read: " + errorText(e));
  }
  await loadHistory();
}

async function handOver(taskId) {
  say("Handing it over…");
  try {
    const name = await quillet.invoke("dream_make_agent_for", { taskId });
    say("Given to " + name + ".");
  } catch (e) {
    say("");
    showNotice(notice, errorText(e));
  }
  await load();
}

const KIND_WORDS = { code: "a code change", docs: "a document", reply: "a drafted reply", replies: "a drafted reply", research: "research", video: "a video" };

// The judge's answer about one loop, asked for on demand (an earlier answer
// is kept and comes back at once).
async function askVerdict(taskId, ask, answer) {
  ask.disabled = true;
  answer.classList.remove("error");
  answer.textContent = "Asking…";
  try {
    const v = await quillet.invoke("dream_loop_verdict", { taskId });
    const why = str(v && v.why);
    let text;
    if (v && v.can) {
      const what = str(v.what);
      text = "Yes: Nimbo could do " + (KIND_WORDS[str(v.kind)] || "it") + (what ? " (" + what + ")" : "") + ".";
    } else text = "No, this one needs you" + (why ? ": " + why : ".");
    if (v && v.handled) text += " It was already handed to an agent.";
    answer.textContent = text;
  } catch (e) {
    answer.classList.add("error");
    answer.textContent = errorText(e);
  }
  ask.disabled = false;
}

async function dismissLoop(taskId) {
  try {
    await quillet.invoke("dream_dismiss", { taskId });
  } catch (e) {
    showNotice(notice, errorText(e));
  }
  await load();
}

async function startJob(e) {
  e.preventDefault();
  const line = $("start-status"), send = $("start-send");
  line.classList.remove("error");
  line.textContent = "Starting…";
  send.disabled = true;
  try {
    const name = await quillet.invoke("dream_start", { text: $("start-text").value, kind: $("start-kind").value });
    line.textContent = "Given to " + str(name) + ". Its result waits for you to approve.";
    $("start-text").value = "";
  } catch (err) {
    line.classList.add("error");
    line.textContent = errorText(err);
  }
  send.disabled = false;
}

async function loadSettings() {
  try {
    const s = await quillet.invoke("dream_settings_get");
    if (!settings && s) drawSettings(s);
  } catch (e) {
    showNotice(notice, "The settings could not be read: " + errorText(e));
  }
}

for (const id of ["enabled", "when", "max", ...KINDS.map((k) => "kind-" + k)]) $(id).addEventListener("change", saveSettings);
$("start-form").addEventListener("submit", startJob);
$("run-now").addEventListener("click", async () => {
  try {
    const started = await quillet.invoke("dream_run_now");
    say(started ? "A pass started." : "A pass is already running.");
  } catch (e) {
    showNotice(notice, errorText(e));
  }
  await load();
});
quillet.listen("dream-changed", load);
quillet.invoke("dream_mark_seen").catch(() => {});
loadSettings().then(load);
$("dream-title").focus();
