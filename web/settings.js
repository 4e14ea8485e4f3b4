// The Settings view: its sections one under the other, with a row of links
// to each ("settings:{section}" opens one). Each control reads its value
// from the core when the view is shown and writes it back when changed,
// then shows what the core kept (a retention of 0 days is kept as 1). A
// control whose commands this build does not have is left out, and a
// section left with no control is not shown at all. Names, keys and lists
// from the core go in as text.
import { el, showNotice, errorText, when, isAbsent, regionOf } from "./lists.js";
import { read, switchFor, toggle, choice, action, info, statusLine, problem, said, plural, fieldId } from "./settings-kit.js";
import { moreConnections } from "./settings-connections.js";
import { privacy } from "./settings-privacy.js";
import { briefing, voiceMore, generalMore, keysMore, captureMore, helperMore } from "./settings-more.js";
import { jobKind, jobState, guardSentence, word } from "./words.js";
import { profile, welcomeAgain, callAudioCheck, usagePreview, loopScan, readingNow, dashboard, trainingFromCorrections, sourceSuggestions } from "./settings-details.js";

// A whole number saved with Enter or its button; the field then shows the
// value the core kept.
async function number(label, getCmd, setCmd, key, { min, max, unit } = {}) {
  const got = await read(getCmd);
  if (!got) return null;
  const id = fieldId();
  const form = el("form", "setting setting-number");
  // The core keeps a value out of range as its nearest bound; the page
  // sends what was typed and shows what was kept.
  form.noValidate = true;
  const lab = el("label", null, label);
  lab.htmlFor = id;
  const input = el("input");
  input.type = "number";
  input.id = id;
  input.step = "1";
  input.dataset.setting = getCmd;
  if (min !== undefined) input.min = String(min);
  if (max !== undefined) input.max = String(max);
  if (Number.isInteger(got.value)) input.value = String(got.value);
  const save = el("button", "act", "Save");
  save.type = "submit";
  const status = statusLine();
  if (got.error) problem(status, got.error);
  form.append(lab, input);
  if (unit) form.append(el("span", "muted", unit));
  form.append(save, status);
  form.addEventListener("submit", async (e) => {
    e.preventDefault();
    const n = Number(input.value);
    if (input.value.trim() === "" || !Number.isInteger(n)) {
      said(status, "Type a whole number.");
      return;
    }
    try {
      await quillet.invoke(setCmd, { [key]: n });
      const kept = await quillet.invoke(getCmd);
      if (Number.isInteger(kept)) input.value = String(kept);
      said(status, kept === n ? "Saved." : "Saved as " + kept + ".");
    } catch (err) {
      problem(status, err);
    }
  });
  return form;
}

// ---- The sections ----

// The name the core kept, against the one typed: emptied, it falls back to
// the first name of the computer's account (none when the account has no
// full name); too long, it is cut.
function nameKept(typed, kept) {
  if (kept === typed) return typed ? "Saved." : "No name is saved.";
  if (!typed) return kept ? "No name is saved, so Nimbo calls you " + kept + ", the first name on this computer's account." : "No name is saved.";
  if (typed.startsWith(kept)) return "Saved, cut to its first " + [...kept].length + " characters: " + kept + ".";
  return "Saved as " + kept + ".";
}

async function general() {
  const name = await (async () => {
    const got = await read("get_user_name");
    if (!got) return null;
    const id = fieldId();
    const form = el("form", "setting setting-text");
    const lab = el("label", null, "Your name");
    lab.htmlFor = id;
    const input = el("input");
    input.type = "text";
    input.id = id;
    input.dataset.setting = "get_user_name";
    input.maxLength = 80;
    input.value = typeof got.value === "string" ? got.value : "";
    const save = el("button", "act", "Save");
    save.type = "submit";
    const status = statusLine();
    if (got.error) problem(status, got.error);
    form.append(lab, input, save, status);
    form.addEventListener("submit", async (e) => {
      e.preventDefault();
      try {
        const typed = input.value.trim();
        const kept = await quillet.invoke("set_user_name", { name: input.value });
        if (typeof kept !== "string") return said(status, "Saved.");
        input.value = kept;
        said(status, nameKept(typed, kept));
      } catch (err) {
        problem(status, err);
      }
    });
    return form;
  })();
  return [
    name,
    await toggle("Start Quillet when you log in", "get_launch_at_login", "set_launch_at_login", "enabled"),
    await choice("Where Nimbo thinks", "get_intelligence_track", "set_intelligence_track", "track", [
      ["cloud", "In the cloud (best answers)"],
      ["local", "On this computer where it can"],
    ]),
    ...(await generalMore()),
    await profile(),
    await welcomeAgain(),
  ];
}

// A group of switches; `send(item, on)` saves one.
function appList(title, items, send) {
  const box = el("fieldset", "setting setting-list");
  box.append(el("legend", null, title));
  for (const item of items) {
    const sw = switchFor(item.label, item.checked, (on) => send(item, on)).wrap;
    // What reading that app leaves out, said beside its switch.
    if (typeof item.note === "string" && item.note) sw.append(el("p", "muted reading-note", item.note));
    box.append(sw);
  }
  return box;
}

export async function reading() {
  const got = await read("reading_choice");
  if (!got || got.error || !got.value) return null;
  const apps = (Array.isArray(got.value.apps) ? got.value.apps : []).filter((a) => a && typeof a.id === "string");
  const sites = (Array.isArray(got.value.sites) ? got.value.sites : []).filter((s) => s && typeof s.id === "string");
  const offBus = (Array.isArray(got.value.not_on_bus) ? got.value.not_on_bus : []).filter((n) => typeof n === "string" && n);
  if (!apps.length && !sites.length && !offBus.length) return null;
  // The choice is saved whole: every app and site that is on.
  const state = { apps: new Map(apps.map((a) => [a.id, a.on === true])), sites: new Map(sites.map((s) => [s.id, s.on === true])) };
  const on = (m) => Array.from(m).filter(([, v]) => v).map(([k]) => k);
  const save = async (item, want) => {
    state[item.group].set(item.id, want);
    try {
      await quillet.invoke("set_reading_choice", { apps: on(state.apps), sites: on(state.sites) });
    } catch (e) {
      state[item.group].set(item.id, !want);
      throw e;
    }
  };
  const wrap = el("div", "setting-group");
  // Two sites of one service (the work and the personal host) share a
  // label: each then shows its host.
  const items = (group, list) => {
    const count = new Map();
    for (const x of list) count.set(String(x.label || x.id), (count.get(String(x.label || x.id)) || 0) + 1);
    return list.map((x) => {
      const label = String(x.label || x.id);
      return { group, id: x.id, label: count.get(label) > 1 && label !== x.id ? label + " (" + x.id + ")" : label, checked: x.on === true, note: x.note };
    });
  };
  if (apps.length) wrap.append(appList("Apps Nimbo reads", items("apps", apps), save));
  if (sites.length) wrap.append(appList("Websites Nimbo reads", items("sites", sites), save));
  // Programs that stayed off the bus show Nimbo nothing: GTK 3, GTK 4 and
  // Qt 5 ones join it as soon as accessibility is on, so these are GTK 2
  // ones, which a restart brings on only where the session hands programs
  // the bridge.
  if (offBus.length) {
    const them = offBus.length > 1 ? "them" : "it";
    const p = el("p", "muted not-on-bus", got.value.restart_reads === true
      ? "Nimbo cannot read " + offBus.join(", ") + " yet: quit and start " + them + " again to have " + them + " read."
      : "Nimbo cannot read " + offBus.join(", ") + " yet. A GTK 2 app (Pidgin, HexChat) started from a menu, a terminal or at " +
        "log-in is read once started after your next log-in under openbox, when Accessibility was set up before that log-in; " +
        "on another desktop, once that desktop starts apps with GTK_MODULES holding atk-bridge.");
    wrap.append(p);
  }
  return wrap;
}

async function excluded() {
  const got = await read("get_capture_sources");
  if (!got || got.error || !got.value || !Array.isArray(got.value.apps) || !got.value.apps.length) return null;
  const apps = got.value.apps.filter((a) => a && typeof a.app_name === "string");
  const items = apps.map((a) => ({ id: a.app_name, label: a.app_name + " (" + plural(a.events, "event", "events") + ")", checked: a.excluded === true }));
  return appList("Never read these apps", items, (item, want) => quillet.invoke("set_app_excluded", { appName: item.id, excluded: want }).then(() => undefined));
}

// What Nimbo is doing now, kept up to date by the guard's own event, and
// the switch that turns reading windows on and off. Shown at once, and
// with why Nimbo looks away: the event's reason, else the newest look-away.
const guardLines = new Set();
function drawGuard(state, why, on) {
  const text = guardSentence(state, why, on);
  for (const p of guardLines) if (p.isConnected) p.textContent = text;
  return text;
}
async function newestLookAway(state) {
  if (state !== "blinded") return undefined;
  const got = await read("list_blind_events");
  return got && !got.error && Array.isArray(got.value) ? got.value[0] : undefined;
}
let guardWatched = false;
async function guardState(why) {
  const [state, on] = await Promise.all([read("get_guard_state"), read("get_observation_state")]);
  if (!state || state.error) return { state: undefined, text: "" };
  const reason = why !== undefined ? why : await newestLookAway(state.value);
  return { state: state.value, text: drawGuard(state.value, reason, on && !on.error ? on.value : undefined) };
}

async function observation() {
  const got = await read("get_guard_state");
  if (!got) return [];
  const line = el("p", "guard-state");
  line.setAttribute("role", "status");
  guardLines.add(line);
  if (got.error) problem(line, got.error);
  if (!guardWatched) {
    guardWatched = true;
    quillet.listen("guard-state", (p) => {
      const e = typeof p === "string" ? (() => { try { return JSON.parse(p); } catch { return null; } })() : p;
      guardState(e && typeof e.reason === "string" ? e.reason : undefined);
    });
  }
  const sw = await read("get_observation_state");
  let parts = [line];
  if (sw) {
    const { wrap, status } = switchFor("Let Nimbo read your windows", !sw.error && sw.value === true, async (on) => {
      await quillet.invoke("set_observation_state", { on });
      await guardState();
    }, "get_observation_state");
    if (sw.error) problem(status, sw.error);
    parts.push(wrap);
  }
  // The line is not on the page yet: it gets its words here.
  if (!got.error) line.textContent = guardSentence(got.value, await newestLookAway(got.value), sw && !sw.error ? sw.value : undefined);
  return parts;
}

async function capture() {
  return [
    ...(await observation()),
    await toggle("Read windows as they change", "get_event_driven_capture_enabled", "set_event_driven_capture_enabled"),
    await toggle("Read windows in the background", "get_background_capture_enabled", "set_background_capture_enabled"),
    await toggle("Read notification banners", "get_notification_capture_enabled", "set_notification_capture_enabled"),
    await toggle("Keep time off work in the memory too", "get_record_leisure", "set_record_leisure"),
    await reading(),
    await sourceSuggestions(),
    await readingNow(),
    ...(await captureMore()),
    await excluded(),
    await lookedAway(),
  ];
}

async function reminders() {
  const days = await number("Keep captured text for", "get_retention_days", "set_retention_days", "days", { min: 1, unit: "days" });
  return [
    await number("Remind me this many minutes before a loop is due", "get_reminder_lead_minutes", "set_reminder_lead_minutes", "minutes", { min: 0, max: 1440, unit: "minutes" }),
    days,
    await toggle("Delete older captured text by itself", "get_auto_purge_enabled", "set_auto_purge_enabled"),
    days && (await action("Purge now", "purge_events_now", (n) => (Number.isInteger(n) ? plural(n, "event", "events") + " deleted." : "Done."))),
    ...(await briefing()),
  ];
}

const KEY_USES = { overlay: "Talk to Nimbo", "quick ask": "Quick ask", helper: "Quiet the call helper", dictation: "Dictation" };

// "alt+space" as the keyboard shows it: "Alt+Space".
const keyName = (s) => String(s).split("+").map((p) => (p.length > 1 ? p[0].toUpperCase() + p.slice(1) : p.toUpperCase())).join("+");

// Which global shortcuts work: one another program holds says so in a
// sentence, so the user knows why the key does nothing; reading them takes
// again a key another program has let go of since. The overlay's shortcut
// is set here by pressing it.
async function shortcutStates() {
  const got = await read("shortcut_states");
  if (!got) return null;
  const box = el("div", "setting setting-shortcuts");
  box.append(el("h3", null, "Keyboard shortcuts"));
  if (got.error) {
    const line = statusLine();
    problem(line, got.error);
    box.append(line);
    return box;
  }
  const list = el("ul", "shortcut-list");
  const draw = (value) => {
    const rows = Array.isArray(value) ? value.filter((k) => k && typeof k.shortcut === "string") : [];
    list.replaceChildren(...rows.map((k) => {
      const li = el("li", k.taken ? null : "error");
      li.dataset.shortcut = k.shortcut;
      li.textContent = k.taken || !k.problem ? (KEY_USES[k.use] || String(k.use)) + ": " + keyName(k.shortcut) : String(k.problem);
      return li;
    }));
    list.hidden = !rows.length;
  };
  draw(got.value);
  const setter = await overlayShortcut(async () => draw(await quillet.invoke("shortcut_states").catch(() => got.value)));
  if (list.hidden && !setter) return null;
  box.append(list);
  if (setter) box.append(setter);
  return box;
}

// "KeyQ" → "q", "Digit1" → "1", "Space" → "space", "F5" → "f5".
function keyOf(e) {
  const m = /^(?:Key([A-Z])|Digit(\d))$/.exec(e.code);
  if (m) return (m[1] || m[2]).toLowerCase();
  if (e.code === "Space") return "space";
  return e.key.length === 1 ? e.key.toLowerCase() : e.key.toLowerCase();
}

// The shortcut that opens Talk to Nimbo: pressed in the field, then saved;
// Backspace leaves none. `changed` runs after a save.
async function overlayShortcut(changed) {
  const got = await read("get_overlay_hotkey");
  if (!got) return null;
  const id = fieldId();
  const form = el("form", "setting setting-overlay-key");
  const lab = el("label", null, "Talk to Nimbo with");
  lab.htmlFor = id;
  const input = el("input");
  input.id = id;
  input.readOnly = true;
  const hint = el("p", "muted", "Press the combination here, then Save. Backspace leaves no shortcut.");
  hint.id = id + "-hint";
  input.setAttribute("aria-describedby", hint.id);
  let chord = typeof got.value === "string" ? got.value : "";
  const show = () => (input.value = chord ? keyName(chord) : "None");
  show();
  const save = el("button", "act", "Save");
  save.type = "submit";
  const status = statusLine();
  if (got.error) problem(status, got.error);
  input.addEventListener("keydown", (e) => {
    if (["Tab", "Enter", "Escape"].includes(e.key) && !e.ctrlKey && !e.altKey && !e.metaKey) return;
    e.preventDefault();
    if (e.key === "Backspace" || e.key === "Delete") {
      chord = "";
      show();
      return;
    }
    if (["Control", "Alt", "Shift", "Meta", "AltGraph"].includes(e.key)) return;
    const mods = [e.ctrlKey && "ctrl", e.altKey && "alt", e.shiftKey && "shift", e.metaKey && "super"].filter(Boolean);
    if (!mods.length) {
      said(status, "Hold Ctrl, Alt or Super with the key.");
      return;
    }
    chord = [...mods, keyOf(e)].join("+");
    show();
    said(status, "");
  });
  form.addEventListener("submit", async (e) => {
    e.preventDefault();
    try {
      const now = await quillet.invoke("set_overlay_hotkey", { chord });
      chord = typeof now === "string" ? now : chord;
      show();
      said(status, "Saved.");
      await changed();
    } catch (err) {
      problem(status, err);
    }
  });
  form.append(lab, input, save, hint, status);
  return form;
}

// How Nimbo talks: the stored persona is the chosen preset's instruction
// text (the first run writes it too), shown by its preset's label; text of
// the user's own shows as such, never as the sentence itself.
async function persona() {
  const presets = await read("list_persona_presets");
  const list = presets && Array.isArray(presets.value) ? presets.value.filter((p) => Array.isArray(p) && typeof p[0] === "string") : [];
  if (!list.length) return null;
  const textOf = new Map(list.map((p) => [p[0], typeof p[2] === "string" && p[2] ? p[2] : p[0]]));
  return choice("How Nimbo talks", "get_nimbo_persona", "set_nimbo_persona", "persona", list.map((p) => [p[0], String(p[1] || p[0])]), {
    pick: (stored) => {
      const match = list.find(([k]) => stored.trim() === k || stored.trim() === textOf.get(k).trim());
      return match ? match[0] : "";
    },
    other: (stored) => (stored.trim() ? "Your own words" : "Not chosen yet"),
    send: (k) => textOf.get(k),
  });
}

async function voice() {
  const audio = ["mic-test-box", "language-box"].map((id) => document.getElementById(id)).filter(Boolean);
  for (const a of audio) a.hidden = false;
  return [
    await shortcutStates(),
    await toggle("Listen for the wake phrase", "get_wake_word_enabled", "set_wake_word_enabled", "enabled"),
    await persona(),
    ...(await voiceMore()),
    ...audio,
  ];
}

async function helper() {
  const got = await read("get_meeting_assist_settings");
  if (!got || got.error || !got.value) return helperMore();
  const v = got.value;
  const one = (label, key) =>
    switchFor(label, v[key] === true, (on) => quillet.invoke("set_meeting_assist_settings", { [key]: on }).then(() => undefined)).wrap;
  return [
    one("Offer the helper when a call starts", "auto"),
    one("Suggest what to say during a call", "suggest"),
    one("Keep the helper cards out of screen shares", "private"),
    ...(await helperMore()),
    await callAudioCheck(),
  ];
}

function keyForm(label, status, setCmd, clearCmd) {
  const id = fieldId();
  const form = el("form", "setting setting-key");
  const lab = el("label", null, label);
  lab.htmlFor = id;
  const input = el("input");
  input.type = "password";
  input.id = id;
  input.autocomplete = "off";
  const save = el("button", "act", "Save key");
  save.type = "submit";
  const line = statusLine();
  said(line, status && status.masked ? "Saved: " + status.masked : "No key saved.");
  form.addEventListener("submit", async (e) => {
    e.preventDefault();
    if (!input.value.trim()) {
      problem(line, "Paste the key first.");
      input.focus();
      return;
    }
    try {
      await quillet.invoke(setCmd, { key: input.value.trim() });
      input.value = "";
      said(line, "Saved.");
    } catch (err) {
      input.value = "";
      problem(line, err);
    }
  });
  const clear = el("button", "act", "Remove key");
  clear.type = "button";
  clear.addEventListener("click", async () => {
    try {
      await quillet.invoke(clearCmd);
      said(line, "No key saved.");
    } catch (err) {
      problem(line, err);
    }
  });
  form.append(lab, input, save, clear, line);
  return form;
}

async function keys() {
  const got = await read("own_keys_status");
  if (!got) return [];
  const v = got.value || {};
  return [
    got.error ? el("p", "error", errorText(got.error)) : null,
    keyForm("Your OpenAI key", v.openai, "set_own_openai_key", "clear_own_openai_key"),
    keyForm("Your Deepgram key", v.deepgram, "set_own_deepgram_key", "clear_own_deepgram_key"),
    ...(await keysMore()),
  ];
}

async function connections() {
  return [
    ...(await moreConnections()),
    await toggle("Let connected apps read your memory", "get_mcp_status", "set_mcp_enabled", "enabled", (v) => Boolean(v && v.running)),
    await choice("What an export or another tool gets", "get_export_policy", "set_export_policy", "policy", [
      ["minimal", "Minimal: no names or quotes"],
      ["standard", "Standard"],
      ["full", "Full: everything"],
    ]),
  ];
}

function usageLines(u) {
  if (!u || typeof u !== "object") return [];
  const calls = (x) => (x && Number.isInteger(x.calls) ? x.calls : 0);
  const usd = (n) => (Number.isFinite(n) ? "$" + n.toFixed(2) : "–");
  return [
    el("p", null, "Today: " + plural(calls(u.today_cloud), "cloud call", "cloud calls") + ", " + plural(calls(u.today_local), "local call", "local calls") + ", " + usd(u.cloud_cost_today_usd) + "."),
    el("p", null, "This month: " + plural(calls(u.month_cloud), "cloud call", "cloud calls") + ", " + plural(calls(u.month_local), "local call", "local calls") + ", " + usd(u.cloud_cost_month_usd) + "."),
  ];
}

// The trouble of the last answers: a short phrase ("the network is
// unreachable") is said as what went wrong; a whole sentence stands alone.
function troubleText(t) {
  if (!/^[a-z]/.test(t)) return t;
  return "Nimbo's last answers failed: " + t + (/[.!?]$/.test(t) ? "" : ".");
}

async function usage() {
  // The preview of the weekly count comes with the switch that sends it.
  const ping = await toggle("Send an anonymous count of use", "get_usage_ping", "set_usage_ping");
  return [
    await info("get_model_usage", usageLines),
    await info("get_last_reasoning_backend", (r) => (r && r.engine ? el("p", "muted", "Last answer: " + r.engine + " · " + (r.model || "") + " · " + when(r.at_epoch_ms)) : null)),
    await info("reasoning_trouble", (t) => (typeof t === "string" && t ? el("p", "error", troubleText(t)) : null)),
    await dashboard(),
    ping,
    ping && (await usagePreview()),
  ];
}

function statsTable(rows) {
  const list = Array.isArray(rows) ? rows.filter((r) => r && typeof r.kind === "string") : [];
  if (!list.length) return el("p", "empty", "No background jobs.");
  const table = el("table", "setting-table");
  table.append(el("caption", "visually-hidden", "Background jobs by kind and status"));
  const head = el("tr");
  for (const h of ["Job", "Status", "Count", "Oldest"]) head.append(el("th", null, h));
  table.append(head);
  for (const r of list) {
    const tr = el("tr");
    tr.append(el("td", null, jobKind(r.kind)), el("td", null, jobState(r.status)), el("td", null, Number.isInteger(r.count) ? r.count : ""),
      el("td", null, when(r.oldest_created_at)));
    table.append(tr);
  }
  return table;
}

// The actions come with the count they act on: probing them would run them.
async function jobs() {
  const failed = await info("failed_job_count", (n) => el("p", null, Number.isInteger(n) ? plural(n, "job", "jobs") + " failed." : ""));
  return [
    failed,
    failed && (await action("Retry failed jobs", "retry_failed_jobs", (n) => (Number.isInteger(n) ? plural(n, "job", "jobs") + " queued again." : "Done."))),
    await loopScan(),
    await info("get_pipeline_stats", statsTable),
    failed && (await action("Index the last 7 days again", "seed_recent_embeddings", (t) => String(t), {})),
  ];
}

async function review() {
  const got = await read("list_review_signals", { includeReviewed: false });
  const parts = [];
  if (got) {
    const wrap = el("div", "setting setting-review");
    wrap.append(el("h3", "setting-sub", "For you to check"));
    const list = got.error ? [] : (Array.isArray(got.value) ? got.value : []).filter((s) => s && typeof s.id === "string");
    if (got.error) wrap.append(el("p", "error", errorText(got.error)));
    else if (!list.length) wrap.append(el("p", "empty", "Nothing to check."));
    const ul = el("ul", "setting-items");
    for (const s of list) {
      const li = el("li", "review-signal");
      li.append(el("p", null, s.description || s.kind));
      if (s.evidence) li.append(el("p", "muted", s.evidence));
      const line = statusLine();
      for (const [label, confirmed] of [["Right", true], ["Wrong", false]]) {
        const b = el("button", "act", label);
        b.type = "button";
        b.addEventListener("click", async () => {
          try {
            await quillet.invoke("mark_review_signal_reviewed", { id: s.id, confirmed });
            said(line, "Thanks.");
            for (const x of li.querySelectorAll("button")) x.disabled = true;
          } catch (e) {
            problem(line, e);
          }
        });
        li.append(b, " ");
      }
      li.append(line);
      ul.append(li);
    }
    if (list.length) wrap.append(ul);
    parts.push(wrap);
  }
  const counted = (t) =>
    t && Array.isArray(t.counts)
      ? el("p", "training-count", "Training examples: " + (Number.isInteger(t.human_rows) ? t.human_rows : 0) + " checked by you, " + (Number.isInteger(t.distilled_rows) ? t.distilled_rows : 0) + " from the model.")
      : null;
  const overview = await info("training_overview", counted);
  // Filling the training examples comes with their count, which is read
  // again once examples were added so the line never shows the old figure.
  const recount = async () => {
    const again = await info("training_overview", counted);
    if (again) overview.replaceChildren(...again.childNodes);
  };
  parts.push(overview, overview && (await trainingFromCorrections(recount)));
  return parts;
}

async function journal() {
  const access = { authorized: "Quillet may write your journal notes.", denied: "Quillet is not allowed to write notes.", not_determined: "Quillet has not asked to write notes yet." };
  const known = await info("check_apple_notes_access", (a) => el("p", null, access[a] || String(a)));
  if (!known) return [];
  return [
    known,
    await action("Allow writing notes", "request_apple_notes_access", (a) => access[a] || String(a)),
    await action("Write today's journal", "export_to_apple_notes", (title) => "Written: " + String(title)),
  ];
}

// The moments Nimbo looked away (newest first) and a way to make it watch
// again; the window names are shown as text.
const LOOKED_AWAY = {
  manual: "You asked it to look away",
  protected_app: "A protected app was in front",
  file_pattern: "A private file was open",
  banking_site: "A banking site was open",
  crypto_site: "A crypto site was open",
};

async function lookedAway() {
  const got = await read("list_blind_events");
  if (!got) return null;
  const box = el("div", "setting-info looked-away");
  const list = el("div");
  box.append(el("h3", "setting-sub", "When Nimbo looked away"), list);
  const draw = (got) => {
    const parts = [];
    if (got.error) parts.push(el("p", "error", errorText(got.error)));
    const events = Array.isArray(got.value) ? got.value.filter((b) => b && typeof b.trigger_type === "string") : [];
    if (!got.error && !events.length) parts.push(el("p", null, "Nimbo has not looked away yet."));
    if (events.length) {
      const ul = el("ul", "setting-items looked-away-list");
      for (const b of events) {
        const li = el("li");
        li.append(el("span", "looked-away-why", LOOKED_AWAY[b.trigger_type] || word(b.trigger_type)));
        // What the guard saw (an app, a word, a host); a look-away asked for has nothing to add.
        if (b.trigger_type !== "manual" && typeof b.detail === "string" && b.detail) li.append(": ", el("span", "looked-away-detail", b.detail));
        if (Number.isFinite(b.created_at)) li.append(" · " + when(b.created_at));
        ul.append(li);
      }
      parts.push(ul);
    }
    list.replaceChildren(...parts);
  };
  draw(got);
  // Every look-away changes the guard's state, and is recorded just after:
  // the list is read again on the state and on the guard's notice that
  // follows the record.
  const again = async () => {
    if (!box.isConnected) return;
    const now = await read("list_blind_events");
    if (now && box.isConnected) draw(now);
  };
  quillet.listen("guard-state", again);
  quillet.listen("notch-notify", (n) => {
    const o = typeof n === "string" ? (() => { try { return JSON.parse(n); } catch { return null; } })() : n;
    if (o && o.kind === "guard") again();
  });
  // Resuming takes no argument, so whether it is there shows only when
  // pressed. What it says is the state the guard is in afterwards: resuming
  // does nothing while Nimbo is off.
  box.append(await action("Resume", "resume_observation", async () => {
    const now = await guardState();
    return now.state === "active" ? "Nimbo is watching again." : now.text;
  }));
  return box;
}

// Signing in with the browser, who is signed in, and signing out.
async function account() {
  const got = await read("signed_in_as");
  if (!got) return null;
  const box = el("div", "setting setting-account");
  const status = statusLine();
  const draw = (email) => {
    const parts = [];
    if (typeof email === "string" && email) {
      parts.push(el("p", "signed-in", "Signed in as " + email));
      const out = el("button", "act", "Sign out");
      out.type = "button";
      out.addEventListener("click", async () => {
        try {
          await quillet.invoke("sign_out");
          said(status, "Signed out.");
          draw(null);
        } catch (e) {
          problem(status, e);
        }
      });
      parts.push(out);
    } else {
      parts.push(el("p", null, "Sign in to let Nimbo think, speak and run agents without keys of your own."));
      const inb = el("button", "act", "Sign in with your browser");
      inb.type = "button";
      inb.addEventListener("click", async () => {
        inb.disabled = true;
        said(status, "Finish signing in in your browser…");
        try {
          const who = await quillet.invoke("sign_in_with_google");
          said(status, "");
          draw(who && who.email);
        } catch (e) {
          problem(status, e);
          inb.disabled = false;
        }
      });
      parts.push(inb);
    }
    box.replaceChildren(...parts, status);
  };
  if (got.error) problem(status, got.error);
  draw(got.value);
  return box;
}

const PHASES = {
  idle: "Not checked yet.",
  checking: "Checking…",
  downloading: "Downloading…",
  ready: "A newer version is downloaded and verified.",
  current: "Quillet is up to date.",
  failed: "The last check did not finish; Quillet tries again later.",
};

// The running version, what the last check found, and a check on request.
async function updates() {
  const got = await read("update_status");
  if (!got) return null;
  const box = el("div", "setting setting-updates");
  const line = el("p", "update-phase");
  line.setAttribute("role", "status");
  const version = el("p", "update-version");
  const show = (s) => {
    if (!s || typeof s !== "object") return;
    version.textContent = "This is Quillet " + String(s.current) + (s.ready ? "; " + String(s.ready) + " is ready." : ".");
    line.textContent = PHASES[s.phase] || String(s.phase);
  };
  if (got.error) problem(line, got.error);
  else show(got.value);
  quillet.listen("update-status", show);
  const check = el("button", "act", "Check now");
  check.type = "button";
  check.addEventListener("click", async () => {
    try {
      show(await quillet.invoke("check_for_updates", {}));
    } catch (e) {
      problem(line, e);
    }
  });
  box.append(version, line, check);
  return box;
}

export const SECTIONS = [
  ["general", "General", general],
  ["account", "Account", account],
  ["updates", "Updates", updates],
  ["privacy", "Capture", capture],
  ["reminders", "Reminders and retention", reminders],
  ["voice", "Voice", voice],
  ["helper", "In-call helper", helper],
  ["keys", "Keys", keys],
  ["connections", "Connections", connections],
  ["sent", "Privacy", privacy],
  ["usage", "Usage and activity", usage],
  ["jobs", "Jobs", jobs],
  ["review", "Review and training", review],
  ["journal", "Journal", journal],
];

// Names other parts of the program open Settings at.
const ALIASES = { coding: "connections", egress: "sent", calendly: "connections", google: "connections", connectors: "connections", sharing: "connections", supermemory: "connections", reading: "privacy", retention: "reminders", training: "review" };
// Names of one part of a section: the part is shown and takes the focus.
const PARTS = { coding: "settings-coding", supermemory: "settings-supermemory", google: "settings-google" };

export class Settings {
  constructor() {
    this.title = document.getElementById("settings-title");
    this.notice = document.getElementById("settings-notice");
    this.nav = document.getElementById("settings-nav");
    this.box = document.getElementById("settings-sections");
    this.drawing = null;
    this.wanted = null;
  }

  show(fresh) {
    if (fresh || !this.drawing) this.drawing = this.draw();
    this.drawing.then(() => {
      if (this.wanted) this.open(this.wanted);
      else if (fresh) regionOf(this.title).focus();
      this.wanted = null;
    });
  }
  hide() {}

  // "settings:keys" and the like: the section takes the focus.
  openSection(name) {
    this.wanted = name;
  }

  open(name) {
    const s = document.getElementById("settings-" + (ALIASES[name] || name));
    if (!s || s.hidden) {
      regionOf(this.title).focus();
      return;
    }
    const part = PARTS[name] && document.getElementById(PARTS[name]);
    const at = part && s.contains(part) ? part : s;
    const head = at.querySelector("h2, h3");
    at.scrollIntoView({ block: "start" });
    if (!head.hasAttribute("tabindex")) head.tabIndex = -1;
    head.focus();
  }

  async draw() {
    showNotice(this.notice, "");
    const sections = [];
    const links = [];
    for (const [id, title, build] of SECTIONS) {
      let parts;
      try {
        parts = [].concat(await build()).filter(Boolean);
      } catch (e) {
        parts = [el("p", "error", errorText(e))];
      }
      if (!parts.length) continue;
      const s = el("section", "settings-section");
      s.id = "settings-" + id;
      const h = el("h2", "settings-head", title);
      h.id = "settings-" + id + "-title";
      h.tabIndex = -1;
      s.setAttribute("aria-labelledby", h.id);
      s.append(h, ...parts);
      sections.push(s);
      const a = el("button", "act", title);
      a.type = "button";
      a.dataset.section = id;
      a.addEventListener("click", () => this.open(id));
      links.push(el("li", null));
      links[links.length - 1].append(a);
    }
    this.box.replaceChildren(...sections);
    this.nav.replaceChildren(...links);
  }
}
