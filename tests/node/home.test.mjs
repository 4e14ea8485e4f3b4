// The main window's shell against scripted replies and events: the views
// and their keys, Today's chips and calendar, the loops with their letters,
// Nimbo's help and check-ins, the inbox, outside text kept as text, 200 % zoom, and
// pictures of each view in light and dark (written to QUILLET_SCREENS, or
// a folder under the system's temporary folder).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { launch, servedPage, emit, calls } from "./harness.mjs";
import { screens, mail } from "./fixtures.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser.close();
});

const XSS = '<img src=x onerror="window.__pwned=1">';
const HOUR = 3600000;
const at = (h, m) => {
  const d = new Date();
  d.setHours(h, m, 0, 0);
  return d.getTime();
};

const FEED = {
  suggestions: [
    { ask: "Prep me for 14:05 with Ann", why: "Google Calendar · booked through Calendly", source: "calendar" },
    { ask: "Help me reply to Bo", why: "Slack · 2 hours ago", source: "slack" },
    { ask: "What should I focus on today?", why: "Everything Quillet knows about your day", source: "memory" },
    { ask: "What did I work on yesterday?", why: "Diviredo Diravo", source: "memory" },
  ],
  calendar_today: [
    { id: "primary|hol", title: "Team offsite", start_ms: at(0, 0), end_ms: at(23, 59), all_day: true, with: [], link: null },
    { id: "primary|a", title: "Atlas sync", start_ms: at(14, 5), end_ms: at(14, 35), all_day: false, with: ["Ann Lee", "Bo Chen"], link: "https://meet.example.org/abc-def" },
    { id: "primary|x", title: XSS, start_ms: at(16, 0), end_ms: at(16, 30), all_day: false, with: [XSS], link: "javascript:alert(1)" },
  ],
};

function task(id, description, extra = {}) {
  return {
    id, description, source_app_name: "Slack", source_window_title: null, source_snippet: "I'll send it by Friday",
    source_line: null, deadline_ts: null, deadline_label: null, status: "open", confidence: "high", reasoning: null,
    created_at: Date.now() - 2 * HOUR, snoozed_until: null, last_reminded_at: null, reminder_count: 0, completed_by: null,
    completion_evidence: null, kind: "task", contact: "Ann Lee", also_needs_reply: false, is_dev: null, completed_at: null,
    dismissal_classification: null, dismissal_reasoning: null, source_site: null, completion_understanding: null,
    continues_task_id: null, ...extra,
  };
}

// A page whose loop and mail commands change what the next list returns.
async function shellPage(options = {}) {
  const opened = await servedPage(browser, "index.html", {
    ...options,
    replies: { list_chats: [], home_feed: FEED, ...(options.replies || {}) },
  });
  await opened.tab.evaluate(() => {
    const r = window.__replies;
    const byId = (id) => window.__tasks.find((t) => t.id === id);
    window.__tasks = window.__tasks || [];
    r.list_tasks = () => window.__tasks.filter((t) => t.status !== "dismissed");
    r.task_kept_times = () => window.__kept || {};
    r.artifact_work = () => window.__work || [];
    r.list_checkins = () => window.__checkins || [];
    r.mark_task_done = ({ id }) => ((byId(id).status = "done"), null);
    r.reopen_task = ({ id }) => ((byId(id).status = "open"), null);
    r.dismiss_task = ({ id }) => ((byId(id).status = "dismissed"), null);
    r.snooze_task = ({ id, untilTs }) => ((byId(id).status = "snoozed"), (byId(id).snoozed_until = untilTs), null);
    r.keep_task = ({ id }) => (((window.__kept = window.__kept || {})[id] = Date.now()), null);
    window.__mail = window.__mail || [];
    r.list_mail_items = ({ states }) => window.__mail.filter((m) => states.includes(m.state));
    r.mark_mail_items_seen = ({ ids }) => (window.__mail.forEach((m) => ids.includes(m.id) && m.state === "pending" && (m.state = "seen")), null);
    const mailTo = (state) => ({ id }) => ((window.__mail.find((m) => m.id === id).state = state), null);
    r.keep_mail_item = mailTo("kept");
    r.dismiss_mail_item = mailTo("dismissed");
    r.remind_mail_item_later = ({ id, remindAt }) => (Object.assign(window.__mail.find((m) => m.id === id), { state: "remind_pending", remind_at: remindAt }), null);
    r.promote_mail_item = ({ id }) => {
      const m = window.__mail.find((x) => x.id === id);
      m.state = "promoted";
      return null;
    };
    r.ready_list = () => window.__ready || [];
    r.pending_actions = () => [];
    r.list_mentions = () => window.__mentions || [];
    r.list_conversations = () => window.__conversations || [];
    r.get_conversation_messages = () => window.__messages || [];
  });
  return opened;
}

// Sets what the scripted commands answer from (window.__tasks, ...).
const put = (tab, data) => tab.evaluate((d) => Object.assign(window, d), data);
const view = (tab) => tab.evaluate(() => ["today", "tasks", "inbox", "settings"].filter((v) => !document.getElementById("view-" + v).hidden));

test("the shell lands on Today with the chips and the calendar, outside text kept as text", async () => {
  const { tab, context, problems } = await shellPage();
  await tab.locator(".chip").first().waitFor();
  assert.deepEqual(await view(tab), ["today"]);
  assert.deepEqual(await tab.locator(".chip-ask").allTextContents(), FEED.suggestions.map((s) => s.ask));
  assert.deepEqual(await tab.locator(".chip-why").allTextContents(), FEED.suggestions.map((s) => s.why));
  await tab.locator(".event").nth(2).waitFor();
  assert.equal(await tab.locator(".event").nth(0).locator(".event-time").textContent(), "All day");
  const atlas = tab.locator(".event").nth(1);
  assert.equal(await atlas.locator(".event-title").textContent(), "Atlas sync");
  assert.equal(await atlas.locator(".event-with").textContent(), "with Ann Lee, Bo Chen");
  assert.equal(await atlas.locator("a").getAttribute("href"), "https://meet.example.org/abc-def");
  // A title and a name holding markup are text; a script address is no link.
  const odd = tab.locator(".event").nth(2);
  assert.equal(await odd.locator(".event-title").textContent(), XSS);
  assert.equal(await odd.locator(".event-with").textContent(), "with " + XSS);
  assert.equal(await odd.locator("a").count(), 0);
  assert.equal(await tab.locator("img").count(), 0);
  assert.equal(await tab.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(problems, []);
  await context.close();
});

test("navigate, the rail and Ctrl+1..3 switch views; names not built yet show Today, settings:… shows Settings, a page of its own opens", async () => {
  const { tab, context, problems } = await shellPage();
  await tab.locator(".chip").first().waitFor();
  await emit(tab, "navigate", "tasks");
  assert.deepEqual(await view(tab), ["tasks"]);
  assert.equal(await tab.locator('.rail [aria-current="page"]').getAttribute("data-view"), "tasks");
  await emit(tab, "navigate", "settings:calendly");
  assert.deepEqual(await view(tab), ["settings"]);
  for (const name of ["people", "", null]) {
    await emit(tab, "navigate", "inbox");
    assert.deepEqual(await view(tab), ["inbox"]);
    await emit(tab, "navigate", name);
    assert.deepEqual(await view(tab), ["today"], "for " + name);
  }
  await tab.keyboard.press("Control+2");
  assert.deepEqual(await view(tab), ["tasks"]);
  await tab.keyboard.press("Control+3");
  assert.deepEqual(await view(tab), ["inbox"]);
  // Also from inside the ask box.
  await tab.keyboard.press("Control+1");
  assert.deepEqual(await view(tab), ["today"]);
  await tab.locator("#question").focus();
  await tab.keyboard.press("Control+2");
  assert.deepEqual(await view(tab), ["tasks"]);
  await tab.locator('.rail [data-view="today"]').click();
  assert.deepEqual(await view(tab), ["today"]);
  assert.deepEqual(problems, []);
  // The notepad is a page of its own.
  await emit(tab, "navigate", "notepad");
  await tab.waitForURL((u) => u.pathname === "/notes.html");
  await context.close();
});

test("a chip asks its question in a new chat; ask-in-main only fills the box", async () => {
  const { tab, context, problems } = await shellPage({
    replies: {
      list_chats: [{ id: "c1", title: "Budget review", started_at: 1, updated_at: Date.now() - 60000 }],
      get_session_turns: [{ speaker: "user", text: "Old question", created_at: 1, sources: [] }],
      start_chat: "chat-new",
      send_chat: { answer: "Ann wants the **Atlas** figures.", sources: [], kind: "answer" },
    },
  });
  await tab.locator(".turn-user", { hasText: "Old question" }).waitFor();
  await tab.locator(".chip").first().focus();
  await tab.keyboard.press("Enter");
  await tab.locator(".turn-nimbo strong", { hasText: "Atlas" }).waitFor();
  const sent = (await calls(tab)).filter((c) => ["start_chat", "send_chat"].includes(c.cmd));
  assert.deepEqual(sent, [
    { cmd: "start_chat", args: {} },
    { cmd: "send_chat", args: { chatId: "chat-new", question: "Prep me for 14:05 with Ann" } },
  ]);
  // The old chat's turns made way for the new chat.
  assert.equal(await tab.locator(".turn-user").count(), 1);
  assert.equal(new URL(tab.url()).hash, "#chat=chat-new");

  await emit(tab, "navigate", "inbox");
  await emit(tab, "navigate", "today");
  await emit(tab, "ask-in-main", "What did Bo ask for?");
  assert.deepEqual(await view(tab), ["today"]);
  assert.equal(await tab.locator("#question").inputValue(), "What did Bo ask for?");
  assert.equal(await tab.locator(".turn").count(), 0);
  assert.equal((await calls(tab)).filter((c) => c.cmd === "send_chat").length, 1);
  assert.deepEqual(problems, []);
  await context.close();
});

test("loops: the letters act on the focused loop, a done loop reopens, snooze offers its times", async () => {
  const { tab, context, problems } = await shellPage();
  await put(tab, {
    __tasks: [
      task("t1", "Send Ann the Q2 plan"),
      task("t2", "Book the venue " + XSS, { contact: XSS, source_snippet: XSS }),
      task("t3", "Call the bank", { contact: null, deadline_label: "tomorrow 11:00" }),
    ],
    __kept: { t2: Date.now() - 60000 },
    __work: [{ task_id: "t1", artifact: "Q2 plan.odt", tool: "writer", app_name: "LibreOffice Writer", first_seen: 1, last_seen: 2, active_ms: 60000 }],
  });
  await tab.keyboard.press("Control+2");
  const rows = tab.locator("#loops > li.row");
  await rows.nth(2).waitFor();
  assert.equal(await tab.locator("#loops li.row:focus").getAttribute("data-key"), "t1");
  assert.equal(await rows.nth(0).locator(".loop-work").textContent(), "Working in Q2 plan.odt · LibreOffice Writer");
  assert.equal(await rows.nth(1).locator(".badge-kept").textContent(), "Kept");
  assert.equal(await rows.nth(0).locator(".badge-kept").count(), 0);
  assert.equal(await rows.nth(1).locator(".loop-desc").textContent(), "Book the venue " + XSS);
  assert.equal(await rows.nth(2).locator(".loop-meta").textContent(), "Slack · due tomorrow 11:00");
  // The keys show on the buttons.
  assert.deepEqual(await rows.nth(0).locator(".actions kbd").allTextContents(), ["d", "s", "k", "x"]);

  // Down to the second loop, Enter shows where it came from, k keeps it.
  await tab.keyboard.press("ArrowDown");
  assert.equal(await tab.locator("#loops li.row:focus").getAttribute("data-key"), "t2");
  await tab.keyboard.press("Enter");
  assert.equal(await rows.nth(1).locator(".loop-quote").textContent(), XSS);
  await tab.keyboard.press("k");
  await tab.waitForFunction(() => window.__calls.some((c) => c.cmd === "keep_task"));
  // Back up and close the first with d; the focus stays on it.
  await tab.keyboard.press("ArrowUp");
  await tab.keyboard.press("d");
  await tab.locator('#loops li.row[data-key="t1"][data-status="done"]').waitFor();
  assert.equal(await tab.locator("#loops li.row:focus").getAttribute("data-key"), "t1");
  // A done loop takes no letters; its Reopen button opens it again.
  await tab.keyboard.press("x");
  await tab.keyboard.press("Tab");
  assert.equal(await tab.evaluate(() => document.activeElement.textContent), "Reopen");
  // A reload drawn meanwhile leaves the focus on that button.
  const drawn = await tab.$('#loops li.row[data-key="t1"]');
  await emit(tab, "tasks-changed", null);
  await tab.waitForFunction((r) => !r.isConnected, drawn);
  assert.equal(await tab.evaluate(() => document.activeElement.textContent), "Reopen");
  await tab.keyboard.press("Enter");
  await tab.locator('#loops li.row[data-key="t1"][data-status="open"]').waitFor();

  // s offers the snooze times; the first is an hour from now.
  await tab.locator('#loops li.row[data-key="t3"]').focus();
  await tab.keyboard.press("s");
  const picks = await tab.locator("#loops .choices button").allTextContents();
  assert.equal(picks[0], "In 1 hour");
  assert.ok(picks.includes("Tomorrow 9:00") && picks.includes("Next Monday 9:00"), picks.join(", "));
  const before = Date.now();
  await tab.keyboard.press("Enter");
  await tab.locator('#loops li.row[data-key="t3"][data-status="snoozed"]').waitFor();
  const snooze = (await calls(tab)).find((c) => c.cmd === "snooze_task").args;
  assert.equal(snooze.id, "t3");
  assert.ok(Math.abs(snooze.untilTs - (before + HOUR)) < 60000, String(snooze.untilTs - before));
  // x dismisses: the loop leaves the list.
  await tab.locator('#loops li.row[data-key="t2"]').focus();
  await tab.keyboard.press("x");
  await tab.waitForFunction(() => !document.querySelector('#loops li.row[data-key="t2"]'));
  const acted = (await calls(tab)).filter((c) => ["keep_task", "mark_task_done", "reopen_task", "snooze_task", "dismiss_task"].includes(c.cmd)).map((c) => c.cmd + " " + c.args.id);
  assert.deepEqual(acted, ["keep_task t2", "mark_task_done t1", "reopen_task t1", "snooze_task t3", "dismiss_task t2"]);
  assert.equal(await tab.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(problems, []);
  await context.close();
});

test("loops: Nimbo's help card is saved as a note, a question answered, a hand-off added, refusals said", async () => {
  const { tab, context, problems } = await shellPage();
  await put(tab, { __tasks: [task("t1", "Fix the flaky upload test", { kind: "task" }), task("t2", "Old one", { status: "done" })] });
  await tab.evaluate((x) => {
    const r = window.__replies;
    r.help_with_task = ({ taskId }) => taskId === "t1" ? {
      task_id: "t1", action: "Help me start", drafts_label: "ways to start", headline: x, intro: "Two ways in:", list_kind: "steps",
      knows: [{ text: "The test failed 3 times this week", body: "", why: "your terminal" }],
      drafts: [{ text: "Run it alone", body: "See whether it fails without the others.", why: x }, { text: "Read the retry code", body: "", why: "" }],
      voice: null,
    } : Promise.reject(new Error("task not found"));
    r.save_task_help_to_notes = () => Promise.reject(new Error("Notes could not be reached."));
    r.ask_nimbo_about_task = () => ({ answer: "It started **Monday**.", sources: [], model: "m" });
    r.send_task_to_agent = () => ({ path: "/home/me/Downloads/nimbo-loops-2025-03-01.md", body: "- Fix the flaky upload test", count: 2 });
  }, XSS);
  await tab.keyboard.press("Control+2");
  const row = tab.locator('#loops li.row[data-key="t1"]');
  await row.waitFor();
  // A done loop offers none of these.
  assert.equal(await tab.locator('#loops li.row[data-key="t2"] button', { hasText: "Help" }).count(), 0);

  // The card by keyboard: its steps in order, what is known, outside text as text.
  await row.locator('button[aria-label="Help with: Fix the flaky upload test"]').focus();
  await tab.keyboard.press("Enter");
  await row.locator(".help-card").waitFor();
  assert.equal(await row.locator(".help-headline").textContent(), XSS);
  assert.deepEqual(await row.locator(".help-card ol > li .help-text").allTextContents(), ["Run it alone", "Read the retry code"]);
  assert.equal(await row.locator(".help-card ul > li").textContent(), "The test failed 3 times this week (your terminal)");
  assert.equal(await row.locator(".help-card").getAttribute("aria-label"), "Help me start");
  await row.screenshot({ path: path.join(screens, "loops-help.png") });

  // Saving hands the card back whole; a refusal is the command's sentence.
  await row.locator(".help-card button", { hasText: "Save as a note" }).focus();
  await tab.keyboard.press("Enter");
  await tab.locator("#tasks-notice", { hasText: "Notes could not be reached." }).waitFor();
  const saved = (await calls(tab)).find((c) => c.cmd === "save_task_help_to_notes").args;
  assert.equal(saved.taskId, "t1");
  assert.equal(saved.help.drafts.length, 2);
  assert.equal(saved.help.list_kind, "steps");

  // A question about the loop shows the answer drawn; the hand-off says where.
  await row.locator('button[aria-label="Ask Nimbo about: Fix the flaky upload test"]').focus();
  await tab.keyboard.press("Enter");
  await row.locator(".help-answer strong", { hasText: "Monday" }).waitFor();
  assert.deepEqual((await calls(tab)).find((c) => c.cmd === "ask_nimbo_about_task").args, { taskId: "t1" });
  await row.locator('button[aria-label="Hand to a coding agent: Fix the flaky upload test"]').focus();
  await tab.keyboard.press("Enter");
  await row.locator(".loop-help .loop-work", { hasText: "Added to /home/me/Downloads/nimbo-loops-2025-03-01.md — it now holds 2 loops for a coding agent." }).waitFor();
  assert.deepEqual((await calls(tab)).find((c) => c.cmd === "send_task_to_agent").args, { id: "t1" });

  // A loop gone meanwhile: the help's refusal, and no card left behind.
  await tab.evaluate(() => (window.__replies.help_with_task = () => Promise.reject(new Error("task not found"))));
  await row.locator('button[aria-label="Help with: Fix the flaky upload test"]').focus();
  await tab.keyboard.press("Enter");
  await tab.locator("#tasks-notice", { hasText: "task not found" }).waitFor();
  assert.equal(await row.locator(".loop-help").isHidden(), true);
  assert.equal(await tab.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(problems, []);
  await context.close();
});

test("next Monday 9:00 and this evening are local times ahead", async () => {
  const { tab, context } = await shellPage();
  const got = await tab.evaluate(async () => {
    const { laterChoices } = await import("/lists.js");
    const out = {};
    for (const [name, iso] of [["tue10", "2025-03-11T10:00:00"], ["mon20", "2025-03-10T20:00:00"], ["sun8", "2025-03-16T08:00:00"]]) {
      out[name] = laterChoices(new Date(iso).getTime()).map((c) => c.label + " " + new Date(c.at).toString().slice(0, 21));
    }
    return out;
  });
  assert.deepEqual(got.tue10, ["In 1 hour Tue Mar 11 2025 11:00", "This evening Tue Mar 11 2025 18:00", "Tomorrow 9:00 Wed Mar 12 2025 09:00", "Next Monday 9:00 Mon Mar 17 2025 09:00"]);
  assert.deepEqual(got.mon20, ["In 1 hour Mon Mar 10 2025 21:00", "Tomorrow 9:00 Tue Mar 11 2025 09:00", "Next Monday 9:00 Mon Mar 17 2025 09:00"]);
  assert.deepEqual(got.sun8, ["In 1 hour Sun Mar 16 2025 09:00", "This evening Sun Mar 16 2025 18:00", "Tomorrow 9:00 Mon Mar 17 2025 09:00", "Next Monday 9:00 Mon Mar 17 2025 09:00"]);
  await context.close();
});

test("a check-in line is understood first, then applied; It happened closes it", async () => {
  const { tab, context, problems } = await shellPage({
    replies: {
      checkin_understand: { outcome: "moved", moved_to: "tomorrow 15:00", moved_ts: 1, done: [], new: [{ text: "Send Ann the deck", whose: "mine", due: "Friday", due_ts: 2, quote: "q" }], offer: null, offer_label: null, offer_id: null, ask: null },
      checkin_apply: null,
      checkin_happened: null,
      checkin_later: null,
    },
  });
  await put(tab, {
    __tasks: [task("m1", "Call with Ann", { kind: "meeting" })],
    __checkins: [
      { task_id: "m1", description: "Call with Ann", question: "Did the call with Ann happen?", nudge: "", when: null, app: "Google Calendar", contact: "Ann", state: "asked", moment: false, quote: null },
      { task_id: "m2", description: "Lunch with Bo", question: "Did lunch with Bo happen?", nudge: "", when: null, app: "Google Calendar", contact: "Bo", state: "asked", moment: false, quote: XSS },
    ],
  });
  await emit(tab, "navigate", "tasks");
  const first = tab.locator("#checkins > li.row").nth(0);
  await first.waitFor();
  assert.equal(await tab.locator("#checkins .loop-quote").textContent(), XSS);
  await first.locator("input").fill("we moved it to tomorrow at 3");
  await first.locator("input").press("Enter");
  await first.locator(".understood-text").waitFor();
  assert.equal(await first.locator(".understood-text").textContent(), "It moved to tomorrow 15:00. New loop: Send Ann the deck (Friday).");
  // Nothing is applied before the user says so.
  assert.equal((await calls(tab)).filter((c) => c.cmd === "checkin_apply").length, 0);
  await first.locator("button", { hasText: "Apply" }).click();
  await tab.waitForFunction(() => window.__calls.some((c) => c.cmd === "checkin_apply"));
  const applied = (await calls(tab)).find((c) => c.cmd === "checkin_apply").args;
  assert.equal(applied.taskId, "m1");
  assert.equal(applied.line, "we moved it to tomorrow at 3");
  assert.equal(applied.proposal.moved_to, "tomorrow 15:00");
  await tab.locator("#checkins > li.row").nth(1).locator("button", { hasText: "It happened" }).click();
  await tab.waitForFunction(() => window.__calls.some((c) => c.cmd === "checkin_happened"));
  assert.deepEqual((await calls(tab)).find((c) => c.cmd === "checkin_happened").args, { taskId: "m2" });
  // Put off: asked again later.
  await tab.locator("#checkins > li.row").nth(0).getByRole("button", { name: "Ask me later" }).press("Enter");
  await tab.waitForFunction(() => window.__calls.some((c) => c.cmd === "checkin_later"));
  assert.deepEqual((await calls(tab)).find((c) => c.cmd === "checkin_later").args, { taskId: "m1" });
  // The island's notice of one check-in opens Loops on that check-in's line.
  await emit(tab, "navigate", "today");
  await emit(tab, "navigate", "checkin:m2");
  await tab.waitForFunction(() => document.activeElement && document.activeElement.matches("#checkins > li.row[data-key='m2'] input"));
  // "checkins-changed" reads the questions again.
  await tab.evaluate(() => (window.__checkins = []));
  await emit(tab, "checkins-changed", null);
  // What was answered here can still be taken back.
  await tab.waitForFunction(() => [...document.querySelectorAll("#checkins > li.row")].every((r) => r.classList.contains("checkin-answered")));
  assert.deepEqual(await tab.locator("#checkins .checkin-question").allTextContents(), ["You answered “Call with Ann”.", "You answered “Lunch with Bo”."]);
  assert.deepEqual(problems, []);
  await context.close();
});

test("the inbox shows mail, marks what it showed as seen, acts on items and opens conversations", async () => {
  const { tab, context, problems } = await shellPage();
  await put(tab, {
    __mail: [mail("p1", "pending", { summary: "Summary " + XSS }), mail("s1", "seen", { sender: "Bo" }), mail("k1", "kept"), mail("r1", "remind_pending", { remind_at: Date.now() + HOUR })],
    __mentions: [{ id: 7, sender: "Bo", text: "@me " + XSS, ts_utc: Date.now() - HOUR, conversation_title: "#launch", app_name: "Slack", is_group: true, site: null }],
    __conversations: [{ id: "conv1", app_name: "WhatsApp", thread_key: "k", title: "Ann Lee", url: null, message_count: 2, last_message_at: Date.now() - HOUR, last_opened_at: null }],
    __messages: [
      { id: 1, conversation_id: "conv1", sender: "Ann Lee", direction: "incoming", text: "Can you send it? " + XSS, ts_utc: Date.now() - 2 * HOUR, source_event_id: null, reply_to_text: null },
      { id: 2, conversation_id: "conv1", sender: null, direction: "outgoing", text: "Tonight", ts_utc: Date.now() - HOUR, source_event_id: null, reply_to_text: null },
    ],
  });
  await emit(tab, "navigate", "inbox");
  const rows = tab.locator("#mail > li.row");
  await rows.nth(2).waitFor();
  assert.deepEqual(await rows.evaluateAll((rs) => rs.map((r) => r.dataset.key)), ["p1", "s1", "r1"]);
  assert.deepEqual((await calls(tab)).find((c) => c.cmd === "list_mail_items").args, { states: ["pending", "seen", "remind_pending"] });
  assert.equal(await rows.nth(0).locator(".mail-summary").textContent(), "Summary " + XSS);
  await tab.waitForFunction(() => window.__calls.some((c) => c.cmd === "mark_mail_items_seen"));
  assert.deepEqual((await calls(tab)).find((c) => c.cmd === "mark_mail_items_seen").args, { ids: ["p1"] });

  // Keyboard: the first mail row has the focus; Enter opens its excerpt.
  assert.equal(await tab.locator("#mail li.row:focus").getAttribute("data-key"), "p1");
  await tab.keyboard.press("Enter");
  assert.equal(await rows.nth(0).locator(".loop-quote").textContent(), "Could you send the Q2 figures?");
  await rows.nth(1).locator("button", { hasText: "Make a loop" }).click();
  await tab.waitForFunction(() => window.__calls.some((c) => c.cmd === "promote_mail_item"));
  await rows.nth(0).locator("button", { hasText: "Remind me later" }).click();
  await tab.locator("#mail .choices button", { hasText: "Tomorrow 9:00" }).click();
  await tab.waitForFunction(() => window.__calls.some((c) => c.cmd === "remind_mail_item_later"));
  const remind = (await calls(tab)).find((c) => c.cmd === "remind_mail_item_later").args;
  assert.equal(remind.id, "p1");
  const nine = new Date(remind.remindAt);
  assert.equal(nine.getHours() + ":" + nine.getMinutes(), "9:0");
  await tab.locator('#mail li.row[data-key="r1"] button', { hasText: "Dismiss" }).click();
  await tab.waitForFunction(() => !document.querySelector('#mail li.row[data-key="r1"]'));
  await tab.locator('#mail li.row[data-key="p1"] button', { hasText: "Keep" }).click();
  await tab.waitForFunction(() => !document.querySelector('#mail li.row[data-key="p1"]'));

  // "mail-items-changed" reads the list again.
  await tab.evaluate((m) => window.__mail.push(m), mail("n1", "pending", { sender: "Cy" }));
  await emit(tab, "mail-items-changed", null);
  await tab.locator('#mail li.row[data-key="n1"]').waitFor();

  assert.equal(await tab.locator("#mentions .mail-summary").textContent(), '@me <img src=x onerror="window.__pwned=1">');
  await tab.locator('#conversations li.row[data-key="conv1"]').focus();
  await tab.keyboard.press("Enter");
  await tab.locator("#message-list .message").nth(1).waitFor();
  assert.deepEqual(await tab.locator("#message-list .message-who").allTextContents(), ["Ann Lee", "You"]);
  assert.equal(await tab.locator("#message-list .message-text").first().textContent(), 'Can you send it? <img src=x onerror="window.__pwned=1">');
  assert.deepEqual((await calls(tab)).find((c) => c.cmd === "get_conversation_messages").args, { conversationId: "conv1" });
  assert.equal(await tab.locator("img").count(), 0);
  assert.equal(await tab.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(problems, []);
  await context.close();
});

// Fills every view with a little of everything.
async function seeded(tab) {
  await put(tab, {
    __tasks: [task("t1", "Send Ann the Q2 plan", { deadline_label: "Friday" }), task("t2", "Book the venue for the offsite", { contact: "Bo Chen", source_app_name: "Mail" }), task("t3", "Renew the domain", { status: "done", contact: null })],
    __kept: { t2: Date.now() - 60000 },
    __work: [{ task_id: "t1", artifact: "Q2 plan.odt", tool: "writer", app_name: "LibreOffice Writer", first_seen: 1, last_seen: 2, active_ms: 60000 }],
    __checkins: [{ task_id: "m1", description: "Call with Ann", question: "Did the call with Ann happen?", nudge: "", when: null, app: "Google Calendar", contact: "Ann", state: "asked", moment: false, quote: null }],
    __mail: [mail("p1", "pending"), mail("s1", "seen", { sender: "Bo Chen", summary: "Bo shares the offsite budget", category: "fyi" })],
    __mentions: [{ id: 7, sender: "Bo Chen", text: "@you can you check the launch date?", ts_utc: Date.now() - HOUR, conversation_title: "#launch", app_name: "Slack", is_group: true, site: null }],
    __conversations: [{ id: "conv1", app_name: "WhatsApp", thread_key: "k", title: "Ann Lee", url: null, message_count: 2, last_message_at: Date.now() - HOUR, last_opened_at: null }],
    __ready: [{ id: "r1", kind: "followup", title: "Follow up with Ann about the Q2 plan", why: "Ann has not answered since Tuesday", source: "Thunderbird",
                contact: "Ann Lee", chat_id: "c1", quotes: [], state: "ready", later_until: null, created_at: Date.now() - HOUR }],
  });
}

// Without a tray the shell says so once: Today shows what closing the
// window does and how to quit; Quit Quillet quits, Got it puts it away, and
// a tray that comes later takes it away too.
test("no tray: Today says what closing does and how to quit, and its Quit button quits", async () => {
  const { tab, context, problems } = await shellPage({ replies: { quit_app: null } });
  await tab.locator(".chip").first().waitFor();
  const box = tab.getByRole("region", { name: "No tray" });
  assert.equal(await box.isVisible(), false);
  await emit(tab, "tray-state", { shown: false });
  await box.waitFor();
  assert.equal(await box.locator(".update-banner-text").textContent(),
    "This desktop has no tray, so Quillet has no icon there. Closing this window leaves Nimbo reading with nothing on " +
    "screen; start Quillet again to bring the window back. To quit, press Ctrl+Q in this window or Quit Quillet here.");
  await tab.screenshot({ path: path.join(screens, "today-no-tray.png") });
  await box.getByRole("button", { name: "Quit Quillet" }).click();
  await tab.waitForFunction(() => window.__calls.some((c) => c.cmd === "quit_app"));
  await box.getByRole("button", { name: "Got it" }).click();
  assert.equal(await box.isVisible(), false);
  await emit(tab, "tray-state", { shown: false });
  await box.waitFor();
  await emit(tab, "tray-state", { shown: true });
  await box.waitFor({ state: "hidden" });
  assert.deepEqual(problems, []);
  await context.close();
});

test("each view in light and dark, and at 200 % zoom, fits its window", async () => {
  for (const colorScheme of ["light", "dark"]) {
    for (const [zoom, viewport] of [[1, { width: 1100, height: 720 }], [1, { width: 800, height: 600 }], [2, { width: 640, height: 400 }]]) {
      const { tab, context, problems } = await shellPage({
        colorScheme,
        viewport,
        replies: {
          list_chats: [{ id: "c1", title: "Atlas launch date", started_at: 1, updated_at: Date.now() - 60000 }],
          get_session_turns: [
            { speaker: "user", text: "When is the Atlas launch?", created_at: 1, sources: [] },
            { speaker: "nimbo", text: "It moves to **14 May**.", created_at: 2, sources: [] },
          ],
        },
      });
      // 200 %: a window of 1280 by 800 shows 640 by 400 CSS pixels.
      await seeded(tab);
      await tab.locator(".turn-nimbo").waitFor();
      for (const name of ["today", "tasks", "inbox"]) {
        await emit(tab, "navigate", name);
        await tab.locator(name === "today" ? ".event" : "#view-" + name + " li.row").first().waitFor();
        if (name === "today") await tab.locator("#ready > li.row").waitFor();
        const wide = await tab.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
        assert.ok(wide <= 0, `${name} at ${zoom * 100} % is ${wide} px too wide`);
        // The question keeps room to be read: the buttons go under it first.
        if (name === "today") {
          const ask = await tab.evaluate(() => document.getElementById("question").getBoundingClientRect().width);
          assert.ok(ask >= 224, `the ask box is ${ask} px wide at ${viewport.width}×${viewport.height}`);
        }
        const size = zoom === 2 ? "-200" : viewport.width === 800 ? "-800" : "";
        await tab.screenshot({ path: path.join(screens, `main-${name}-${colorScheme}${size}.png`), fullPage: zoom === 2 });
      }
      assert.deepEqual(problems, []);
      await context.close();
    }
  }
});
