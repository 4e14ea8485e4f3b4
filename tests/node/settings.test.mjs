// The Settings view against a scripted settings store that keeps the core's
// rules (booleans with their defaults, reminder minutes kept within a day,
// at least one day of retention, a trimmed name of at most 40 characters)
// in the tab's session storage, so a reload reads back what was kept.
// Sections whose commands the build lacks are left out; changes are made
// by keyboard; light, dark and 200 %. Pictures go to QUILLET_SCREENS.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { launch, servedPage, emit, calls } from "./harness.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser.close();
});

const screens = process.env.QUILLET_SCREENS || path.join(os.tmpdir(), "quillet-screens");
mkdirSync(screens, { recursive: true });

const XSS = '<img src=x onerror="window.__pwned=1">';

// The store the scripted commands keep; `absent` names commands this build
// "does not have": they answer as the dispatcher does for unknown names.
function scripted(absent) {
  const r = window.__replies;
  const store = () => JSON.parse(sessionStorage.getItem("settings") || "{}");
  const put = (k, v) => sessionStorage.setItem("settings", JSON.stringify({ ...store(), [k]: v }));
  const bool = (key, dflt) => {
    r["get_" + key] = () => (key in store() ? store()[key] === "true" : dflt);
    r["set_" + key] = (a) => (put(key, a.on === true ? "true" : "false"), null);
  };
  bool("auto_purge_enabled", false);
  bool("event_driven_capture_enabled", true);
  bool("background_capture_enabled", true);
  bool("notification_capture_enabled", true);
  bool("record_leisure", true);
  r.get_wake_word_enabled = () => store().wake_word_enabled === "true";
  r.set_wake_word_enabled = (a) => (put("wake_word_enabled", String(a.enabled)), a.enabled);
  r.get_reminder_lead_minutes = () => Number(store().reminder_lead_minutes ?? 15);
  r.set_reminder_lead_minutes = (a) => (put("reminder_lead_minutes", String(Math.max(0, Math.min(a.minutes, 1440)))), null);
  r.get_retention_days = () => Number(store().retention_days ?? 14);
  r.set_retention_days = (a) => (put("retention_days", String(Math.max(a.days, 1))), null);
  r.purge_events_now = 3;
  r.get_user_name = () => store().user_name ?? "";
  r.set_user_name = (a) => (put("user_name", a.name.trim().slice(0, 40)), store().user_name);
  r.get_launch_at_login = () => store().launch === "true";
  r.set_launch_at_login = (a) => (put("launch", String(a.enabled)), a.enabled);
  r.get_intelligence_track = () => store().track ?? "cloud";
  r.set_intelligence_track = (a) => (put("track", a.track === "local" ? "local" : "cloud"), null);
  r.get_guard_state = "active";
  r.list_persona_presets = [["brief", "Short and direct", "…"], ["warm", "Warm and friendly", "…"], ["detailed", "Detailed", "…"]];
  r.get_nimbo_persona = () => store().persona ?? "brief";
  r.set_nimbo_persona = (a) => (put("persona", a.persona), null);
  r.get_capture_sources = { excluded: [], excluded_since: {}, apps: [{ app_name: window.__XSS, events: 4, share_percent: 50, excluded: false }] };
  r.set_app_excluded = (a) => (a.appName === undefined ? Promise.reject(new Error("missing argument appName")) : null);
  r.failed_job_count = 2;
  r.retry_failed_jobs = 2;
  r.get_pipeline_stats = [{ kind: "embed_event", status: "failed", count: 2, oldest_created_at: Date.now() - 60000 }];
  r.seed_recent_embeddings = "Queued 5 event(s) from the last 7 days.";
  r.shortcut_states = () => [
    { use: "overlay", shortcut: store().overlay_key || "alt+a", taken: true, problem: "" },
    { use: "quick ask", shortcut: "alt+space", taken: false,
      problem: "Another app already uses Alt+Space, so it can't open quick ask until that app lets go of it." },
  ];
  r.get_overlay_hotkey = () => store().overlay_key ?? "alt+a";
  r.set_overlay_hotkey = (a) => a.chord === "ctrl+alt+d"
    ? Promise.reject(new Error("that combination is already in use by another app (another program holds ctrl+alt+d)"))
    : (put("overlay_key", a.chord), a.chord);
  const unknown = (name) => () => Promise.reject(new Error("Command " + name + " not found"));
  for (const name of absent) r[name] = unknown(name);
  // Everything else is unknown too, as the dispatcher answers it.
  const known = new Set(Object.keys(r));
  const post = window.webkit.messageHandlers.quillet.postMessage;
  window.webkit.messageHandlers.quillet.postMessage = (msg) =>
    known.has(msg.cmd) || msg.cmd in r ? post(msg) : (window.__calls.push({ cmd: msg.cmd, args: JSON.parse(msg.args || "{}") }), unknown(msg.cmd)());
}

async function settingsPage(options = {}, absent = []) {
  const opened = await servedPage(browser, "index.html", { ...options, replies: { list_chats: [], home_feed: { suggestions: [], calendar_today: [] }, get_first_run_complete: true } });
  // The store's rules must survive the reload: set them up on every load.
  await opened.tab.addInitScript((x) => (window.__XSS = x), XSS);
  await opened.tab.addInitScript(scripted, absent);
  await opened.tab.reload();
  await opened.tab.evaluate(() => quillet.ready);
  return opened;
}

const sections = (tab) => tab.$$eval("#settings-sections > section", (s) => s.map((x) => x.id.replace("settings-", "")));

test("sections read their values and a section without its commands is left out", async () => {
  const { tab, context, problems } = await settingsPage({}, ["own_keys_status"]);
  await emit(tab, "navigate", "settings");
  await tab.locator("#settings-general").waitFor();
  // Keys, Connections, Usage, Review and Journal have no commands here, of
  // Privacy only the guard is; the in-call helper's reader is missing too.
  assert.deepEqual(await sections(tab), ["general", "privacy", "reminders", "voice", "sent", "jobs"]);
  assert.deepEqual(await tab.$$eval("#settings-nav button", (b) => b.map((x) => x.dataset.section)), await sections(tab));
  assert.equal(await tab.locator("#view-settings", { hasText: "not found" }).count(), 0);
  // The defaults as read, the persona among its presets.
  const value = (cmd) => tab.$eval(`[data-setting="${cmd}"]`, (n) => (n.type === "checkbox" ? n.checked : n.value));
  assert.equal(await value("get_auto_purge_enabled"), false);
  assert.equal(await value("get_record_leisure"), true);
  assert.equal(await value("get_reminder_lead_minutes"), "15");
  assert.equal(await value("get_retention_days"), "14");
  assert.equal(await value("get_nimbo_persona"), "brief");
  // The microphone test moved into Voice.
  assert.equal(await tab.locator("#settings-voice #mic-test-box").count(), 1);
  // An app name holding markup is a label's text.
  assert.equal(await tab.locator("#settings-privacy label", { hasText: XSS }).count(), 1);
  assert.equal(await tab.evaluate(() => window.__pwned === 1), false);
  // The actions come only with what they act on.
  await tab.getByRole("button", { name: "Retry failed jobs" }).click();
  await tab.locator("#settings-jobs", { hasText: "2 jobs queued again." }).waitFor();
  assert.deepEqual(problems, []);
  await context.close();
});

test("the jobs read by what they do, a taken key is one sentence, and Talk to Nimbo's key is set by pressing it", async () => {
  const { tab, context, problems } = await settingsPage();
  await emit(tab, "navigate", "settings");
  await tab.locator("#settings-voice .shortcut-list li").first().waitFor();
  assert.deepEqual(await tab.locator("#settings-jobs .setting-table td").allTextContents().then((t) => t.slice(0, 3)),
    ["Indexing what was captured for search", "Failed", "2"]);
  assert.deepEqual(await tab.locator("#settings-voice .shortcut-list li").allTextContents(), [
    "Talk to Nimbo: Alt+A",
    "Another app already uses Alt+Space, so it can't open quick ask until that app lets go of it.",
  ]);
  const field = tab.getByLabel("Talk to Nimbo with");
  assert.equal(await field.inputValue(), "Alt+A");
  // A key alone is no shortcut; a taken one is refused with its reason.
  const status = tab.locator("#settings-voice .setting-overlay-key .setting-status");
  await field.focus();
  await tab.keyboard.press("k");
  assert.equal(await status.textContent(), "Hold Ctrl, Alt or Super with the key.");
  await tab.keyboard.press("Control+Alt+d");
  assert.equal(await field.inputValue(), "Ctrl+Alt+D");
  await tab.keyboard.press("Tab");
  await tab.keyboard.press("Enter");
  await status.filter({ hasText: "already in use" }).waitFor();
  await field.focus();
  await tab.keyboard.press("Control+Alt+k");
  await tab.locator("#settings-voice .setting-overlay-key button").click();
  await status.filter({ hasText: "Saved." }).waitFor();
  const sets = (await calls(tab)).filter((c) => c.cmd === "set_overlay_hotkey").map((c) => c.args.chord);
  assert.deepEqual(sets, ["ctrl+alt+d", "ctrl+alt+k"]);
  await tab.locator("#settings-voice .shortcut-list li", { hasText: "Talk to Nimbo: Ctrl+Alt+K" }).waitFor();
  assert.deepEqual(problems, []);
  await context.close();
});

test("changes made by keyboard are kept as the core keeps them and survive a reload", async () => {
  const { tab, context, problems } = await settingsPage();
  await emit(tab, "navigate", "settings:reminders");
  await tab.waitForFunction(() => document.activeElement && document.activeElement.id === "settings-reminders-title");
  // Tab reaches the minutes, then the days.
  const tabTo = async (cmd) => {
    for (let i = 0; i < 20; i++) {
      if (await tab.evaluate((c) => document.activeElement.dataset.setting === c, cmd)) return;
      await tab.keyboard.press("Tab");
    }
    throw new Error(cmd + " not reached by Tab");
  };
  await tabTo("get_reminder_lead_minutes");
  await tab.keyboard.press("Control+A");
  await tab.keyboard.type("5000");
  await tab.keyboard.press("Enter");
  await tab.locator("#settings-reminders", { hasText: "Saved as 1440." }).waitFor();
  await tabTo("get_retention_days");
  await tab.keyboard.press("Control+A");
  await tab.keyboard.type("0");
  await tab.keyboard.press("Enter");
  await tab.locator("#settings-reminders", { hasText: "Saved as 1." }).waitFor();
  assert.equal(await tab.inputValue('[data-setting="get_retention_days"]'), "1");
  await tabTo("get_auto_purge_enabled");
  await tab.keyboard.press("Space");
  await tab.waitForFunction(() => window.__calls.some((c) => c.cmd === "set_auto_purge_enabled"));
  // The name is kept trimmed.
  await emit(tab, "navigate", "settings:general");
  await tab.waitForFunction(() => document.activeElement.id === "settings-general-title");
  await tabTo("get_user_name");
  await tab.keyboard.type("  Ann  ");
  await tab.keyboard.press("Enter");
  await tab.locator("#settings-general", { hasText: "Saved." }).waitFor();
  assert.equal(await tab.inputValue('[data-setting="get_user_name"]'), "Ann");

  await tab.reload();
  await emit(tab, "navigate", "settings");
  await tab.locator("#settings-reminders").waitFor();
  assert.equal(await tab.inputValue('[data-setting="get_retention_days"]'), "1");
  assert.equal(await tab.inputValue('[data-setting="get_reminder_lead_minutes"]'), "1440");
  assert.equal(await tab.isChecked('[data-setting="get_auto_purge_enabled"]'), true);
  assert.equal(await tab.inputValue('[data-setting="get_user_name"]'), "Ann");
  // Reading the view writes nothing (a setter is only asked, with no
  // arguments, whether it is there).
  assert.deepEqual((await calls(tab)).filter((c) => c.cmd.startsWith("set_") && Object.keys(c.args).length), []);
  assert.deepEqual(problems, []);
  await context.close();
});

test("a refused change puts the control back and says why", async () => {
  const { tab, context, problems } = await settingsPage();
  await tab.evaluate(() => {
    window.__replies.set_background_capture_enabled = () => Promise.reject(new Error("The setting could not be saved."));
    window.__replies.set_retention_days = () => Promise.reject(new Error("database is locked"));
  });
  await emit(tab, "navigate", "settings:privacy");
  const box = tab.locator('[data-setting="get_background_capture_enabled"]');
  await box.waitFor();
  await box.click();
  await tab.locator("#settings-privacy", { hasText: "The setting could not be saved." }).waitFor();
  assert.equal(await box.isChecked(), true);
  await tab.fill('[data-setting="get_retention_days"]', "30");
  await tab.press('[data-setting="get_retention_days"]', "Enter");
  await tab.locator("#settings-reminders .setting-status.error", { hasText: "database is locked" }).waitFor();
  // A value that is not a whole number is not sent.
  await tab.fill('[data-setting="get_reminder_lead_minutes"]', "2.5");
  await tab.press('[data-setting="get_reminder_lead_minutes"]', "Enter");
  await tab.locator("#settings-reminders", { hasText: "Type a whole number." }).waitFor();
  assert.equal((await calls(tab)).filter((c) => c.cmd === "set_reminder_lead_minutes").length, 0);
  assert.deepEqual(problems, []);
  await context.close();
});

test("the language comparison gives a transcriber's own figure, and none where it gives none", async () => {
  const { tab, context, problems } = await settingsPage();
  await emit(tab, "navigate", "settings:voice");
  await tab.locator("#language-box").waitFor();
  await emit(tab, "language-probe", { results: [
    { cloud: true, confidence: 0.0, label: "Cloud · mini ($0.003/min)", text: "go forward ten metres", usable: true },
    { cloud: true, confidence: 0.0, error: "not signed in", label: "Cloud · full ($0.006/min)", text: "", usable: false },
    { confidence: 0.8734, label: "Current (system)", text: "go forward ten meters", usable: true },
    { confidence: 0.0, label: "English (India)", text: "", usable: false },
  ], running: false });
  await tab.locator("#language-results li").first().waitFor();
  assert.deepEqual(await tab.locator("#language-results li strong").allTextContents(),
    ["Cloud · mini ($0.003/min)", "Cloud · full ($0.006/min)", "Current (system) (87%)", "English (India)"]);
  assert.deepEqual(problems, []);
  await context.close();
});

test("Settings in light and dark, and at 200 %, fits its window", async () => {
  const colours = [];
  for (const colorScheme of ["light", "dark"]) {
    for (const [zoom, viewport] of [[1, { width: 1100, height: 720 }], [2, { width: 640, height: 400 }]]) {
      const { tab, context, problems } = await settingsPage({ colorScheme, viewport });
      await emit(tab, "navigate", "settings");
      await tab.locator("#settings-jobs").waitFor();
      const wide = await tab.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
      assert.ok(wide <= 0, `settings at ${zoom * 100} % is ${wide} px too wide`);
      if (zoom === 1) colours.push(await tab.evaluate(() => getComputedStyle(document.querySelector(".setting input")).backgroundColor));
      await tab.screenshot({ path: path.join(screens, `settings-${colorScheme}${zoom === 2 ? "-200" : ""}.png`), fullPage: true });
      assert.deepEqual(problems, []);
      await context.close();
    }
  }
  assert.notEqual(colours[0], colours[1]);
});

test("dictation starts and stops from Settings as the key does, the button and line following the dictation's own state", async () => {
  const { tab, context, problems } = await settingsPage();
  await tab.evaluate(() => {
    window.__replies.get_dictation_key = ["fn"];
    window.__replies.toggle_dictation = null;
  });
  await emit(tab, "navigate", "settings");
  const box = tab.locator("#settings-voice .setting-dictation-key");
  const line = box.locator(".setting-status");
  // Opened while a dictation may already run: the label promises neither.
  const either = box.getByRole("button", { name: "Start or stop dictation" });
  await either.press("Enter");
  // The press answers before the dictation says what it did: the line waits for it.
  await tab.waitForFunction(() => window.__calls.some((c) => c.cmd === "toggle_dictation"));
  assert.equal(await line.textContent(), "");
  for (const [state, label, said] of [
    [{ active: true, finishing: false }, "Stop dictation", "Dictating: the words go where the cursor is."],
    [{ active: true, finishing: true }, "Stop dictation", "Finishing: the last words are being typed."],
    [{ active: false, finishing: false }, "Start dictation", "Dictation stopped."],
  ]) {
    await emit(tab, "dictation-state", { partial: "", words: 3, via: "cloud", held: false, ...state });
    await box.getByRole("button", { name: label }).waitFor();
    assert.equal(await line.textContent(), said);
  }
  await tab.screenshot({ path: path.join(screens, "settings-dictation.png") });
  // Why it stopped comes as dictation's notice just before its state: the
  // line keeps the reason through the states that follow, until a new
  // dictation runs; other notices leave it alone.
  const notice = (title, body) => emit(tab, "notch-notify", { kind: "task", title, body });
  await emit(tab, "dictation-state", { partial: "", words: 0, via: "cloud", held: false, active: true, finishing: false });
  await notice("Dictation stopped", "The recogniser dropped: connection lost");
  await notice("Follow-up", "Send Ana the deck");
  for (const state of [{ active: true, finishing: true }, { active: false, finishing: false }]) {
    await emit(tab, "dictation-state", { partial: "", words: 0, via: "cloud", held: false, ...state });
    assert.equal(await line.textContent(), "The recogniser dropped: connection lost");
  }
  assert.equal(await line.getAttribute("class"), "setting-status error");
  await emit(tab, "dictation-state", { partial: "", words: 0, via: "cloud", held: false, active: true, finishing: false });
  await box.locator(".setting-status", { hasText: "Dictating: the words go where the cursor is." }).waitFor();
  await emit(tab, "dictation-state", { partial: "", words: 0, via: "cloud", held: false, active: false, finishing: false });
  await box.locator(".setting-status", { hasText: "Dictation stopped." }).waitFor();
  // A refusal is said in the core's words.
  await tab.evaluate(() => (window.__replies.toggle_dictation = () => Promise.reject(new Error("Dictation needs a microphone."))));
  await box.getByRole("button", { name: "Start dictation" }).press("Enter");
  await box.locator(".setting-status", { hasText: "Dictation needs a microphone." }).waitFor();
  assert.deepEqual(problems, []);
  await context.close();
});

test("the trouble of Nimbo's last answers is said as a sentence under Usage", async () => {
  for (const [trouble, shown] of [
    ["the network is unreachable", "Nimbo's last answers failed: the network is unreachable."],
    ["it is busy for a moment; it will be back shortly", "Nimbo's last answers failed: it is busy for a moment; it will be back shortly."],
    ["The model Nimbo uses isn't available just now. Try again later.", "The model Nimbo uses isn't available just now. Try again later."],
  ]) {
    const { tab, context, problems } = await settingsPage();
    await tab.evaluate((t) => (window.__replies.reasoning_trouble = t), trouble);
    await emit(tab, "navigate", "settings:usage");
    await tab.locator("#settings-usage .error").waitFor();
    assert.equal(await tab.locator("#settings-usage .error").textContent(), shown);
    assert.deepEqual(problems, []);
    await context.close();
  }
});

test("the app in front is read on request until Quillet quits or another is asked for", async () => {
  const { tab, context, problems } = await settingsPage();
  await tab.evaluate(() => {
    window.__replies.reading_now = { app: "Slack", reading: false, can_read: true, can_always: false, why: "not chosen" };
    window.__replies.read_this_now = null;
  });
  await emit(tab, "navigate", "settings");
  const box = tab.locator(".setting-reading-now");
  await box.locator(".reading-now-line", { hasText: "Nimbo is not reading Slack: not chosen" }).waitFor();
  await box.getByRole("button", { name: "Read it now" }).press("Enter");
  await box.locator(".setting-status", { hasText: "Nimbo reads it until Quillet quits or you ask this for something else." }).waitFor();
  await box.screenshot({ path: path.join(screens, "settings-read-now.png") });
  assert.equal((await calls(tab)).filter((c) => c.cmd === "read_this_now").length, 1);
  assert.deepEqual(problems, []);
  await context.close();
});
