// The first run against scripted commands that keep the onboarding's
// settings (the step, first_run_complete, the onboarding window's flag):
// walked through by keyboard alone to the end, resumed at a recorded step,
// a step whose commands are missing passed over both ways, and not shown
// once the first run is complete. Pictures go to QUILLET_SCREENS.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { launch, servedPage, calls, tabTo } from "./harness.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser.close();
});

const screens = process.env.QUILLET_SCREENS || path.join(os.tmpdir(), "quillet-screens");
mkdirSync(screens, { recursive: true });

function scripted([step, complete, absent]) {
  const r = window.__replies;
  window.__store = { onboarding_step: step, first_run_complete: complete, window: false, launch: false };
  const s = window.__store;
  r.get_first_run_complete = () => s.first_run_complete;
  r.get_onboarding_step = () => s.onboarding_step;
  r.set_onboarding_step = ({ step }) => ((s.onboarding_step = step.trim()), null);
  r.set_onboarding_window = ({ active }) => ((s.window = active), null);
  r.set_first_run_complete = () => ((s.first_run_complete = true), (s.onboarding_step = ""), null);
  r.check_accessibility = false;
  r.request_accessibility = () => true;
  r.check_microphone = true;
  r.request_microphone = true;
  r.check_speech_recognition = true;
  r.request_speech_recognition = true;
  r.check_screen_recording = true;
  r.allow_screen_recording = true;
  r.reading_choice = { chosen: false, read_new_sites: true, read_all_apps: false, apps: [{ id: "slack", label: "Slack", on: true, used: true, scanned: true }], sites: [], not_on_bus: ["qpdfview"] };
  r.set_reading_choice = null;
  r.get_user_name = "";
  r.save_about_you = null;
  r.set_signup_source = null;
  r.google_status = { available: true, connected: false, email: "" };
  r.connect_google = null;
  r.get_launch_at_login = () => s.launch;
  r.set_launch_at_login = ({ enabled }) => ((s.launch = enabled), enabled);
  for (const name of absent) r[name] = () => Promise.reject(new Error("Command " + name + " not found"));
}

async function firstRun(step, { complete = false, absent = [], colorScheme = "light", viewport } = {}) {
  const opened = await servedPage(browser, "index.html", { colorScheme, viewport, replies: { list_chats: [], home_feed: { suggestions: [], calendar_today: [] } } });
  await opened.tab.addInitScript(scripted, [step, complete, absent]);
  await opened.tab.reload();
  return opened;
}

const onStep = (tab, name) => tab.locator(`#onboarding form[data-step="${name}"]`).waitFor();
const focusedTitle = (tab) => tab.waitForFunction(() => document.activeElement && document.activeElement.id === "onboarding-title");

async function next(tab) {
  await tabTo(tab, "#onboarding button.primary");
  await tab.keyboard.press("Enter");
}

test("the first run is walked through by keyboard and ends with the first run complete", async () => {
  const { tab, context, problems } = await firstRun("");
  await onStep(tab, "welcome");
  await focusedTitle(tab);
  // The window beneath takes no focus meanwhile.
  assert.equal(await tab.evaluate(() => document.querySelector(".rail").inert), true);
  assert.equal(await tab.evaluate(() => window.__store.window), true);
  await next(tab);

  await onStep(tab, "permissions");
  await focusedTitle(tab);
  assert.match(await tab.locator(".onb-permission", { hasText: "Accessibility" }).textContent(), /Not allowed yet/);
  assert.equal((await calls(tab)).filter((c) => c.cmd === "request_accessibility").length, 0, "shown, nothing is asked");
  await tabTo(tab, ".onb-permission button");
  await tab.keyboard.press("Enter");
  await tab.locator(".onb-permission", { hasText: "Accessibility" }).locator(".onb-state", { hasText: /^Allowed, and apps set up for reading$/ }).waitFor();
  assert.deepEqual((await calls(tab)).filter((c) => c.cmd === "request_accessibility").length, 1);
  // The button hides once allowed; the keyboard's focus goes on to the step's own button.
  await tab.waitForFunction(() => document.activeElement && document.activeElement.matches("#onboarding button.primary"));
  await next(tab);

  await onStep(tab, "reading");
  // A program that never joined the accessibility bus is named, with what to do.
  assert.equal(await tab.locator("#onboarding .not-on-bus").textContent(),
    "Nimbo cannot read qpdfview yet. A GTK 2 app (Pidgin, HexChat) started from a menu, a terminal or at log-in is read once started after your next log-in under openbox, when Accessibility was set up before that log-in; on another desktop, once that desktop starts apps with GTK_MODULES holding atk-bridge.");
  await next(tab);
  await onStep(tab, "about");
  await tabTo(tab, "#onb-your-name");
  await tab.keyboard.type("  Ann ");
  await tabTo(tab, "#onb-help-meetings");
  await tab.keyboard.press("Space");
  await next(tab);
  await onStep(tab, "source");
  await tabTo(tab, "#onb-source-friend");
  await tab.keyboard.press("Space");
  await next(tab);
  await onStep(tab, "google");
  await next(tab);
  await onStep(tab, "login");
  await tabTo(tab, '[data-setting="get_launch_at_login"]');
  await tab.keyboard.press("Space");
  await tab.waitForFunction(() => window.__store.launch === true);
  await next(tab);
  await onStep(tab, "tour");
  assert.equal(await tab.locator("#onboarding a.onb-tour").getAttribute("href"), "tour.html?from=onboarding");
  await next(tab);
  await onStep(tab, "done");
  await next(tab);
  await tab.waitForFunction(() => document.getElementById("onboarding").hidden);

  const store = await tab.evaluate(() => window.__store);
  assert.equal(store.first_run_complete, true);
  assert.equal(store.window, false);
  assert.equal(store.onboarding_step, "");
  const all = await calls(tab);
  assert.deepEqual(all.filter((c) => c.cmd === "set_onboarding_step").map((c) => c.args.step),
    ["welcome", "permissions", "reading", "about", "source", "google", "login", "tour"]);
  assert.deepEqual(all.find((c) => c.cmd === "save_about_you").args.about,
    { name: "Ann", work: "", days: "", style: "brief", help: ["meetings"], more: "" });
  assert.deepEqual(all.find((c) => c.cmd === "set_signup_source").args, { source: "friend", detail: null });
  // The window below is back, with the focus in the ask box.
  assert.equal(await tab.evaluate(() => document.querySelector(".rail").inert), false);
  await tab.waitForFunction(() => document.activeElement && document.activeElement.id === "question");
  assert.deepEqual(problems, []);
  await context.close();
});

test("the first run resumes at its recorded step and passes over a step it cannot do, both ways", async () => {
  const { tab, context, problems } = await firstRun(" source ", { absent: ["google_status"] });
  await onStep(tab, "source");
  await focusedTitle(tab);
  await next(tab);
  // Google is not in this build: straight on to launch at login.
  await onStep(tab, "login");
  await tab.getByRole("button", { name: "Back" }).click();
  await onStep(tab, "source");
  assert.equal((await calls(tab)).filter((c) => c.cmd === "google_status").length, 2);
  assert.deepEqual(problems, []);
  await context.close();
});

test("Escape closes the first run where it stands, and the next start comes back to that step", async () => {
  const { tab, context, problems } = await firstRun("source");
  await onStep(tab, "source");
  await focusedTitle(tab);
  await tab.keyboard.press("Escape");
  await tab.waitForFunction(() => document.activeElement && document.activeElement.id === "question");
  assert.equal(await tab.locator("#onboarding").isHidden(), true);
  assert.deepEqual(await tab.evaluate(() => [window.__store.window, window.__store.first_run_complete, window.__store.onboarding_step]), [false, false, "source"]);
  assert.equal(await tab.locator("#question").isDisabled(), false);
  assert.deepEqual(problems, []);
  await context.close();
});

test("Tab and Shift+Tab stay inside the first run while it is open", async () => {
  const { tab, context, problems } = await firstRun("source");
  await onStep(tab, "source");
  await focusedTitle(tab);
  const inside = () => tab.evaluate(() => document.getElementById("onboarding").contains(document.activeElement));
  const controls = await tab.evaluate(() =>
    Array.from(document.querySelectorAll("#onboarding button, #onboarding input, #onboarding select, #onboarding textarea")).filter((n) => !n.disabled && n.getClientRects().length).length);
  // Round past the last control and back, both ways.
  for (const key of ["Tab", "Shift+Tab"]) {
    for (let i = 0; i < controls + 2; i++) {
      await tab.keyboard.press(key);
      assert.equal(await inside(), true, `${key} ${i + 1} left the first run`);
    }
  }
  await tab.keyboard.press("Shift+Tab");
  await tab.keyboard.press("Tab");
  assert.equal(await inside(), true);
  assert.deepEqual(problems, []);
  await context.close();
});

test("a refused step stays with its reason, and a complete first run shows nothing", async () => {
  {
    const { tab, context, problems } = await firstRun("about");
    await tab.evaluate(() => (window.__replies.save_about_you = () => Promise.reject(new Error("The profile could not be saved."))));
    await onStep(tab, "about");
    await next(tab);
    await tab.locator("#onboarding .notice", { hasText: "The profile could not be saved." }).waitFor();
    assert.equal(await tab.locator('#onboarding form[data-step="about"]').count(), 1);
    // Skip goes on without saving.
    await tab.getByRole("button", { name: "Skip" }).click();
    await onStep(tab, "source");
    assert.deepEqual(problems, []);
    await context.close();
  }
  {
    const { tab, context, problems } = await firstRun("", { complete: true });
    await tab.waitForFunction(() => document.activeElement && document.activeElement.id === "question");
    assert.equal(await tab.locator("#onboarding").isHidden(), true);
    assert.equal((await calls(tab)).filter((c) => c.cmd === "set_onboarding_window").length, 0);
    assert.deepEqual(problems, []);
    await context.close();
  }
});

test("the first run's steps in light and dark, and at 200 %, fit the window", async () => {
  for (const colorScheme of ["light", "dark"]) {
    for (const [zoom, viewport] of [[1, { width: 1100, height: 720 }], [2, { width: 640, height: 400 }]]) {
      for (const step of ["permissions", "about"]) {
        const { tab, context, problems } = await firstRun(step, { colorScheme, viewport });
        await onStep(tab, step);
        const wide = await tab.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
        assert.ok(wide <= 0, `${step} at ${zoom * 100} % is ${wide} px too wide`);
        await tab.screenshot({ path: path.join(screens, `onboarding-${step}-${colorScheme}${zoom === 2 ? "-200" : ""}.png`) });
        assert.deepEqual(problems, []);
        await context.close();
      }
    }
  }
});

// The bus was on before the first run: the step shows it allowed and asks
// nothing until its button is pressed, which sets the apps up for reading.
test("accessibility already on is asked for only when its button is pressed, and says what it changes", async () => {
  const { tab, context, problems } = await firstRun("permissions");
  await tab.addInitScript(() => {
    window.__replies.check_accessibility = true;
  });
  await tab.reload();
  await onStep(tab, "permissions");
  const row = tab.locator(".onb-permission", { hasText: "Accessibility" });
  assert.equal(await row.locator(".onb-state").textContent(), "Allowed");
  // What happens: GTK 3, GTK 4 and Qt 5 apps follow the switch at once,
  // running ones too; only GTK 2 ones wait for what starts them.
  const what = await row.locator(".onb-what li").allTextContents();
  assert.equal(what[0], "GTK 3, GTK 4 and Qt 5 apps are read at once, those running now too.");
  assert.match(what[1], /^GTK 2 apps \(Pidgin, HexChat\) started from the window manager's menu, a terminal or at log-in are read once started after your next log-in/);
  assert.equal(what.filter((l) => /restart|start (it|them) again/.test(l) && !/GTK 2/.test(l)).length, 0, "only GTK 2 apps are told to restart");
  await tab.screenshot({ path: path.join(screens, "onboarding-permissions-already-on.png") });
  assert.equal((await calls(tab)).filter((c) => c.cmd === "request_accessibility").length, 0, "shown, nothing is asked");
  const set = row.getByRole("button", { name: "Set up apps for reading" });
  await set.press("Enter");
  await row.locator(".onb-state", { hasText: "Allowed, and apps set up for reading" }).waitFor();
  assert.equal(await set.isVisible(), false);
  assert.equal((await calls(tab)).filter((c) => c.cmd === "request_accessibility").length, 1);
  // The other permissions, allowed already, are not asked.
  assert.equal((await calls(tab)).filter((c) => c.cmd === "request_microphone").length, 0);
  assert.deepEqual(problems, []);
  await context.close();
});

// Where the session already hands programs the bridge (this program was
// started with it), a restart is enough for every app.
test("an app off the bus is told a restart reads it only where the session hands programs the bridge", async () => {
  const { tab, context, problems } = await firstRun("reading");
  await tab.addInitScript(() => {
    window.__replies.reading_choice = { ...window.__replies.reading_choice, not_on_bus: ["qpdfview", "Pidgin"], restart_reads: true };
  });
  await tab.reload();
  await onStep(tab, "reading");
  assert.equal(await tab.locator("#onboarding .not-on-bus").textContent(),
    "Nimbo cannot read qpdfview, Pidgin yet: quit and start them again to have them read.");
  assert.deepEqual(problems, []);
  await context.close();
});

// An app whose messages cannot be read says so under its switch in "What
// Nimbo reads"; the apps beside it say nothing.
test("an app whose messages the bus never gives says so beside its switch", async () => {
  const { tab, context, problems } = await firstRun("reading");
  await tab.addInitScript(() => {
    window.__replies.reading_choice = {
      ...window.__replies.reading_choice,
      apps: [
        { id: "slack", label: "Slack", on: true, used: true, scanned: true },
        { id: "hexchat", label: "hexchat", on: true, used: true, scanned: true,
          note: "Nimbo cannot read HexChat's messages: its message view gives no text to assistive tools. Its channels, topics and names are read." },
      ],
    };
  });
  await tab.reload();
  await onStep(tab, "reading");
  const notes = tab.locator("#onboarding .reading-note");
  assert.equal(await notes.count(), 1);
  assert.equal(await notes.textContent(),
    "Nimbo cannot read HexChat's messages: its message view gives no text to assistive tools. Its channels, topics and names are read.");
  const row = tab.locator("#onboarding .setting-toggle", { hasText: "hexchat" });
  assert.equal(await row.locator(".reading-note").isVisible(), true);
  await tab.screenshot({ path: path.join(screens, "onboarding-reading-note.png") });
  assert.deepEqual(problems, []);
  await context.close();
});

test("a microphone the desktop does not have is said so, and why it stays so after asking", async () => {
  const { tab, context, problems } = await firstRun("permissions");
  await tab.addInitScript(() => {
    window.__replies.check_microphone = "unknown";
    window.__replies.request_microphone = false;
  });
  await tab.reload();
  await onStep(tab, "permissions");
  const mic = tab.locator(".onb-permission", { hasText: "Microphone" });
  assert.equal(await mic.locator(".onb-state").textContent(), "No microphone found");
  await mic.locator("button").click();
  await mic.locator(".onb-state", { hasText: "plug one in" }).waitFor();
  assert.equal(await mic.locator(".onb-state").textContent(),
    "No microphone found: plug one in or choose one in the sound settings, then ask again.");
  assert.equal(await mic.locator("button").isVisible(), true);
  assert.deepEqual(problems, []);
  await context.close();
});
