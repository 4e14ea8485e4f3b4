// The agents page against scripted replies, by keyboard alone, light and
// dark: an agent made from the form, a message sent and the turns shown
// (an agent's markup stays text), a reply choice and the turns event, the
// controls' live view, the Library (a picture shown, a file saved, a link
// added, an item removed) and a routine switched off.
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
