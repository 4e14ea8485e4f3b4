// The agents page against scripted replies, by keyboard alone, light and
// dark: an agent made from the form, a message sent and the turns shown
// (an agent's markup stays text), a reply choice and the turns event, the
// controls' live view, the Library (a picture shown, a file saved, a link
// added, an item removed) and a routine switched off; the Code tab's push,
// upload-then-push and refusals, the kept logins, watching, the refreshed
// job, an upload and the new marks.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { launch, servedPage, emit, calls, tabTo } from "./harness.mjs";
import { screens } from "./fixtures.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser.close();
});

const MARKUP = "<img src=x onerror=alert(1)>";
const PNG = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

function agent(extra = {}) {
  return {
    id: "ag-1", name: "Scout", mark: "#33aa66", may_google: true, may_inbox: false, may_card: false, may_memory: true,
    agent_email: null, state: "idle", last_line: MARKUP, last_at: null, created_at: "t", updated_at: "t", brief: "finds flights", ...extra,
  };
}
const turn = (id, role, text, extra = {}) => ({ id, role, text, at: "2025-03-01T10:00:0" + id.slice(-1) + "+00:00", ...extra });

function replies() {
  return {
    agents_list: [],
    agent_viewing: null,
    agent_turns_cached: [],
    agent_turns: [],
    agent_status: { agent: agent(), task: null, tasks: [], logins: [] },
    agent_library: [],
    agent_routines: [],
    agent_unread: {},
    agent_current_task: null,
    agent_code: { jobs: [] },
    agent_google_accounts: [],
    agent_connected_sites: [],
  };
}

async function makeAgentAndTalk(colorScheme) {
  const { tab, problems, context } = await servedPage(browser, "agents.html", { colorScheme, replies: replies() });
  await tab.locator("#no-agents:not([hidden])").waitFor();
  await tab.evaluate(([a, m]) => {
    window.__replies.agent_create = (args) => {
      window.__replies.agents_list = [a];
      return a;
    };
    window.__replies.agent_send = (args) => [
      { id: "u1", role: "user", text: args.text, at: "2025-03-01T10:00:01+00:00" },
      { id: "r2", role: "agent", text: m, at: "2025-03-01T10:00:02+00:00",
        chips: [{ label: "Book it", value: "yes, book" }, { label: "broken" }], mark: "ok" },
    ];
  }, [agent(), MARKUP]);

  // Make one from the form, by keyboard.
  await tabTo(tab, "#make-name");
  await tab.keyboard.type("  Scout ");
  await tabTo(tab, "#make-brief");
  await tab.keyboard.type("finds flights");
  await tabTo(tab, "#make-google");
  await tab.keyboard.press("Space");
  await tabTo(tab, "#make-memory");
  await tab.keyboard.press("Space");
  await tabTo(tab, "#make-save");
  await tab.keyboard.press("Enter");
  await tab.waitForFunction(() => document.activeElement && document.activeElement.id === "agent-name");
  const made = (await calls(tab)).filter((c) => c.cmd === "agent_create").map((c) => c.args);
  assert.deepEqual(made, [{ name: "  Scout ", mark: "#9b7bff", brief: "finds flights", mayGoogle: true, mayInbox: false, mayCard: false, mayMemory: true }]);
  assert.equal(await tab.locator("#agent-name").textContent(), "Scout");
  assert.deepEqual(await tab.locator("#agents .loop-meta").allTextContents(), ["idle · " + MARKUP]);
  assert.ok((await calls(tab)).some((c) => c.cmd === "agent_viewing" && c.args.id === "ag-1"));

  // An empty chat offers a hello, which the agent answers.
  await tab.evaluate(() => {
    window.__replies.agent_hello = (args) => [{ id: "h1", role: "agent", text: "Hi, I find flights.", at: "2025-03-01T09:00:00+00:00" }];
  });
  await tabTo(tab, "#turns button");
  await tab.keyboard.press("Enter");
  await tab.locator("#turns .turn-text", { hasText: "Hi, I find flights." }).waitFor();
  assert.deepEqual((await calls(tab)).find((c) => c.cmd === "agent_hello").args, { id: "ag-1" });

  // Send a message and see the turns.
  await tabTo(tab, "#send-text");
  await tab.keyboard.type("find me a flight");
  await tab.keyboard.press("Enter");
  await tab.locator("#turns li").nth(1).waitFor();
  assert.deepEqual(await tab.locator("#turns .turn-text").allTextContents(), ["find me a flight", MARKUP]);
  assert.equal(await tab.locator("#turns img").count(), 0);
  assert.equal(await tab.inputValue("#send-text"), "");
  // Only a whole chip is offered; choosing it sends its value.
  assert.deepEqual(await tab.locator("#turns button").allTextContents(), ["Book it"]);
  await tabTo(tab, "#turns button");
  await tab.keyboard.press("Enter");
  await tab.waitForFunction(() => window.__calls.filter((c) => c.cmd === "agent_send").length === 2);
  const sends = (await calls(tab)).filter((c) => c.cmd === "agent_send").map((c) => c.args);
  assert.deepEqual(sends, [{ id: "ag-1", text: "find me a flight" }, { id: "ag-1", text: "yes, book" }]);

  // The turns event redraws from the cache; another agent's is ignored.
  await tab.evaluate(() => (window.__replies.agent_turns_cached = [{ id: "z9", role: "agent", text: "from the relay", at: "z" }]));
  await emit(tab, "agent-turns-changed", "someone-else");
  await emit(tab, "agent-turns-changed", "ag-1");
  await tab.locator("#turns .turn-text", { hasText: "from the relay" }).waitFor();
  const colour = await tab.evaluate(() => getComputedStyle(document.body).backgroundColor);
  await tab.screenshot({ path: path.join(screens, `agents-${colorScheme}.png`), fullPage: true });
  assert.equal(await tab.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(problems, []);
  await context.close();
  return colour;
}

test("an agent is made and talked to by keyboard, in light and dark", async () => {
  const light = await makeAgentAndTalk("light");
  const dark = await makeAgentAndTalk("dark");
  assert.notEqual(light, dark);
});

test("controls, the Library and routines by keyboard", async () => {
  const r = replies();
  r.agents_list = [agent()];
  r.agent_status = { agent: agent(), task: { title: "Find flights", state: "working" }, tasks: [], logins: [] };
  r.agent_turns = [turn("t1", "agent", "step one", { step: true, image: PNG }), turn("t2", "agent", "Which day?", { card: { form_id: "f1", title: "Pick a day" } })];
  r.agent_library = [
    { id: "i1", kind: "file", name: "map.png", mime: "image/png", bytes: 10, text: null, url: null, at: "t", about: MARKUP },
    { id: "i2", kind: "link", name: "Airline", mime: null, bytes: null, text: null, url: "https://x.test", at: "t", about: null },
  ];
  r.agent_routines = [{ id: "r1", label: "Morning check", goal: MARKUP, every: "every day", enabled: true, next_run_at: "tomorrow", last_run_at: null }];
  r.agent_take_control = { url: "https://live.test/v/1", session: null, where: "cloud" };
  r.agent_pause = null;
  r.agent_library_file = PNG;
  r.agent_library_save = "/home/me/Downloads/Quillet/map.png";
  r.agent_library_add_text = { id: "i3", kind: "link", name: "Docs", at: "t" };
  r.agent_library_remove = null;
  r.agent_routine_set = null;
  r.agent_form_submit = null;
  const { tab, problems, context } = await servedPage(browser, "agents.html?agent=ag-1", { replies: r });
  await tab.locator("#items li.row").nth(1).waitFor();
  assert.equal(await tab.locator("#agent-task").textContent(), "Find flights · working");
  assert.equal(await tab.locator("#turns .turn-step img").count(), 1);

  await tabTo(tab, "#control");
  await tab.keyboard.press("Enter");
  await tab.locator("#live:not([hidden])").waitFor();
  assert.equal(await tab.locator("#live-link").getAttribute("href"), "https://live.test/v/1");

  // A form card answered from the keyboard.
  await tabTo(tab, ".form-card input");
  await tab.keyboard.type("Friday");
  await tab.keyboard.press("Enter");
  await tab.waitForFunction(() => window.__calls.some((c) => c.cmd === "agent_form_submit"));
  assert.deepEqual((await calls(tab)).find((c) => c.cmd === "agent_form_submit").args, { id: "ag-1", formId: "f1", value: "Friday" });

  // The Library: the picture shown, the file saved, a link added, the link removed.
  assert.deepEqual(await tab.locator("#items .loop-meta").allTextContents(), ["file · image/png · " + MARKUP, "link"]);
  await tabTo(tab, 'button[aria-label="Show: map.png"]');
  await tab.keyboard.press("Enter");
  await tab.locator("#item-picture:not([hidden])").waitFor();
  await tabTo(tab, 'button[aria-label="Save and show in folder: map.png"]');
  await tab.keyboard.press("Enter");
  await tab.locator("#library-status", { hasText: "Saved as /home/me/Downloads/Quillet/map.png" }).waitFor();
  await tabTo(tab, "#text-name");
  await tab.keyboard.type("Docs");
  await tabTo(tab, "#text-value");
  await tab.keyboard.type("https://docs.test");
  await tab.keyboard.press("Enter");
  await tab.waitForFunction(() => window.__calls.some((c) => c.cmd === "agent_library_add_text"));
  assert.deepEqual((await calls(tab)).find((c) => c.cmd === "agent_library_add_text").args,
                   { id: "ag-1", kind: "link", name: "Docs", value: "https://docs.test" });
  await tabTo(tab, 'button[aria-label="Remove: Airline"]', true);
  await tab.keyboard.press("Enter");
  await tab.waitForFunction(() => window.__calls.some((c) => c.cmd === "agent_library_remove"));
  assert.deepEqual((await calls(tab)).find((c) => c.cmd === "agent_library_remove").args, { id: "ag-1", item: "i2" });

  // A refused call shows its sentence.
  await tab.evaluate(() => (window.__replies.agent_library_add_path = () => Promise.reject(new Error("Files up to 15 MB."))));
  await tabTo(tab, "#file-path");
  await tab.keyboard.type("/tmp/huge.bin");
  await tab.keyboard.press("Enter");
  await tab.locator("#library-notice", { hasText: "Files up to 15 MB." }).waitFor();

  // The routine switched off with Space.
  assert.deepEqual(await tab.locator("#routines .routine-goal").allTextContents(), [MARKUP]);
  await tabTo(tab, "#routines input[type=checkbox]");
  await tab.keyboard.press("Space");
  await tab.waitForFunction(() => window.__calls.some((c) => c.cmd === "agent_routine_set"));
  assert.deepEqual((await calls(tab)).find((c) => c.cmd === "agent_routine_set").args, { id: "ag-1", routineId: "r1", enabled: false });
  assert.equal(await tab.locator("#items img, #routines img, #agents img").count(), 0);
  await tab.screenshot({ path: path.join(screens, "agents-detail.png"), fullPage: true });
  assert.deepEqual(problems, []);
  await context.close();
});

test("open-agent opens that agent", async () => {
  const r = replies();
  r.agents_list = [agent(), agent({ id: "ag-2", name: "Other" })];
  const { tab, problems, context } = await servedPage(browser, "agents.html", { replies: r });
  await tab.locator("#agents li.row").nth(1).waitFor();
  await emit(tab, "open-agent", "ag-2");
  await tab.waitForFunction(() => document.activeElement && document.activeElement.id === "agent-name");
  assert.equal(await tab.locator("#agents li[aria-current=true] .agent-row-name").textContent(), "Other");
  assert.deepEqual(problems, []);
  await context.close();
});

test("the Code tab, logins, watching, the job, uploads and new marks", async () => {
  const r = replies();
  r.agents_list = [agent(), agent({ id: "ag-2", name: "Other" })];
  r.agent_unread = { "ag-2": "Found a cheaper flight" };
  r.agent_current_task = { title: "Kept job", state: "waiting" };
  r.agent_status = { agent: agent(), task: null, tasks: [],
    logins: [{ site: "linkedin", signed_in_at: "2025-03-01", last_used_at: null }] };
  r.agent_code = { jobs: [
    { job_id: "j-local", task: "Fix the login page\nand more", state: "done", branch: "nimbo/fix-login", pr_url: "https://github.com/o/r/pull/3" },
    { job_id: "j-cloud", task: MARKUP, state: "working", cloud: true },
    { job_id: "j-old", task: "Old work", state: "pushed" },
  ] };
  r.coding_job_loop = { task_id: "t1", title: "Ship the login fix" };
  r.coding_publish_base = null;
  r.coding_open_url = null;
  r.agent_sign_out = null;
  r.agent_watch_url = null;
  r.agent_refresh_task = null;
  r.agent_library_add_file = { id: "i9", kind: "file", name: "notes.txt", at: "t" };
  r.agent_google_accounts = ["me@example.com"];
  const { tab, problems, context } = await servedPage(browser, "agents.html?agent=ag-1", { replies: r });
  await tab.locator("#code-jobs li.row").nth(2).waitFor();
  await tab.evaluate(() => {
    window.__replies.coding_push_check = (a) => (a.jobId === "j-local" ? { base: "main", unpublished: 2 }
      : Promise.reject(new Error("This job's branch isn't on this Mac any more.")));
    window.__replies.agent_code_action = (a) => (a.action === "discard" ? Promise.reject(new Error("That job is still running.")) : null);
  });

  // The other agent carries its new mark; the open one does not.
  assert.deepEqual(await tab.locator("#agents .badge-new").allTextContents(), ["New"]);
  assert.equal(await tab.locator("#agents li.row").nth(1).getAttribute("aria-label"), "Other, new: Found a cheaper flight");
  assert.deepEqual((await calls(tab)).find((c) => c.cmd === "agent_unread").args, { ids: ["ag-1", "ag-2"] });

  // The job kept on this computer shows until the status reads the live one.
  assert.ok((await calls(tab)).some((c) => c.cmd === "agent_current_task" && c.args.id === "ag-1"));
  assert.equal(await tab.locator("#agent-task").textContent(), "No job under way.");
  await tabTo(tab, "#refresh");
  await tab.keyboard.press("Enter");
  await tab.waitForFunction(() => window.__calls.some((c) => c.cmd === "agent_refresh_task"));
  await emit(tab, "agent-changed", { id: "ag-2", task: { title: "not this one" } });
  await emit(tab, "agent-changed", { id: "ag-1", task: { title: "Compare fares", state: "working" } });
  await tab.locator("#agent-task", { hasText: "Compare fares · working" }).waitFor();

  // Nothing to watch says so; the kept login is signed out of.
  await tabTo(tab, "#watch");
  await tab.keyboard.press("Enter");
  await tab.locator("#control-notice", { hasText: "Nothing to watch right now" }).waitFor();
  await tabTo(tab, 'button[aria-label="Sign out of linkedin"]');
  await tab.keyboard.press("Enter");
  await tab.waitForFunction(() => window.__calls.some((c) => c.cmd === "agent_sign_out"));
  assert.deepEqual((await calls(tab)).find((c) => c.cmd === "agent_sign_out").args, { id: "ag-1", site: "linkedin" });

  // The Code tab: the job's loop, its link, no actions on a pushed job.
  assert.deepEqual(await tab.locator("#code-jobs .agent-row-name").allTextContents(), ["Fix the login page", MARKUP, "Old work"]);
  await tab.locator("#code-jobs .loop-work:not([hidden])").first().waitFor();
  assert.equal(await tab.locator("#code-jobs .loop-work").first().textContent(), "For the loop: Ship the login fix");
  assert.equal(await tab.locator("#code-jobs li.row").nth(2).locator("button").count(), 0);
  await tabTo(tab, 'button[aria-label="Open Fix the login page on the web"]');
  await tab.keyboard.press("Enter");
  await tab.waitForFunction(() => window.__calls.some((c) => c.cmd === "coding_open_url"));
  assert.deepEqual((await calls(tab)).find((c) => c.cmd === "coding_open_url").args, { url: "https://github.com/o/r/pull/3" });

  // A local job whose base GitHub lacks asks first; uploading then pushes.
  await tabTo(tab, 'button[aria-label="Push: Fix the login page"]');
  await tab.keyboard.press("Enter");
  await tab.locator(".code-ask", { hasText: "main has 2 commits that GitHub doesn't have yet." }).waitFor();
  assert.equal((await calls(tab)).filter((c) => c.cmd === "agent_code_action").length, 0);
  await tab.waitForFunction(() => document.activeElement && document.activeElement.textContent === "Upload and push");
  await tab.keyboard.press("Enter");
  await tab.locator("#code-status", { hasText: "Uploaded main and asked to push the change." }).waitFor();
  const order = (await calls(tab)).map((c) => c.cmd).filter((c) => c === "coding_publish_base" || c === "agent_code_action");
  assert.deepEqual(order, ["coding_publish_base", "agent_code_action"]);
  assert.deepEqual((await calls(tab)).find((c) => c.cmd === "agent_code_action").args, { id: "ag-1", jobId: "j-local", action: "push" });

  // A job not on this computer pushes straight through the back end; a
  // refused action shows the back end's sentence.
  await tabTo(tab, 'button[aria-label="Push: ' + MARKUP + '"]');
  await tab.keyboard.press("Enter");
  await tab.waitForFunction(() => window.__calls.filter((c) => c.cmd === "agent_code_action").length === 2);
  assert.deepEqual((await calls(tab)).filter((c) => c.cmd === "agent_code_action")[1].args, { id: "ag-1", jobId: "j-cloud", action: "push" });
  await tabTo(tab, 'button[aria-label="Discard: ' + MARKUP + '"]');
  await tab.keyboard.press("Enter");
  await tab.locator("#code-notice", { hasText: "That job is still running." }).waitFor();

  // A file over the Library's bound is refused before it is read or sent.
  await tab.setInputFiles("#file-pick", { name: "big.bin", mimeType: "application/octet-stream", buffer: Buffer.alloc(15 * 1048576 + 1) });
  await tabTo(tab, "#add-upload button");
  await tab.keyboard.press("Enter");
  await tab.locator("#library-notice", { hasText: "Files up to 15 MB." }).waitFor();
  assert.equal((await calls(tab)).filter((c) => c.cmd === "agent_library_add_file").length, 0);

  // A file chosen from the disk is uploaded as its bytes.
  await tab.setInputFiles("#file-pick", { name: "notes.txt", mimeType: "text/plain", buffer: Buffer.from("héllo\n") });
  await tabTo(tab, "#add-upload button");
  await tab.keyboard.press("Enter");
  await tab.locator("#library-status", { hasText: "Uploaded notes.txt" }).waitFor();
  const up = (await calls(tab)).find((c) => c.cmd === "agent_library_add_file").args;
  assert.deepEqual(up, { id: "ag-1", name: "notes.txt", bytesB64: Buffer.from("héllo\n").toString("base64") });

  // The agents' browser: its accounts, and the empty sites worded.
  assert.deepEqual(await tab.locator("#google-accounts li").allTextContents(), ["me@example.com"]);
  assert.equal(await tab.locator("#no-google").isHidden(), true);
  assert.equal(await tab.locator("#no-sites").isVisible(), true);

  // Reading the marks again when they change: the other agent's is gone.
  await tab.evaluate(() => (window.__replies.agent_unread = {}));
  await emit(tab, "agent-unread", "ag-2");
  await tab.waitForFunction(() => !document.querySelector("#agents .badge-new"));
  assert.equal(await tab.locator("#code-jobs img, #agents img").count(), 0);
  await tab.screenshot({ path: path.join(screens, "agents-code.png"), fullPage: true });
  assert.equal(await tab.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(problems, []);
  await context.close();
});
