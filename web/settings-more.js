// Settings the sections of settings.js gain: the morning brief's schedule,
// Nimbo's voices, the keys that ask and dictate, the notch, the own model
// and the relay, what is read, how people are resolved, and the meeting
// helper's audio and mode. Each shows what its getter answers and, when the
// setter refuses, its sentence; a control whose command is absent is left
// out.
import { el, errorText } from "./lists.js";
import { read, toggle, choice, switchFor, action, statusLine, problem, said, fieldId, str } from "./settings-kit.js";


// A text saved with Enter or its button; the field then shows what the
// setter answered (the value now in force).
async function text(label, getCmd, setCmd, key, { shown = (v) => str(v), sent = (v) => v, hint } = {}) {
  const got = await read(getCmd);
  if (!got) return null;
  const id = fieldId();
  const form = el("form", "setting setting-text");
  const lab = el("label", null, label);
  lab.htmlFor = id;
  const input = el("input");
  input.type = "text";
  input.id = id;
  input.maxLength = 200;
  input.dataset.setting = getCmd;
  input.value = got.error ? "" : shown(got.value);
  if (hint) input.placeholder = hint;
  const save = el("button", "act", "Save");
  save.type = "submit";
  const line = statusLine();
  if (got.error) problem(line, got.error);
  form.append(lab, input, save, line);
  form.addEventListener("submit", async (e) => {
    e.preventDefault();
    try {
      const kept = await quillet.invoke(setCmd, { [key]: sent(input.value) });
      if (kept !== null && kept !== undefined) input.value = shown(kept);
      said(line, "Saved.");
    } catch (err) {
      problem(line, err);
    }
  });
  return form;
}

// ---- The morning brief ----

export async function briefing() {
  const got = await read("get_briefing_schedule");
  if (!got) return [];
  const v = got.value && typeof got.value === "object" ? got.value : {};
  const wrap = el("div", "setting-group setting-briefing");
  wrap.append(el("h3", "setting-sub", "Morning brief"));
  const id = fieldId();
  const hour = el("select");
  hour.id = id;
  hour.dataset.setting = "get_briefing_schedule";
  for (let h = 5; h <= 12; h++) hour.append(Object.assign(el("option", null, (h < 10 ? "0" : "") + h + ":00"), { value: String(h) }));
  hour.value = String(Number.isInteger(v.hour) ? v.hour : 8);
  const lab = el("label", null, "From");
  lab.htmlFor = id;
  const line = statusLine();
  if (got.error) problem(line, got.error);
  const send = async (enabled) => {
    const kept = await quillet.invoke("set_briefing_schedule", { enabled, hour: Number(hour.value) });
    if (kept && Number.isInteger(kept.hour)) hour.value = String(kept.hour);
    return kept && typeof kept.enabled === "boolean" ? kept.enabled : enabled;
  };
  const sw = switchFor("Give me a brief each morning", v.enabled === true, send, "briefing_enabled");
  const row = el("div", "setting");
  row.append(lab, hour, line);
  hour.addEventListener("change", async () => {
    try {
      await send(sw.wrap.querySelector("input").checked);
      said(line, "Saved.");
    } catch (e) {
      problem(line, e);
    }
  });
  wrap.append(sw.wrap, row, await action("Play a brief now", "test_morning_briefing", () => "The brief is on its way."));
  return [wrap];
}

// ---- Voice ----

const CHORD_NAMES = { "⌃": "Ctrl", "⌥": "Alt", "⇧": "Shift", "⌘": "Super" };
const keysShown = (keys) => (Array.isArray(keys) && keys.length && !(keys.length === 1 && keys[0] === "fn") ? keys.map((k) => CHORD_NAMES[k] || (String(k).length === 1 ? String(k).toUpperCase() : String(k))).join("+") : "The fn key");

// The keys pressed together in the field, in the form the core reads.
function keysOf(e) {
  const out = [];
  if (e.ctrlKey) out.push("⌃");
  if (e.altKey) out.push("⌥");
  if (e.shiftKey) out.push("⇧");
  if (e.metaKey) out.push("⌘");
  const k = e.key;
  if (/^[a-zA-Z0-9]$/.test(k)) out.push(k.toLowerCase());
  else if (k === " ") out.push("Space");
  else if (/^F([1-9]|1[0-9]|20)$/.test(k)) out.push(k);
  return out;
}

async function dictationKey() {
  const got = await read("get_dictation_key");
  if (!got) return null;
  const wrap = el("div", "setting setting-dictation-key");
  const id = fieldId();
  const lab = el("label", null, "Dictation key (press the keys here)");
  lab.htmlFor = id;
  const input = el("input");
  input.type = "text";
  input.id = id;
  input.readOnly = true;
  input.dataset.setting = "get_dictation_key";
  let keys = got.error ? [] : got.value;
  input.value = keysShown(keys);
  const line = statusLine();
  if (got.error) problem(line, got.error);
  const send = async (want) => {
    try {
      keys = await quillet.invoke("set_dictation_key", { keys: want });
      input.value = keysShown(keys);
      said(line, "Saved.");
    } catch (err) {
      input.value = keysShown(keys);
      problem(line, err);
    }
  };
  // Tab and Escape keep their meaning: the field is left with them.
  input.addEventListener("keydown", (e) => {
    if (e.key === "Tab" || e.key === "Escape" || e.key === "Enter") return;
    e.preventDefault();
    const want = keysOf(e);
    if (!want.length || ["Control", "Alt", "Shift", "Meta"].includes(e.key)) {
      input.value = want.map((k) => CHORD_NAMES[k] || k).join("+");
      return;
    }
    send(want);
  });
  const fn = el("button", "act", "Use the fn key");
  fn.type = "button";
  fn.addEventListener("click", () => send(["fn"]));
  wrap.append(lab, input, fn, dictateButton(line), line);
  return wrap;
}

// The titles of dictation's own notices: why it did not start or stopped.
const DICTATION_NOTICES = ["Dictation", "Dictation stopped"];

// Starts or stops a dictation as a tap of the dictation key does; the words
// go to the app in front. No command reads whether one runs, so until the
// dictation's own event says so the label promises neither; the line says
// what the event says happened, not what the press was meant to do. Why a
// dictation did not start or stopped comes as its notice, just before the
// state: the line keeps that sentence rather than a bare "stopped".
function dictateButton(line) {
  const b = el("button", "act", "Start or stop dictation");
  b.type = "button";
  let why = "";
  b.addEventListener("click", async () => {
    try {
      await quillet.invoke("toggle_dictation");
    } catch (err) {
      problem(line, err);
    }
  });
  quillet.listen("notch-notify", (n) => {
    if (!n || n.kind !== "task" || !DICTATION_NOTICES.includes(n.title) || typeof n.body !== "string" || !n.body) return;
    why = n.body;
    problem(line, why);
  });
  quillet.listen("dictation-state", (d) => {
    if (!d || typeof d.active !== "boolean") return;
    b.textContent = d.active ? "Stop dictation" : "Start dictation";
    if (d.active && d.finishing !== true) why = "";
    if (why) return;
    if (d.finishing === true) said(line, "Finishing: the last words are being typed.");
    else said(line, d.active ? "Dictating: the words go where the cursor is." : "Dictation stopped.");
  });
  return b;
}

async function voices() {
  const list = await read("list_nimbo_voices");
  const rows = list && Array.isArray(list.value) ? list.value.filter((v) => Array.isArray(v) && typeof v[0] === "string") : [];
  const parts = [];
  if (rows.length) {
    const pick = await choice("Nimbo's voice", "get_nimbo_voice", "set_nimbo_voice", "voice", rows.map((v) => [v[0], String(v[1] || v[0])]));
    if (pick) {
      // The sample is of the voice picked, saved or not.
      const hear = el("button", "act", "Hear it");
      hear.type = "button";
      hear.setAttribute("aria-label", "Hear the voice picked");
      const line = statusLine();
      hear.addEventListener("click", async () => {
        try {
          await quillet.invoke("preview_nimbo_voice", { voice: pick.querySelector("select").value });
          said(line, "Playing the sample.");
        } catch (e) {
          problem(line, e);
        }
      });
      pick.insertBefore(hear, pick.querySelector(".setting-status"));
      pick.append(line);
      parts.push(pick);
    }
  }
  const local = await read("list_system_voices");
  const sys = local && Array.isArray(local.value) ? local.value.filter((v) => Array.isArray(v) && typeof v[0] === "string") : [];
  if (local)
    parts.push(
      sys.length
        ? await choice("Voice on this computer (when offline)", "get_nimbo_local_voice", "set_nimbo_local_voice", "voice", [["", "The system's default"], ...sys.map((v) => [v[0], v[0] + (v[1] ? " (" + v[1] + ")" : "")])], { other: () => "The system's default" })
        : el("p", "empty", "This computer has no voices of its own installed."),
    );
  return parts;
}

export async function voiceMore() {
  return [
    ...(await voices()),
    await choice("The Super+Alt keys", "get_ask_key_mode", "set_ask_key_mode", "mode", [
      ["tap_or_hold", "Tap to ask, hold to talk"],
      ["hold", "Hold to talk only"],
    ]),
    await toggle("Tap Super+Alt to ask Nimbo", "get_tap_chord", "set_tap_chord", "enabled"),
    await dictationKey(),
    await choice("The fn key dictates", "get_dictation_fn_mode", "set_dictation_fn_mode", "mode", [
      ["hold", "While held"],
      ["tap", "From one tap to the next"],
      ["off", "Never"],
    ]),
  ];
}

// ---- General ----

export async function generalMore() {
  return [
    await choice("The notch at the top of the screen", "get_notch_mode", "set_notch_mode", "mode", [
      ["auto", "Shown where it fits"],
      ["floating", "Always floating"],
      ["off", "Off"],
    ]),
    await toggle("Tell me when Nimbo can think on this computer alone", "get_local_intelligence_interest", "set_local_intelligence_interest"),
  ];
}

// ---- Keys: the own model and the relay ----

export async function keysMore() {
  const got = await read("own_keys_status");
  if (!got || got.error || !got.value) return [];
  const v = got.value;
  const model = el("form", "setting setting-text");
  const id = fieldId();
  const lab = el("label", null, "Model to use with your own key");
  lab.htmlFor = id;
  const input = el("input");
  input.type = "text";
  input.id = id;
  input.maxLength = 100;
  input.dataset.setting = "own_model";
  input.value = str(v.model);
  input.placeholder = "The default model";
  const save = el("button", "act", "Save");
  save.type = "submit";
  const line = statusLine();
  model.append(lab, input, save, line);
  model.addEventListener("submit", async (e) => {
    e.preventDefault();
    try {
      const now = await quillet.invoke("set_own_model", { model: input.value });
      if (now && typeof now.model === "string") input.value = now.model;
      said(line, "Saved.");
    } catch (err) {
      problem(line, err);
    }
  });
  const relay = switchFor("Go through Quillet's relay even with my own keys", v.prefer_relay === true, async (on) => {
    const now = await quillet.invoke("set_prefer_relay", { on });
    return now && typeof now.prefer_relay === "boolean" ? now.prefer_relay : on;
  }, "prefer_relay");
  const parts = [model, relay.wrap];
  if (str(v.refused)) parts.unshift(el("p", "error", v.refused));
  return parts;
}

// ---- Capture: what is read ----

export async function captureMore() {
  return [
    await toggle("Read every app, not only the ones chosen", "reading_choice", "set_read_all_apps", "on", (v) => Boolean(v && v.read_all_apps)),
    await toggle("Read websites I have not chosen yet", "reading_choice", "set_read_new_sites", "on", (v) => Boolean(v && v.read_new_sites)),
    await toggle("Read only the apps on my list", "get_observe_only_listed", "set_observe_only_listed"),
    await toggle("Use what Nimbo knows about people in answers", "get_people_context_enabled", "set_people_context_enabled", "enabled"),
    await toggle("Match one person across apps", "get_cross_app_resolution_enabled", "set_cross_app_resolution_enabled", "enabled"),
  ];
}

// ---- The in-call helper ----

const MODES = [["active", "Suggests as the call goes"], ["subtle", "Only what the memory knows"], ["quiet", "Quiet"]];

// The mode is one member of the helper's state.
async function helperMode() {
  const got = await read("helper_state");
  if (!got) return null;
  const wrap = el("div", "setting setting-choice");
  const id = fieldId();
  const lab = el("label", null, "How much the helper says");
  lab.htmlFor = id;
  const sel = el("select");
  sel.id = id;
  sel.dataset.setting = "helper_state";
  for (const [v, t] of MODES) sel.append(Object.assign(el("option", null, t), { value: v }));
  const mode = got.value && typeof got.value.mode === "string" ? got.value.mode : "subtle";
  sel.value = MODES.some(([v]) => v === mode) ? mode : "subtle";
  const line = statusLine();
  if (got.error) problem(line, got.error);
  let last = sel.value;
  sel.addEventListener("change", async () => {
    try {
      const kept = await quillet.invoke("set_meeting_helper_mode", { mode: sel.value });
      sel.value = last = typeof kept === "string" && MODES.some(([v]) => v === kept) ? kept : sel.value;
      said(line, "Saved.");
    } catch (e) {
      sel.value = last;
      problem(line, e);
    }
  });
  wrap.append(lab, sel, line);
  return wrap;
}

export async function helperMore() {
  return [
    await helperMode(),
    await toggle("Take notes of calls", "get_meeting_audio", "set_meeting_audio", "listening", (v) => Boolean(v && v.enabled)),
    await toggle("Transcribe calls in the cloud", "get_cloud_transcription", "set_cloud_transcription", "enabled"),
  ];
}
