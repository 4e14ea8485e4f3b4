// Settings' Connections and Privacy against scripted replies: what services
// and servers sent is shown as text, sign-ins say they wait and how they
// ended, empty lists are worded, a job's call for a coding tool opens its
// steps, the egress log opens a body by keyboard, and a refused setting
// says the setter's sentence; a linked phone shows what runs, its tasks,
// receipts and messages, and its cards are refused, added and removed by
// keyboard. The real program's flows are in
// tests/app/connections_pages_test.cpp.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { launch, servedPage, emit, calls, release, refuse, tabTo } from "./harness.mjs";
import { screens } from "./fixtures.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser.close();
});

const XSS = '<img src=x onerror="window.__pwned=1">';

const base = {
  list_chats: [],
  home_feed: { suggestions: [], calendar_today: [] },
  get_first_run_complete: true,
  connectors_list: [],
  supermemory_status: { connected: false, email: "", permission: "", all_memories: false, syncing: false, last_sync: null, trouble: null, documents: 0, copy_on: false, copy_items: 0, copy_last: null },
  mcp_clients: { clients: [], snippet: "" },
  coding_status: { tools: [], folders: [], cloud: [] },
  coding_setup_get: { done: false, where: "", tool: null, cloud: null, repos: [] },
  get_git_watch: { state: "unasked", folders: [], macos_prompt: false },
  line_status: { signed_in: false, state: "none" },
  list_egress: [],
  egress_today: { requests: 0, chars: 0, seconds: 0 },
  get_guard_state: "active",
};

// `scripts` are replies that are functions of the arguments, set up in the
// page (they do not survive the trip as values).
async function page(replies, scripts) {
  const opened = await servedPage(browser, "index.html", { replies: { ...base, ...replies } });
  if (scripts) await opened.tab.evaluate(scripts);
  await opened.tab.evaluate(() => quillet.ready);
  return opened;
}

const text = (tab, sel) => tab.locator(sel).allTextContents().then((t) => t.join("\n"));

test("empty lists are worded and nothing raw is shown", async () => {
  const { tab, context, problems } = await page({});
  await emit(tab, "navigate", "settings:connections");
  await tab.locator("#settings-connections .setting-phone").waitFor();
  const shown = await text(tab, "#settings-connections, #settings-sent");
  for (const words of [
    "No connectors yet.",
    "No AI tool Quillet knows how to connect.",
    "No project folders yet.",
    "Not connected. Connect to let Nimbo search your Supermemory too.",
    "Sign in under Account to text Nimbo from your phone.",
    "Nothing has been sent off this computer in the last seven days.",
    "Nothing was sent off this computer today.",
  ])
    assert.ok(shown.includes(words), words);
  assert.doesNotMatch(shown, /\{\}|undefined|null|unasked/);
  assert.deepEqual(problems, []);
  await context.close();
});

// The sharing switch carries the name the companion program's "could not
// reach" answer tells the user to turn on.
test("the memory sharing switch is named as the companion's answer names it", async () => {
  const { tab, context, problems } = await page({
    get_mcp_status: { running: true, socket_path: "/tmp/q/mcp.sock", policy: "standard", relay_path: "" },
  });
  await emit(tab, "navigate", "settings:connections");
  const sharing = tab.getByLabel("Let connected apps read your memory", { exact: true });
  await sharing.waitFor();
  assert.equal(await sharing.isChecked(), true);
  await sharing.locator("xpath=..").screenshot({ path: path.join(screens, "settings-connections-sharing.png") });
  assert.deepEqual(problems, []);
  await context.close();
});

test("a connector's texts are text, its sign-in says it waits, and a refusal says why", async () => {
  const tracker = {
    id: "c-1",
    name: XSS,
    url: "https://mcp.tracker.example/mcp",
    connected: false,
    tools: [{ name: "create_issue", title: XSS, about: "<b>Files</b> an issue", read_only: false, takes: [] }],
    perms: {},
    client_id: "",
  };
  const { tab, context, problems } = await page({ connectors_list: [tracker], connector_connect: "hold" }, () => {
    window.__replies.connector_set_perm = (a) => (a.value === "never" ? window.__replies.connectors_list : Promise.reject(new Error("That connector isn't here any more.")));
  });
  await emit(tab, "navigate", "settings:connections");
  const item = tab.locator(".connector").first();
  await item.waitFor();
  assert.equal(await item.locator(".connector-name").textContent(), XSS);
  assert.equal(await item.locator(".connector-tools td").nth(1).textContent(), "<b>Files</b> an issue");
  // A tool that changes things asks first until told otherwise.
  const perm = item.getByLabel("May Nimbo use " + XSS);
  assert.equal(await perm.inputValue(), "ask");
  await perm.selectOption("never");
  await item.locator(".setting-status", { hasText: "Saved." }).waitFor();
  assert.deepEqual((await calls(tab)).find((c) => c.cmd === "connector_set_perm").args, { id: "c-1", tool: "create_issue", group: "", value: "never" });
  // A refused choice goes back to what was kept.
  await perm.selectOption("allow");
  await item.locator(".setting-status.error", { hasText: "That connector isn't here any more." }).waitFor();
  assert.equal(await perm.inputValue(), "never");
  // The sign-in, by keyboard: it waits in the browser, then ends refused.
  const signIn = item.getByRole("button", { name: "Connect " + XSS });
  await signIn.focus();
  await tab.keyboard.press("Enter");
  await item.locator(".setting-status", { hasText: "Finish signing in in your browser…" }).waitFor();
  assert.equal(await signIn.isDisabled(), true);
  await refuse(tab, "connector_connect", "The sign-in did not finish in five minutes. Press Connect to try again.");
  await item.locator(".setting-status.error", { hasText: "The sign-in did not finish in five minutes." }).waitFor();
  assert.equal(await signIn.isDisabled(), false);
  assert.equal(await tab.evaluate(() => window.__pwned === 1), false);
  assert.deepEqual(problems, []);
  await context.close();
});

test("a connector's tools are set a group at a time, and the list shows each tool's new choice", async () => {
  const tool = (name, read_only) => ({ name, title: name, about: "", read_only, takes: [] });
  const tracker = {
    id: "c-1",
    name: "Tracker",
    url: "https://mcp.tracker.example/mcp",
    connected: true,
    tools: [tool("search", true), tool("read_issue", true), tool("create_issue", false)],
    perms: { search: "allow", read_issue: "never" },
    client_id: "",
  };
  const { tab, context, problems } = await page({ connectors_list: [tracker] }, () => {
    window.__replies.connector_set_perm = (a) => {
      const [c] = window.__replies.connectors_list;
      for (const t of c.tools) if (a.tool ? t.name === a.tool : (a.group === "read") === t.read_only) c.perms[t.name] = a.value;
      return window.__replies.connectors_list;
    };
  });
  await emit(tab, "navigate", "settings:connections");
  const item = tab.locator('.connector[data-connector="Tracker"]');
  const reads = item.getByLabel("Tools that only read of Tracker");
  await reads.waitFor();
  // The read tools differ, so the group shows neither.
  assert.equal(await reads.inputValue(), "");
  assert.equal(await item.getByLabel("Tools that change things of Tracker").inputValue(), "ask");
  await reads.selectOption("ask");
  await item.locator(".setting-status", { hasText: "Saved. Tools that only read: Ask first." }).waitFor();
  assert.deepEqual((await calls(tab)).find((c) => c.cmd === "connector_set_perm").args, { id: "c-1", tool: "", group: "read", value: "ask" });
  const perms = await item.locator(".connector-tools tr[data-tool]").evaluateAll((rows) => rows.map((r) => [r.dataset.tool, r.querySelector("select").value]));
  assert.deepEqual(perms, [["search", "ask"], ["read_issue", "ask"], ["create_issue", "ask"]]);
  assert.equal(await tab.evaluate(() => document.activeElement.closest("[data-group]")?.dataset.group), "read");
  assert.deepEqual(problems, []);
  await context.close();
});

test("Supermemory's sign-in ends connected, and a cloud sign-in shows its code", async () => {
  const { tab, context, problems } = await page({
    connect_supermemory: "hold",
    coding_status: {
      tools: [{ id: "claude", name: "Claude Code", found: true, version: "2.1.0", signed_in: false, plan: null, install: null, sign_in: "Run claude, then /login." }],
      folders: [{ name: "atlas", path: "/home/ann/atlas" }],
      cloud: [{ id: "copilot", name: "GitHub Copilot", needs: "A Copilot plan.", how: "", connected: false, account: null, plan: null, repos: [], setup: null }],
    },
    coding_cloud_connect_start: { state: "code", user_code: "WDJB-MJHT", verification_uri: "https://github.com/login/device", account: null, command: null, text: null },
    coding_remove_folder: { tools: [], folders: [], cloud: [] },
  });
  await emit(tab, "navigate", "settings:connections");
  const sm = tab.locator(".setting-supermemory");
  await sm.getByRole("button", { name: "Connect Supermemory" }).click();
  await sm.locator(".setting-status", { hasText: "Finish signing in in your browser…" }).waitFor();
  await tab.evaluate(() => {
    window.__replies.supermemory_status = { ...window.__replies.supermemory_status, connected: true, email: "ann@example.com", documents: 2 };
  });
  await release(tab, "connect_supermemory", "ann@example.com");
  await sm.locator(".connected-as", { hasText: "Connected as ann@example.com." }).waitFor();
  await sm.locator(".setting-status", { hasText: "Connected as ann@example.com." }).waitFor();
  assert.equal(await sm.getByLabel("Keep a copy of the memory in Supermemory").isChecked(), false);

  const coding = tab.locator(".setting-coding");
  assert.match(await coding.locator(".coding-tools").textContent(), /Claude Code 2\.1\.0: not signed in\. Run claude, then \/login\./);
  await coding.getByRole("button", { name: "Connect GitHub Copilot" }).click();
  await coding.locator(".cloud-code", { hasText: "WDJB-MJHT" }).waitFor();
  await coding.getByRole("button", { name: "Remove atlas" }).click();
  await coding.locator(".empty", { hasText: "No project folders yet." }).waitFor();
  assert.deepEqual((await calls(tab)).find((c) => c.cmd === "coding_remove_folder").args, { path: "/home/ann/atlas" });
  assert.deepEqual(problems, []);
  await context.close();
});

test("a device code stays on the page, with its address as a link, while the sign-in waits", async () => {
  const { tab, context, problems } = await page({
    coding_status: {
      tools: [],
      folders: [],
      cloud: [{ id: "copilot", name: "GitHub Copilot", needs: "", how: "", connected: false, account: null, plan: null, repos: [], setup: null }],
    },
    coding_cloud_connect_start: { state: "code", user_code: "WDJB-MJHT", verification_uri: "https://github.com/login/device", account: null, command: null, text: "Open GitHub, enter this code and allow Quillet." },
    coding_cloud_connect_poll: { state: "waiting", user_code: null, verification_uri: null, account: null, command: null, text: null },
    coding_open_url: null,
  });
  await tab.clock.install();
  await emit(tab, "navigate", "settings:connections");
  const coding = tab.locator(".setting-coding");
  await coding.getByRole("button", { name: "Connect GitHub Copilot" }).click();
  await coding.locator(".cloud-code", { hasText: "WDJB-MJHT" }).waitFor();
  // Four polls answer "waiting" with nothing else: the code is still there.
  await tab.clock.runFor(20_000);
  await coding.locator(".cloud-step", { hasText: "Waiting for the sign-in to finish." }).waitFor();
  assert.ok((await calls(tab)).filter((c) => c.cmd === "coding_cloud_connect_poll").length >= 3);
  assert.equal(await coding.locator(".cloud-code").textContent(), "WDJB-MJHT");
  const link = coding.getByRole("link", { name: "https://github.com/login/device" });
  assert.equal(await link.getAttribute("href"), "https://github.com/login/device");
  await link.click();
  assert.deepEqual((await calls(tab)).find((c) => c.cmd === "coding_open_url").args, { url: "https://github.com/login/device" });
  // It ends: the code goes.
  await tab.evaluate(() => {
    window.__replies.coding_cloud_connect_poll = { state: "expired", user_code: null, verification_uri: null, account: null, command: null, text: null };
  });
  await tab.clock.runFor(6_000);
  await coding.locator(".cloud-step .error", { hasText: "The sign-in ran out of time. Start it again." }).waitFor();
  assert.equal(await coding.locator(".cloud-code").count(), 0);
  assert.deepEqual(problems, []);
  await context.close();
});

test("Pause Nimbo and Look away now work again and again", async () => {
  const { tab, context, problems } = await page({ pause_observation: null, blind_now: null });
  await emit(tab, "navigate", "settings:sent");
  const pause = tab.getByRole("button", { name: "Pause Nimbo" });
  const away = tab.getByRole("button", { name: "Look away now" });
  for (let i = 0; i < 2; ++i) {
    await pause.click();
    await away.click();
  }
  const sent = (await calls(tab)).map((c) => c.cmd);
  assert.equal(sent.filter((c) => c === "pause_observation").length, 2);
  assert.equal(sent.filter((c) => c === "blind_now").length, 2);
  assert.equal(await pause.isDisabled(), false);
  assert.equal(await away.isDisabled(), false);
  assert.deepEqual(problems, []);
  await context.close();
});

test("a local coding tool that is missing or signed out is saved with what it still needs", async () => {
  const tool = (id, name, found, signed_in) => ({ id, name, found, version: null, signed_in, plan: null, install: null, sign_in: null });
  const { tab, context, problems } = await page({
    coding_status: { tools: [tool("claude", "Claude Code", false, null), tool("codex", "Codex", true, false)], folders: [], cloud: [] },
    coding_setup_get: { done: false, where: "", tool: null, cloud: null, repos: [] },
  }, () => {
    window.__replies.coding_setup_save = (a) => ({ ...a.setup, where: a.setup.where === "cloud" ? "cloud" : "mac" });
  });
  await emit(tab, "navigate", "settings:coding");
  const coding = tab.locator("#settings-coding");
  for (const [id, says] of [
    ["claude", "Saved, but Claude Code isn't installed on this computer yet: install it, then coding jobs can start."],
    ["codex", "Saved, but Codex isn't signed in yet: sign in to it, then coding jobs can start."],
  ]) {
    await coding.getByLabel("With").selectOption(id);
    await coding.getByRole("button", { name: "Save" }).click();
    await coding.locator(".setting-status", { hasText: says }).waitFor();
  }
  assert.deepEqual(problems, []);
  await context.close();
});

// A guard that keeps the Parts' rules: looking away does nothing while
// paused or off; a change emits "guard-state" with its reason and a new
// look-away is listed first.
function scriptedGuard() {
  const g = (window.__guard = window.__guard || { state: "active", events: [] });
  const change = (state, reason) => {
    if (g.state === state) return;
    g.state = state;
    window.__quilletEvent("guard-state", { state, reason });
  };
  window.__replies.get_guard_state = () => g.state;
  window.__replies.get_observation_state = true;
  window.__replies.list_blind_events = () => g.events;
  window.__replies.pause_observation = () => (g.state !== "off" && change("paused", null), null);
  window.__replies.resume_observation = () => (g.state !== "off" && change("active", null), null);
  window.__replies.blind_now = () => {
    if (g.state === "off" || g.state === "paused") return null;
    if (g.state !== "blinded") g.events.unshift({ trigger_type: "manual", detail: "user-triggered", created_at: Date.now() });
    change("blinded", "manual: user-triggered");
    return null;
  };
}

test("the guard's lines say what it does and why, from the first showing", async () => {
  const asked = "Nimbo is looking away, as you asked: it reads again once a window that isn't private has been in front for a moment.";
  const { tab, context, problems } = await page({}, scriptedGuard);
  await emit(tab, "navigate", "settings:sent");
  const capture = tab.locator("#settings-privacy .guard-state");
  const privacy = tab.locator("#settings-sent .setting-pause .setting-status");
  // Both lines have their words on the first showing, before any event.
  await tab.locator("#settings-privacy .guard-state", { hasText: "Nimbo is watching." }).waitFor();
  assert.equal(await privacy.textContent(), "Nimbo is watching.");
  assert.equal(await tab.locator("#settings-privacy .looked-away").textContent(), "When Nimbo looked awayNimbo has not looked away yet.Resume");

  await tab.getByRole("button", { name: "Look away now" }).click();
  await tab.locator("#settings-sent .setting-pause .setting-status", { hasText: asked }).waitFor();
  assert.equal(await capture.textContent(), asked);

  // Paused, looking away does nothing; the line says so.
  await tab.getByRole("button", { name: "Pause Nimbo" }).click();
  await tab.locator("#settings-privacy .guard-state", { hasText: "Nimbo is paused: it reads nothing until you resume it." }).waitFor();
  await tab.getByRole("button", { name: "Look away now" }).click();
  await tab.locator("#settings-sent .setting-pause .setting-status", { hasText: "Nimbo is paused, so it is reading nothing already." }).waitFor();
  assert.equal(await tab.evaluate(() => window.__guard.events.length), 1);
  await tab.locator("#settings-sent .setting-pause").screenshot({ path: path.join(screens, "settings-privacy-paused.png") });
  assert.deepEqual(problems, []);
  await context.close();

  // Shown afresh while looking away from a private app: why, at once; the
  // list names the app and words the look-away asked for without its label.
  const again = await page({}, () => {
    window.__guard = { state: "blinded", events: [
      { trigger_type: "protected_app", detail: "KeePassXC", created_at: Date.now() - 60000 },
      { trigger_type: "manual", detail: "user-triggered", created_at: Date.now() - 120000 },
      { trigger_type: "new_kind", detail: "x", created_at: Date.now() - 180000 },
    ] };
  });
  await again.tab.evaluate(scriptedGuard);
  await emit(again.tab, "navigate", "settings:privacy");
  const said = "Nimbo is looking away: KeePassXC is private, so nothing is read there.";
  await again.tab.locator("#settings-privacy .guard-state", { hasText: said }).waitFor();
  assert.equal(await again.tab.locator("#settings-sent .setting-pause .setting-status").textContent(), said);
  const rows = (await again.tab.locator("#settings-privacy .looked-away-list li").allTextContents()).map((t) => t.split(" · ")[0]);
  assert.deepEqual(rows, ["A protected app was in front: KeePassXC", "You asked it to look away", "New kind: x"]);
  assert.equal((await again.tab.locator("#view-settings").textContent()).includes("user-triggered"), false);
  await again.tab.locator("#settings-privacy .guard-state").screenshot({ path: path.join(screens, "settings-capture-looking-away.png") });
  await again.tab.locator("#settings-privacy .looked-away").screenshot({ path: path.join(screens, "settings-capture-looked-away.png") });
  assert.deepEqual(again.problems, []);
  await again.context.close();
});

test("after its sign-in Settings comes back to the Supermemory part", async () => {
  const { tab, context, problems } = await page({});
  await emit(tab, "navigate", "today");
  await emit(tab, "navigate", "settings:supermemory");
  await tab.waitForFunction(() => document.activeElement && document.activeElement.closest("#settings-supermemory") !== null);
  assert.equal(await tab.evaluate(() => document.activeElement.textContent), "Supermemory");
  assert.deepEqual(problems, []);
  await context.close();
});

test("the steps a job's readiness check opens choose the repositories a cloud job may work on", async () => {
  const copilot = { id: "copilot", name: "GitHub Copilot", needs: "", how: "", connected: true, account: "octo", plan: null, repos: [], setup: null };
  const cursor = { ...copilot, id: "cursor", name: "Cursor", account: "me@example.com" };
  const { tab, context, problems } = await page({
    coding_status: { tools: [{ id: "claude", name: "Claude Code", found: true, version: null, signed_in: true, plan: null, install: null, sign_in: null }], folders: [], cloud: [copilot, cursor] },
    coding_setup_get: { done: true, where: "cloud", tool: null, cloud: "copilot", repos: ["octo/old"] },
  }, () => {
    window.__replies.coding_cloud_repos = (a) => (a.service === "copilot" ? ["octo/app", "<b>octo</b>/site"] : Promise.reject(new Error("Paste a Cursor key first.")));
    window.__replies.coding_setup_save = (a) => ({ ...a.setup, where: a.setup.where === "cloud" ? "cloud" : "mac" });
  });
  await emit(tab, "navigate", "today");
  await emit(tab, "coding-setup-needed", { why: "An agent wants to start a coding job. No repository is chosen for cloud coding yet." });
  const coding = tab.locator("#settings-coding");
  await coding.locator(".setting-why", { hasText: "No repository is chosen for cloud coding yet." }).waitFor();
  assert.equal(await tab.locator("#view-settings").isHidden(), false);
  await tab.waitForFunction(() => document.activeElement && document.activeElement.textContent === "Coding agents");
  // The service's own list, with the saved choice that it no longer holds.
  const picker = coding.getByRole("group", { name: "Repositories the cloud service may work on" });
  await picker.getByLabel("octo/app").waitFor();
  assert.deepEqual(await picker.locator("label").allTextContents(), ["octo/app", "<b>octo</b>/site", "octo/old"]);
  assert.equal(await picker.getByLabel("octo/old").isChecked(), true);
  await picker.getByLabel("octo/old").uncheck();
  await picker.getByLabel("octo/app").check();
  await coding.getByRole("button", { name: "Save" }).click();
  await coding.locator(".setting-status", { hasText: "Saved: coding agents work in the cloud on octo/app." }).waitFor();
  assert.equal(await coding.locator(".setting-why").isHidden(), true);
  await coding.screenshot({ path: path.join(screens, "settings-coding-cloud.png") });
  assert.deepEqual((await calls(tab)).find((c) => c.cmd === "coding_setup_save").args.setup, { done: true, where: "cloud", tool: null, cloud: "copilot", repos: ["octo/app"] });
  // Another service reads its own list; a refusal is its sentence.
  await coding.getByLabel("With").selectOption("cursor");
  await picker.locator(".error", { hasText: "Paste a Cursor key first." }).waitFor();
  // A service's row opens the same choice for it.
  await coding.getByRole("button", { name: "Choose repositories for GitHub Copilot" }).click();
  assert.equal(await coding.getByLabel("With").inputValue(), "copilot");
  assert.equal(await picker.getByLabel("octo/app").isChecked(), true);
  // On this computer there is nothing to pick, and the cloud choice is kept.
  await coding.getByLabel("Where coding agents work").selectOption("mac");
  assert.equal(await picker.isHidden(), true);
  await coding.getByRole("button", { name: "Save" }).click();
  await coding.locator(".setting-status", { hasText: "Saved: coding agents work on this computer." }).waitFor();
  assert.deepEqual((await calls(tab)).filter((c) => c.cmd === "coding_setup_save")[1].args.setup, { done: true, where: "mac", tool: "claude", cloud: "copilot", repos: ["octo/app"] });
  assert.deepEqual(problems, []);
  await context.close();
});

test("one service's sign-in ending leaves another's half-filled step as it was", async () => {
  const service = (id, name) => ({ id, name, needs: "", how: "", connected: false, account: null, plan: null, repos: [], setup: null });
  const { tab, context, problems } = await page({
    coding_status: { tools: [], folders: [], cloud: [service("copilot", "GitHub Copilot"), service("cursor", "Cursor")] },
    coding_cloud_connect_poll: { state: "connected", user_code: null, verification_uri: null, account: "octo", command: null, text: null },
  }, () => {
    window.__replies.coding_cloud_connect_start = (a) =>
      a.service === "copilot"
        ? { state: "code", user_code: "WDJB-MJHT", verification_uri: "https://github.com/login/device", account: null, command: null, text: null }
        : { state: "paste", user_code: null, verification_uri: null, account: null, command: null, text: "Paste your Cursor key." };
  });
  await tab.clock.install();
  await emit(tab, "navigate", "settings:connections");
  const coding = tab.locator(".setting-coding");
  await coding.getByRole("button", { name: "Connect GitHub Copilot" }).click();
  await coding.getByRole("button", { name: "Connect Cursor" }).click();
  await coding.locator('[data-service="cursor"]').getByLabel("Key").fill("cur_half");
  await tab.evaluate(() => {
    window.__replies.coding_status = { ...window.__replies.coding_status, cloud: window.__replies.coding_status.cloud.map((c) => (c.id === "copilot" ? { ...c, connected: true, account: "octo" } : c)) };
  });
  await coding.locator('[data-service="copilot"]').getByRole("button", { name: "Check again" }).click();
  await coding.locator('[data-service="copilot"] .cloud-name', { hasText: "GitHub Copilot: connected as octo." }).waitFor();
  assert.equal(await coding.locator('[data-service="cursor"]').getByLabel("Key").inputValue(), "cur_half");
  assert.deepEqual(problems, []);
  await context.close();
});

test("Google's part is drawn from its status after each step, a revoked access asks to connect again, and forgetting asks first", async () => {
  const now = Date.now();
  const off = { available: true, connected: false, email: "", apps: {}, counts: { gmail: 0, calendar: 0, contacts: 0, drive: 0 }, last_sync: null, syncing: false, trouble: null };
  const on = {
    ...off,
    connected: true,
    email: "ann@example.com",
    apps: {
      gmail: { granted: true, ok: "2 new email(s) taken", error: null, at: now - 60000 },
      calendar: { granted: true, ok: null, error: "Google said the calendar is not there.", at: now - 60000 },
      contacts: { granted: true, ok: "3 contact(s)", error: null, at: now - 60000 },
      drive: { granted: false, ok: null, error: "not allowed on Google's screen", at: null },
    },
    counts: { gmail: 12, calendar: 0, contacts: 1, drive: 0 },
    last_sync: now - 60000,
    syncing: true,
  };
  const refused = "Google said 400 Bad Request: Token has been expired or revoked.";
  const trouble = "Google access was removed or expired. Connect again in Settings › Connections.";
  const revoked = {
    ...on,
    syncing: false,
    trouble,
    apps: Object.fromEntries(Object.entries(on.apps).map(([k, a]) => [k, a.granted ? { ...a, ok: null, error: refused } : a])),
  };
  const { tab, context, problems } = await page({
    google_status: off,
    connect_google: "hold",
    disconnect_google: null,
    sync_google_now: ["gmail: 0 new email(s) taken, 0 left out (promotions, social, empty); newest here none", "calendar: Google said the calendar is not there."],
  });
  await emit(tab, "navigate", "settings:connections");
  const g = tab.locator("#settings-google");
  await g.getByRole("button", { name: "Connect Google" }).click();
  await g.locator(".setting-status", { hasText: "Finish signing in in your browser…" }).waitFor();
  await tab.evaluate((v) => (window.__replies.google_status = v), on);
  await release(tab, "connect_google", "ann@example.com");
  await g.locator(".setting-status", { hasText: "Connected as ann@example.com. Nimbo is reading your Google apps now." }).waitFor();
  assert.equal(await g.locator(".connected-as").textContent(), "Connected as ann@example.com.");
  const shown = await g.textContent();
  for (const words of [
    "Gmail: 12 emails here, read ",
    "Google Calendar: 0 events here; the last read stopped: Google said the calendar is not there.",
    "Contacts: 1 contact here",
    "Drive: not allowed when you signed in to Google.",
    "; syncing now.",
  ])
    assert.ok(shown.includes(words), words + " in " + shown);
  await g.screenshot({ path: path.join(screens, "settings-google-connected.png") });
  // The pass's answer says what was read and what was not, not its log lines.
  await g.getByRole("button", { name: "Sync Google now" }).click();
  await g.locator(".setting-status", { hasText: "Read Gmail and Contacts: 12 emails and 1 contact here now. Google Calendar couldn't be read; the reason is beside it." }).waitFor();
  assert.doesNotMatch(await g.textContent(), /new email\(s\) taken|newest here/);

  // Google refused the sign-in meanwhile: a pass that ended elsewhere draws
  // the part again with the trouble, the last status kept, and a way back.
  await tab.evaluate((v) => (window.__replies.google_status = v), revoked);
  await emit(tab, "google-synced");
  await g.locator(".google-trouble").waitFor();
  assert.equal(await g.locator(".google-trouble").textContent(), trouble);
  assert.equal(await g.locator(".connected-as").textContent(), "Last connected as ann@example.com.");
  assert.match(await g.locator(".setting-status").last().textContent(), /^Read Gmail and Contacts/);
  assert.deepEqual(await g.locator(".google-apps li").allTextContents(), [
    "Gmail: 12 emails here; not read since Google access ended.",
    "Google Calendar: 0 events here; not read since Google access ended.",
    "Contacts: 1 contact here; not read since Google access ended.",
    "Drive: not allowed when you signed in to Google.",
  ]);
  assert.doesNotMatch(await g.textContent(), /400 Bad Request/);
  await tab.evaluate((lines) => (window.__replies.sync_google_now = lines), ["gmail: " + refused, "calendar: " + refused, "contacts: " + refused]);
  await g.getByRole("button", { name: "Sync Google now" }).click();
  await g.locator(".setting-status", { hasText: "Nothing was read: Google access ended." }).waitFor();
  // The access that ended is said once on the part, above the apps.
  assert.equal((await g.textContent()).split(trouble).length - 1, 1);
  await g.screenshot({ path: path.join(screens, "settings-google-revoked.png") });
  await g.getByRole("button", { name: "Connect again" }).click();
  await g.locator(".setting-status", { hasText: "Finish signing in in your browser…" }).waitFor();
  await tab.evaluate((v) => (window.__replies.google_status = { ...v, syncing: false }), on);
  await release(tab, "connect_google", "ann@example.com");
  await g.locator(".setting-status", { hasText: "Connected as ann@example.com. Nimbo is reading your Google apps now." }).waitFor();
  assert.equal(await g.locator(".google-trouble").count(), 0);
  assert.equal(await g.getByRole("button", { name: "Connect again" }).count(), 0);

  // Forgetting asks first, with the focus on keeping; Escape and "Keep it"
  // both keep and send nothing.
  const forget = g.getByRole("button", { name: "Disconnect and forget my Google data" });
  const ask = g.getByRole("group", { name: "Forget my Google data" });
  await forget.click();
  assert.equal(await ask.getByRole("button", { name: "Keep my Google data" }).evaluate((b) => b === document.activeElement), true);
  await tab.keyboard.press("Escape");
  assert.equal(await ask.isHidden(), true);
  assert.equal(await forget.evaluate((b) => b === document.activeElement), true);
  await forget.press("Enter");
  await tab.keyboard.press("Enter");
  assert.equal(await ask.isHidden(), true);
  assert.equal((await calls(tab)).filter((c) => c.cmd === "disconnect_google").length, 0);
  await forget.click();
  await tab.evaluate((v) => (window.__replies.google_status = v), off);
  await ask.getByRole("button", { name: "Disconnect and forget" }).click();
  await g.locator(".setting-status", { hasText: "Disconnected. The mail, events, contacts and documents read from Google are gone from this computer." }).waitFor();
  assert.deepEqual((await calls(tab)).find((c) => c.cmd === "disconnect_google").args, { forget: true });
  await g.getByRole("button", { name: "Connect Google" }).waitFor();
  assert.equal(await g.locator(".connected-as").count(), 0);
  assert.deepEqual(problems, []);
  await context.close();
});

test("the egress log opens a body by keyboard, as text", async () => {
  const now = Date.now();
  const { tab, context, problems } = await page({
    list_egress: [
      { id: 7, at: now - 60000, purpose: "ask", label: "A question to the model", destination: "api.openai.com", kind: "text", chars: 1234, seconds: 0 },
      { id: 6, at: now - 120000, purpose: "embed", label: "Text to index", destination: "api.openai.com", kind: "text", chars: 80, seconds: 0 },
    ],
    egress_today: { requests: 2, chars: 1314, seconds: 0 },
  }, () => {
    window.__replies.egress_body = (a) => (a.id === 7 ? '{"q":"<script>window.__pwned=1</script>"}' : null);
  });
  await emit(tab, "navigate", "settings:sent");
  const log = tab.locator(".setting-egress");
  await log.locator(".egress-row").first().waitFor();
  assert.equal(await log.locator(".egress-today").textContent(), "Today: 2 requests, 1,314 characters sent.");
  assert.deepEqual(await log.locator(".egress-label").allTextContents(), ["A question to the model", "Text to index"]);
  const open = log.getByRole("button", { name: "Show what was sent: A question to the model" });
  await open.focus();
  await tab.keyboard.press("Enter");
  await log.locator(".egress-body").waitFor();
  assert.equal(await log.locator(".egress-body").textContent(), '{"q":"<script>window.__pwned=1</script>"}');
  assert.equal(await open.getAttribute("aria-expanded"), "true");
  await log.getByRole("button", { name: "Show what was sent: Text to index" }).click();
  await log.locator(".egress-body-row .empty", { hasText: "What was sent is no longer kept." }).waitFor();
  assert.equal(await tab.evaluate(() => window.__pwned === 1), false);
  assert.deepEqual(problems, []);
  await context.close();
});

test("a forget that did not happen is not reported done, and a refused setting says its sentence", async () => {
  const { tab, context, problems } = await page({
    get_people_for_review: [{ person_id: "p-1", display_name: "Dana Reyes" }],
    forget_person: null,
    get_cloud_transcription: false,
  }, () => {
    window.__replies.set_cloud_transcription = () => Promise.reject(new Error("Add an OpenAI key in Settings first."));
  });
  await emit(tab, "navigate", "settings:sent");
  const box = tab.locator(".setting-forget");
  await box.getByRole("button", { name: "Forget…" }).click();
  await box.getByRole("button", { name: "Forget Dana Reyes for good" }).click();
  await box.locator(".setting-status.error", { hasText: "Nimbo could not forget Dana Reyes." }).waitFor();
  const cloud = tab.getByLabel("Transcribe calls in the cloud");
  await cloud.click();
  await tab.locator("#settings-helper .setting-status.error", { hasText: "Add an OpenAI key in Settings first." }).waitFor();
  assert.equal(await cloud.isChecked(), false);
  assert.deepEqual(problems, []);
  await context.close();
});

test("what the back end switches off is hidden, and comes back when switched on", async () => {
  const { tab, context, problems } = await page({
    // "line" acts on the relay, not on the windows: the phone part stays.
    get_features: { settings_connections: true, screen_meetings: false, screen_studio: false, line: false },
    get_model_usage: { today_cloud: { calls: 1 }, today_local: { calls: 0 }, month_cloud: { calls: 1 }, month_local: { calls: 0 } },
  });
  await emit(tab, "navigate", "settings");
  await tab.locator("#settings-connections .setting-phone").waitFor();
  await tab.locator("#settings-usage").waitFor();
  assert.equal(await tab.locator('.rail [data-view="meetings"]').isVisible(), false);
  assert.equal(await tab.locator('.rail [href="studio.html"]').isVisible(), false);
  // Its shortcut leads nowhere hidden either.
  await tab.keyboard.press("Control+4");
  assert.equal(await tab.evaluate(() => document.body.dataset.view), "today");
  await emit(tab, "features-changed", { screen_meetings: true, settings_usage: false, settings_connections: false, line: false });
  await tab.locator('.rail [data-view="meetings"]').waitFor();
  await tab.locator('.rail [href="studio.html"]').waitFor();
  await emit(tab, "navigate", "settings");
  await tab.locator("#settings-privacy").waitFor();
  for (const hidden of ["#settings-usage", '#settings-nav [data-section="usage"]', "#settings-connections", '#settings-nav [data-section="connections"]'])
    assert.equal(await tab.locator(hidden).isVisible(), false, hidden);
  assert.deepEqual(problems, []);
  await context.close();
});

test("a page that is one switched screen goes back to the main window while its switch is off", async () => {
  for (const [name, feature] of [["studio.html", "screen_studio"], ["notes.html", "screen_notepad"], ["learned.html", "screen_memory"]]) {
    // Off on opening: it leaves at once.
    let { tab, context, problems } = await page({ get_features: { [feature]: false } });
    await tab.goto("http://pages.test/" + name);
    await tab.waitForURL((url) => url.pathname === "/index.html");
    assert.equal(await tab.locator(`.rail [href="${name}"]`).isVisible(), false, name);
    assert.deepEqual(problems, [], name);
    await context.close();
    // On on opening, switched off later: it stays, then leaves.
    ({ tab, context, problems } = await page({ get_features: { [feature]: true } }));
    await tab.goto("http://pages.test/" + name);
    await tab.evaluate(() => quillet.ready);
    await tab.waitForFunction(() => window.__calls.some((c) => c.cmd === "get_features"));
    assert.ok(new URL(tab.url()).pathname.endsWith("/" + name), name);
    await emit(tab, "features-changed", { [feature]: false });
    await tab.waitForURL((url) => url.pathname === "/index.html");
    assert.deepEqual(problems, [], name);
    await context.close();
  }
});

test("the added settings show what their getters answer and keep what the setters kept", async () => {
  const { tab, context, problems } = await page({
    get_briefing_schedule: { enabled: false, hour: 8 },
    helper_state: { on: false, quiet: false, mode: "subtle" },
    own_keys_status: { available: true, openai: null, deepgram: null, model: "gpt-x", refused: null, prefer_relay: true },
    get_notch_mode: "floating",
  }, () => {
    // The core's rules: hours 5 to 12, the mode a known one.
    window.__replies.set_briefing_schedule = (a) => ({ enabled: a.enabled, hour: Math.min(12, Math.max(5, a.hour)) });
    window.__replies.set_meeting_helper_mode = () => Promise.reject(new Error("The setting could not be saved."));
    window.__replies.set_own_model = (a) => ({ ...window.__replies.own_keys_status, model: a.model.trim() });
  });
  await emit(tab, "navigate", "settings");
  await tab.locator("#settings-reminders .setting-briefing").waitFor();
  assert.equal(await tab.getByLabel("The notch at the top of the screen").inputValue(), "floating");
  assert.equal(await tab.getByLabel("Go through Quillet's relay even with my own keys").isChecked(), true);
  assert.equal(await tab.getByLabel("Model to use with your own key").inputValue(), "gpt-x");
  const model = tab.getByLabel("Model to use with your own key");
  await model.fill("  gpt-y ");
  await model.press("Enter");
  await tab.waitForFunction(() => document.querySelector('[data-setting="own_model"]').value === "gpt-y");
  // Switching the brief on sends the hour shown; the hour kept is shown.
  await tab.getByLabel("Give me a brief each morning").check();
  await tab.waitForFunction(() => window.__calls.some((c) => c.cmd === "set_briefing_schedule"));
  assert.deepEqual((await calls(tab)).find((c) => c.cmd === "set_briefing_schedule").args, { enabled: true, hour: 8 });
  const mode = tab.getByLabel("How much the helper says");
  assert.equal(await mode.inputValue(), "subtle");
  await mode.selectOption("quiet");
  await tab.locator("#settings-helper .setting-status.error", { hasText: "The setting could not be saved." }).waitFor();
  assert.equal(await mode.inputValue(), "subtle");
  assert.deepEqual(problems, []);
  await context.close();
});

test("each field says what was kept: an emptied or cut name, an empty key, a long instruction, a profile written again", async () => {
  const { tab, context, problems } = await page({
    get_user_name: "Ann",
    own_keys_status: { openai: null, deepgram: null },
    list_instructions: [],
    get_profile: { text: "Ann plans launches.", generated_at: Date.now() - 86400000 },
  }, () => {
    // As the core keeps it: trimmed, 40 characters, the account's first name
    // when empty (none for an account without a full name, as root's).
    window.__replies.set_user_name = (a) => a.name.trim().slice(0, 40) || window.__account;
    window.__replies.refresh_profile = () => (window.__profiles = (window.__profiles || 0) + 1) === 1
      ? { text: "Ann plans launches and writes release notes.", generated_at: Date.now() }
      : { text: "Ann plans launches and writes release notes.", generated_at: Date.now() };
  });
  await emit(tab, "navigate", "settings:general");
  const general = tab.locator("#settings-general");
  const name = general.getByLabel("Your name");
  const cases = [
    ["", "No name is saved, so Nimbo calls you Ada, the first name on this computer's account.", "Ada", "Ada"],
    ["", "No name is saved.", "", ""],
    ["x".repeat(10000), "Saved, cut to its first 40 characters: " + "x".repeat(40) + ".", "x".repeat(40)],
    ["  Ann  ", "Saved.", "Ann"],
  ];
  for (const [typed, says, kept, account] of cases) {
    await tab.evaluate((a) => (window.__account = a), account ?? "");
    await general.locator(".setting-status").first().evaluate((p) => (p.textContent = ""));
    await name.fill(typed);
    await name.press("Enter");
    await general.locator(".setting-status", { hasText: says }).waitFor();
    assert.equal(await name.inputValue(), kept);
  }
  // The profile, written again on request; a second time it has nothing new.
  // Its name is its label, so asking for what it says finds it.
  const again = general.getByRole("button", { name: "Write it again now", exact: true });
  assert.equal(await again.getAttribute("aria-label"), null);
  await again.click();
  await general.locator(".setting-status", { hasText: "Written again." }).waitFor();
  assert.equal(await general.locator(".profile-text").textContent(), "Ann plans launches and writes release notes.");
  await again.click();
  await general.locator(".setting-status", { hasText: "It is up to date: nothing new to add." }).waitFor();
  await tab.evaluate(() => (window.__replies.refresh_profile = () => Promise.reject(new Error("not signed in, so profile cannot run -- sign in under Settings"))));
  await again.click();
  await general.locator(".setting-status.error", { hasText: "not signed in, so profile cannot run" }).waitFor();
  assert.equal(await general.locator(".profile-text").textContent(), "Ann plans launches and writes release notes.");
  // An empty key and an empty or too long instruction send nothing and say why.
  await emit(tab, "navigate", "settings:keys");
  const keys = tab.locator("#settings-keys .setting-key").first();
  await keys.getByRole("button", { name: "Save key" }).click();
  await keys.locator(".setting-status.error", { hasText: "Paste the key first." }).waitFor();
  const about = tab.locator('.instruction-group[data-kind="about_me"]');
  await about.getByRole("button", { name: "Add" }).click();
  await about.locator(".setting-status.error", { hasText: "Type what Nimbo should keep in mind first." }).waitFor();
  await about.getByLabel("Something Nimbo should know about you").fill("y".repeat(10000));
  await about.getByRole("button", { name: "Add" }).click();
  await about.locator(".setting-status.error", { hasText: "Keep it to 500 characters; this one has 10,000." }).waitFor();
  assert.equal((await about.getByLabel("Something Nimbo should know about you").inputValue()).length, 10000);
  const sent = (await calls(tab)).map((c) => c.cmd);
  assert.ok(!sent.includes("add_instruction") && !sent.some((c) => c.startsWith("set_own_")), sent.join(" "));
  assert.deepEqual(problems, []);
  await context.close();
});

const card = { id: "0a1b-2c", brand: "visa", last4: "4242", cap_purchase: 500000, cap_month: 2000000, currency: "INR", added_at: "2025-03-01" };
const linked = (cards) => ({ signed_in: true, state: "linked", phone_masked: "+91 •••• 4321", number: "+1 555 0100", messages: 2,
                             cloud_on: false, logins: [], cards });

const phoneReplies = {
  line_status: linked([card]),
  line_current_task: { title: "Book a table", state: "working", site: "dine.example", step: 1, steps: ["open", "pick", "pay"] },
  line_tasks: [
    { id: "t1", state: "done", title: "Order flowers", site: "flowers.example", step: 2, steps: [], started_at: "2025-03-01T09:00:00Z",
      ended_at: "2025-03-01T09:05:00Z", outcome: XSS, pages: 4,
      receipt: { amount_minor: 149900, currency: "INR", at: "2025-03-01T09:04:00Z", merchant: "Petals", summary: "Roses", order_id: null } },
  ],
  line_thread: [{ id: "m1", dir: "in", text: XSS, at: "2025-03-01T09:00:00Z" }, { id: "m2", dir: "out", text: "On it.", at: "2025-03-01T09:00:05Z" }],
  line_stop_task: linked([card]),
};

test("linking a phone: the code is shown without the waiting line, and once linked the part says so", async () => {
  const { tab, context, problems } = await page({
    ...phoneReplies,
    line_status: { signed_in: true, state: "none" },
    line_link: { signed_in: true, state: "pending", code: "QX-4821", number: "+1 555 0100" },
  });
  await emit(tab, "navigate", "settings:connections");
  const phone = tab.locator("#settings-connections .setting-phone");
  await phone.getByRole("button", { name: "Link my phone" }).press("Enter");
  await phone.locator(".phone-code", { hasText: "QX-4821" }).waitFor();
  assert.equal(await phone.locator(".setting-status").textContent(), "");
  // The user texts the code: the relay says the line changed.
  await tab.evaluate(() => (window.__replies.line_status = { signed_in: true, state: "linked", phone_masked: "+91 •••• 4321", number: "+1 555 0100",
                                                            messages: 0, cloud_on: false, logins: [], cards: [] }));
  await emit(tab, "line-status-changed", null);
  await phone.locator(".connected-as", { hasText: "Linked to +91 •••• 4321" }).waitFor();
  assert.equal(await phone.locator(".phone-code").count(), 0);
  assert.ok(!(await phone.textContent()).includes("Linking…"), await phone.textContent());
  assert.deepEqual(problems, []);
  await context.close();
});

test("a linked phone shows what runs, its tasks and messages, and its cards are added and removed", async () => {
  const { tab, context, problems } = await page(phoneReplies);
  // The status builder does not travel as a value: rebuild it in the page.
  await tab.evaluate(() => {
    const base = (cards) => ({ signed_in: true, state: "linked", phone_masked: "+91 •••• 4321", number: "+1 555 0100", messages: 2, cloud_on: false, logins: [], cards });
    const c = { id: "0a1b-2c", brand: "visa", last4: "4242", cap_purchase: 500000, cap_month: 2000000, currency: "INR", added_at: "2025-03-01" };
    window.__replies.line_add_card = (a) =>
      a.number.replace(/\D/g, "").length < 13 ? Promise.reject(new Error("That card number does not check out; look for a typo."))
        : base([c, { ...c, id: "ff-01", brand: "rupay", last4: "1117", cap_purchase: 100000, cap_month: 100000 }]);
    window.__replies.line_remove_card = () => base([]);
  });
  await emit(tab, "navigate", "settings:connections");
  const phone = tab.locator("#settings-connections .setting-phone");
  await phone.locator(".line-thread li").nth(1).waitFor();
  await phone.locator(".line-tasks li").first().waitFor();

  assert.equal(await phone.locator(".line-task").textContent(), "Book a table · working · dine.example · step 2 of 3");
  assert.equal(await phone.locator(".line-tasks .loop-meta").textContent(),
               "done · flowers.example · 2025-03-01T09:00:00Z · " + XSS);
  assert.equal(await phone.locator(".line-tasks .loop-work").textContent(), "Paid ₹1,499.00 at Petals · Roses");
  assert.deepEqual(await phone.locator(".line-thread .line-text").allTextContents(), [XSS, "On it."]);
  assert.match(await phone.locator(".line-cards").textContent(), /Visa ending 4242 · up to ₹5,000\.00 a purchase, ₹20,000\.00 a month/);

  // The events: what runs is redrawn from the payload, the thread read again.
  await emit(tab, "line-task-changed", null);
  await phone.locator(".line-task", { hasText: "Nothing is running from your phone." }).waitFor();
  await tab.evaluate(() => (window.__replies.line_thread = []));
  await emit(tab, "line-thread-changed", null);
  await phone.locator("p.empty", { hasText: "No messages yet." }).waitFor();

  // Watching and stopping are offered only while something runs.
  assert.equal(await phone.locator(".line-watch").isHidden(), true);
  assert.equal(await phone.getByRole("button", { name: "Stop the task running from your phone" }).count(), 0);
  await emit(tab, "line-task-changed", { title: "Pay the bill", state: "working", site: "", step: 0, steps: [] });
  await phone.locator(".line-task", { hasText: "Pay the bill · working" }).waitFor();
  await tab.evaluate(() => (window.__replies.line_watch = null));
  await tabTo(tab, ".setting-phone .line-watch");
  await tab.keyboard.press("Enter");
  await phone.locator(".setting-status", { hasText: "Opened in your browser." }).waitFor();
  await tabTo(tab, 'button[aria-label="Stop the task running from your phone"]');
  await tab.keyboard.press("Enter");
  await tab.waitForFunction(() => window.__calls.some((c) => c.cmd === "line_stop_task"));

  // A card: the refusal's sentence first, then added by keyboard alone.
  const fillCard = async (number) => {
    for (const [label, value] of [["Name on the card", "A. Person"], ["Card number", number], ["Expiry (MM/YY)", "08/40"], ["CVV", "123"],
                                  ["Most it may spend on one purchase (₹)", "1000"], ["Most it may spend in a month (₹)", "1000"]]) {
      const id = await phone.locator("label", { hasText: label }).getAttribute("for");
      await tabTo(tab, "#" + id);
      await tab.keyboard.press("Control+A");
      await tab.keyboard.type(value);
    }
    await tabTo(tab, ".line-card-form button[type=submit]");
    await tab.keyboard.press("Enter");
  };
  await fillCard("1234 5678");
  await phone.locator(".setting-status", { hasText: "That card number does not check out; look for a typo." }).waitFor();
  await fillCard("6521 1111 1111 1117");
  await phone.locator(".setting-status", { hasText: "Card added." }).waitFor();
  const sent = (await calls(tab)).filter((c) => c.cmd === "line_add_card").map((c) => c.args);
  assert.deepEqual(sent[1], { name: "A. Person", number: "6521 1111 1111 1117", expiry: "08/40", cvv: "123", address: "",
                              capPurchase: 1000, capMonth: 1000 });
  assert.match(await phone.locator(".line-cards").textContent(), /Rupay ending 1117/);
  // Nothing typed stays in the page after the card went.
  const left = await phone.locator(".line-card-form input").evaluateAll((xs) => xs.map((x) => x.value).join(""));
  assert.equal(left, "");
  await phone.screenshot({ path: path.join(screens, "settings-phone-linked.png") });

  await tabTo(tab, 'button[aria-label="Remove the Visa ending 4242"]');
  await tab.keyboard.press("Enter");
  await phone.locator("p.empty", { hasText: "No payment card yet" }).waitFor();
  assert.deepEqual((await calls(tab)).find((c) => c.cmd === "line_remove_card").args, { id: "0a1b-2c" });
  assert.equal(await tab.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(problems, []);
  await context.close();
});
