// The voice overlay, the sticky plan and the helper card against scripted
// events and replies: heard text partial then final, errors, a wake
// question asked and answered, a reminder's three buttons, a move that is
// remembered and put back, a plan with drafts to copy, the card's typed
// question and quiet-for-the-call, markup kept as text, light and dark.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, servedPage, emit, calls, refuse } from "./harness.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser.close();
});

const text = (tab, sel) => tab.$eval(sel, (e) => e.textContent);
const hidden = (tab, sel) => tab.$eval(sel, (e) => e.hidden);
const sent = async (tab, cmd) => (await calls(tab)).filter((c) => c.cmd === cmd);
const lastArgs = async (tab, cmd) => (await sent(tab, cmd)).pop()?.args;
const ready = (tab) => tab.waitForFunction(() => window.__quilletEvent);
// No element came out of text from outside, and no handler in it ran.
async function noMarkup(tab, sel) {
  assert.equal(await tab.$$eval(sel + " *", (x) => x.filter((e) => !e.classList.contains("plan-score")).length), 0, sel);
  assert.equal(await tab.evaluate(() => window.__pwned), undefined);
}

const PANEL_REPLIES = { window_moved: false, resize_overlay: null, resize_sticky: null, resize_card: null,
                        hide_overlay: null, hide_sticky: null, start_window_drag: null, remember_window_spot: null,
                        reset_window_spot: null };

test("the overlay shows what is heard partial then final, as text, and the errors", async () => {
  const { tab, context, problems } = await servedPage(browser, "overlay.html", { replies: PANEL_REPLIES });
  await ready(tab);
  const heard = 'Send <b>Ada</b> the <img src=x onerror="window.__pwned=1">deck';
  await emit(tab, "voice-transcript", { text: heard, is_final: false });
  assert.equal(await text(tab, "#transcript"), heard);
  assert.equal(await tab.$eval("#transcript", (e) => e.classList.contains("partial")), true);
  await noMarkup(tab, "#transcript");
  await emit(tab, "voice-transcript", { text: "Send Ada the deck.", is_final: true });
  assert.equal(await text(tab, "#transcript"), "Send Ada the deck.");
  assert.equal(await tab.$eval("#transcript", (e) => e.classList.contains("partial")), false);

  // The listener's record, the plain text of older emitters, and the
  // hosted conversation's error all show.
  for (const [name, payload, shown] of [
    ["voice-error", { message: "The microphone is <i>busy</i>" }, "The microphone is <i>busy</i>"],
    ["voice-error", "Speech recognition stopped", "Speech recognition stopped"],
    ["live-error", "The connection kept dropping.", "The connection kept dropping."],
  ]) {
    await emit(tab, name, payload);
    assert.equal(await text(tab, "#error"), shown, name);
    assert.equal(await hidden(tab, "#error"), false);
  }
  await noMarkup(tab, "#error");

  for (const [name, payload, state] of [
    ["nimbo-started-speaking", null, "Nimbo is speaking…"],
    ["nimbo-finished-speaking", null, "Listening…"],
    ["live-reconnecting", null, "Reconnecting…"],
  ]) {
    await emit(tab, name, payload);
    assert.equal(await text(tab, "#state"), state, name);
  }
  const level = () => tab.$eval("#level", (e) => e.style.transform);
  await emit(tab, "voice-level", 0.5);
  assert.equal(await level(), "scaleX(0.5)");
  await emit(tab, "live-level", { level: 3, state: "listening" });
  assert.equal(await level(), "scaleX(1)", "kept within the meter");
  await emit(tab, "live-level", { level: null });
  assert.equal(await level(), "scaleX(1)", "a reading that is no number changes nothing");

  // The wake phrase starts a fresh turn.
  await emit(tab, "wake-heard", null);
  assert.equal(await hidden(tab, "#transcript"), true);
  assert.equal(await hidden(tab, "#error"), true);
  assert.equal(await text(tab, "#state"), "Listening…");

  await tab.keyboard.press("Escape");
  assert.equal((await sent(tab, "hide_overlay")).length, 1);
  assert.ok((await lastArgs(tab, "resize_overlay")).height >= 70, "the bar's height goes to the shell");
  assert.deepEqual(problems, []);
  await context.close();
});

test("a wake question is asked and its answer shown as text; a failed ask says why", async () => {
  const answer = "It ships **Friday**. <script>window.__pwned=1</script><img src=x onerror=\"window.__pwned=1\">";
  const { tab, context, problems } = await servedPage(browser, "overlay.html", { replies: PANEL_REPLIES });
  await ready(tab);
  await tab.evaluate((a) => (window.__replies.ask_nimbo = () => ({ answer: a, sources: [], model: "m" })), answer);
  const before = (await lastArgs(tab, "resize_overlay"))?.height ?? 0;
  await emit(tab, "wake-question", "When does Atlas ship?");
  await tab.waitForFunction(() => !document.getElementById("answer").hidden);
  assert.deepEqual(await sent(tab, "ask_nimbo"), [{ cmd: "ask_nimbo", args: { question: "When does Atlas ship?" } }]);
  assert.equal(await text(tab, "#transcript"), "When does Atlas ship?");
  assert.equal(await text(tab, "#answer"), answer);
  await noMarkup(tab, "#answer");
  await tab.waitForFunction((h) => window.__calls.filter((c) => c.cmd === "resize_overlay").pop()?.args.height > h, before);

  // A question about the user's own list is answered from the loops, no model asked.
  await tab.evaluate(() => (window.__replies.try_task_summary = ({ question }) => (/plate/.test(question)
    ? { open_count: 3, overdue_count: 1, tasks: [{ id: "t1", description: "Send <b>Grace</b> the deck" }, { id: "t2", description: "Call the bank" }] } : null)));
  await emit(tab, "wake-question", "What's on my plate?");
  await tab.waitForFunction(() => document.getElementById("answer").textContent.startsWith("You have"));
  assert.equal(await text(tab, "#answer"), "You have 3 open loops, 1 overdue. Send <b>Grace</b> the deck; Call the bank.");
  await noMarkup(tab, "#answer");
  assert.equal((await sent(tab, "ask_nimbo")).length, 1);

  await tab.evaluate(() => (window.__replies.ask_nimbo = "hold"));
  await emit(tab, "wake-question", "And the deck?");
  assert.equal(await text(tab, "#state"), "Thinking…");
  // Refused without words (no sign-in, or the model failed): the bar says it itself.
  await refuse(tab, "ask_nimbo", "");
  await tab.waitForFunction(() => !document.getElementById("error").hidden);
  assert.equal(await text(tab, "#error"), "Nimbo could not answer. Check that you are signed in under Settings › Account or have your own OpenAI key under Settings › Keys, then ask again.");
  assert.equal(await hidden(tab, "#answer"), true, "the earlier answer is gone");
  // A question of blanks asks nothing.
  await emit(tab, "wake-question", "   ");
  assert.equal((await sent(tab, "ask_nimbo")).length, 2);
  assert.deepEqual((await sent(tab, "try_task_summary")).map((c) => c.args.question), ["When does Atlas ship?", "What's on my plate?", "And the deck?"]);
  assert.deepEqual(problems, []);
  await context.close();
});

const LOOP = {
  id: "t1", description: "Send <b>Grace</b> the launch deck", source_app_name: "Slack", source_window_title: null,
  source_snippet: "", source_line: null, deadline_ts: null, deadline_label: "tomorrow 11:00", status: "open",
  confidence: "high", reasoning: null, created_at: 1, snoozed_until: null, last_reminded_at: null, reminder_count: 1,
  completed_by: null, completion_evidence: null, kind: "task", contact: "Grace", also_needs_reply: false, is_dev: null,
  completed_at: null, dismissal_classification: null, dismissal_reasoning: null, source_site: null,
  completion_understanding: null, continues_task_id: null,
};

test("a reminder's Done, Snooze and Dismiss call their loop commands; a refused one keeps the card", async () => {
  const { tab, context, problems } = await servedPage(browser, "overlay.html", {
    replies: { ...PANEL_REPLIES, mark_task_done: null, snooze_task: null, dismiss_task: null },
  });
  await ready(tab);
  const cases = [
    { press: ["#done"], cmd: "mark_task_done", state: "Marked done" },
    { press: ["#snooze", "text=In 1 hour"], cmd: "snooze_task", state: /^Snoozed until / },
    { press: ["#dismiss"], cmd: "dismiss_task", state: "Dismissed" },
  ];
  for (const [i, c] of cases.entries()) {
    const id = "t" + i;
    await emit(tab, "task-reminder", { ...LOOP, id });
    assert.equal(await hidden(tab, "#reminder"), false);
    assert.equal(await text(tab, "#reminder-title"), LOOP.description);
    await noMarkup(tab, "#reminder-title");
    assert.equal(await text(tab, "#reminder-meta"), "due tomorrow 11:00 · with Grace · from Slack");
    const at = Date.now();
    for (const sel of c.press) await tab.click(sel);
    await tab.waitForFunction(() => document.getElementById("reminder").hidden);
    const args = await lastArgs(tab, c.cmd);
    assert.equal(args.id, id, c.cmd);
    if (c.cmd === "snooze_task") {
      assert.ok(Math.abs(args.untilTs - (at + 3600000)) < 60000, "an hour from now: " + args.untilTs);
    } else {
      assert.deepEqual(Object.keys(args), ["id"]);
    }
    assert.match(await text(tab, "#state"), c.state instanceof RegExp ? c.state : new RegExp("^" + c.state + "$"));
  }
  // Each button called only its own command, once.
  for (const c of cases) assert.equal((await sent(tab, c.cmd)).length, 1, c.cmd);

  await tab.evaluate(() => (window.__replies.mark_task_done = "hold"));
  await emit(tab, "task-reminder", { ...LOOP, id: "t9", deadline_label: null, contact: null });
  assert.equal(await text(tab, "#reminder-meta"), "from Slack");
  await tab.click("#done");
  await refuse(tab, "mark_task_done", "task not found");
  await tab.waitForFunction(() => !document.getElementById("reminder-error").hidden);
  assert.equal(await text(tab, "#reminder-error"), "That did not go through: task not found");
  assert.equal(await hidden(tab, "#reminder"), false);
  assert.deepEqual(problems, []);
  await context.close();
});

test("a moved panel remembers its spot once the move ends, and Put back forgets it", async () => {
  // The overlay learns from "overlay-moved"; the sticky from its own call.
  for (const { page, grip, movedEvent } of [
    { page: "overlay.html", grip: "#state", movedEvent: true },
    { page: "sticky.html", grip: ".sticky-label", movedEvent: false },
  ]) {
    const { tab, context, problems } = await servedPage(browser, page, { replies: PANEL_REPLIES });
    await ready(tab);
    await tab.waitForFunction(() => window.__calls.some((c) => c.cmd === "window_moved"));
    assert.deepEqual((await sent(tab, "window_moved"))[0].args, { label: page.replace(".html", "") });
    assert.equal(await hidden(tab, "#put-back"), true, page);

    // A press on a button is no move.
    await tab.hover("#close");
    await tab.mouse.down();
    await tab.mouse.up();
    assert.equal((await sent(tab, "start_window_drag")).length, 0, page);

    await tab.hover(grip);
    await tab.mouse.down();
    await tab.waitForFunction(() => window.__calls.some((c) => c.cmd === "start_window_drag"));
    assert.equal((await sent(tab, "remember_window_spot")).length, 0, "not while the move goes on");
    await tab.mouse.up();
    await tab.waitForFunction(() => window.__calls.some((c) => c.cmd === "remember_window_spot"));
    const order = (await calls(tab)).map((c) => c.cmd).filter((c) => c === "start_window_drag" || c === "remember_window_spot");
    assert.deepEqual(order, ["start_window_drag", "remember_window_spot"], page);
    if (movedEvent) {
      assert.equal(await hidden(tab, "#put-back"), true, "the overlay waits for the shell's word");
      await emit(tab, "overlay-moved", true);
    }
    await tab.waitForSelector("#put-back:not([hidden])");
    await tab.click("#put-back");
    await tab.waitForSelector("#put-back", { state: "hidden" });
    assert.equal((await sent(tab, "reset_window_spot")).length, 1, page);

    // A move the shell refused to start is not remembered.
    await tab.evaluate(() => delete window.__replies.start_window_drag);
    await tab.hover(grip);
    await tab.mouse.down();
    await tab.mouse.up();
    await tab.mouse.move(5, 5);
    await tab.waitForFunction(() => window.__calls.filter((c) => c.cmd === "start_window_drag").length === 2);
    await tab.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    assert.equal((await sent(tab, "remember_window_spot")).length, 1, page);
    assert.deepEqual(problems, []);
    await context.close();
  }
});

const PLAN = {
  action: "Draft a reply",
  drafts: [
    { body: "Short and warm.", text: "Hi Grace, the deck is <b>attached</b> <img src=x onerror=\"window.__pwned=1\">", why: "She asked on Monday." },
    { body: "", text: "Sending it tonight.", why: "" },
  ],
  drafts_label: "messages you could send",
  headline: "  Reply to Grace about the deck ",
  intro: "She is waiting for the launch deck.",
  knows: [{ body: "in #launch", text: "Grace asked for the deck <script>window.__pwned=1</script>", why: "Slack, Monday" }],
  list_kind: "messages",
  task_id: "t1",
  voice: { examples: ["Hi Grace!"], kept_out: ["legal footer"], learned: ["You sign off with a dash"], measured_on: 42,
           scores: [81.6, null], where: "Slack and mail" },
};

test("the sticky shows a plan as text, copies a draft and follows the list's kind", async () => {
  const { tab, context, problems } = await servedPage(browser, "sticky.html", {
    replies: PANEL_REPLIES, secure: true, permissions: ["clipboard-read", "clipboard-write"],
  });
  await ready(tab);
  assert.equal(await hidden(tab, "#plan"), true);
  await emit(tab, "sticky-help", PLAN);
  assert.equal(await hidden(tab, "#plan"), false);
  assert.equal(await text(tab, "#headline"), "Reply to Grace about the deck");
  assert.equal(await text(tab, "#intro"), PLAN.intro);
  assert.deepEqual(await tab.$$eval("#knows li p", (x) => x.map((e) => e.textContent)),
                   [PLAN.knows[0].text, "in #launch", "Slack, Monday"]);
  assert.equal(await text(tab, "#drafts-label"), "messages you could send");
  assert.equal(await tab.$eval("#drafts", (e) => e.tagName), "OL", "messages are numbered");
  const drafts = await tab.$$eval("#drafts > li", (x) => x.map((li) => li.querySelector(".plan-item-text").textContent));
  assert.deepEqual(drafts, [PLAN.drafts[0].text + " 82% like you", "Sending it tonight."], "a null score shows nothing");
  await noMarkup(tab, "#knows .plan-item-text");
  assert.equal(await tab.$$eval("#drafts .plan-item-text b, #drafts img", (x) => x.length), 0);
  assert.equal(await tab.evaluate(() => window.__pwned), undefined);
  assert.equal(await text(tab, "#voice-line"), "Measured on 42 of your messages · Slack and mail.");
  assert.deepEqual(await tab.$$eval("#voice-lists li", (x) => x.map((e) => e.textContent)),
                   ["Hi Grace!", "You sign off with a dash", "legal footer"]);

  // The shell gives the panel its default size each time it shows a plan:
  // the same plan again sends its height again.
  const sized = (await sent(tab, "resize_sticky")).length;
  await emit(tab, "sticky-help", PLAN);
  assert.equal((await sent(tab, "resize_sticky")).length, sized + 1);
  assert.equal((await sent(tab, "resize_sticky")).at(-1).args.height, (await sent(tab, "resize_sticky")).at(-2).args.height);

  await tab.click("#drafts > li:first-child .plan-copy");
  await tab.waitForFunction(() => document.querySelector("#drafts .plan-copy").textContent === "Copied");
  assert.equal(await tab.evaluate(() => navigator.clipboard.readText()), PLAN.drafts[0].text);

  // A plan of points from the voice tools: facts as plain texts, no voice
  // measure, no drafts.
  await emit(tab, "sticky-help", { ...PLAN, list_kind: "points", knows: ["The deck is in Drive"], drafts: [], voice: undefined,
                                   intro: "" });
  assert.equal(await tab.$eval("#drafts", (e) => e.tagName), "UL");
  assert.equal(await hidden(tab, "#drafts-box"), true);
  assert.equal(await hidden(tab, "#voice"), true);
  assert.equal(await hidden(tab, "#intro"), true);
  assert.deepEqual(await tab.$$eval("#knows li", (x) => x.map((e) => e.textContent)), ["The deck is in Drive"]);

  assert.ok((await lastArgs(tab, "resize_sticky")).height > 0);
  await tab.keyboard.press("Escape");
  await tab.click("#close");
  assert.equal((await sent(tab, "hide_sticky")).length, 2);
  assert.deepEqual(problems, []);
  await context.close();
});

test("the card shows the call's agenda and sets or clears it by keyboard, saying a refusal", async () => {
  const { tab, context, problems } = await servedPage(browser, "card.html", {
    replies: { ...PANEL_REPLIES, hide_card_cmd: null, helper_set_agenda: null,
               helper_state: { on: true, quiet: false, mode: "active", agenda: "Budget <b>Q3</b>", participants: [], cards_shown: 0, thinks: 0 },
               get_meeting_assist_settings: { auto: true, suggest: true, private: true, opacity: 100 } },
  });
  await ready(tab);
  await emit(tab, "helper-card", { kind: "assist", title: "Ship date", body: "Friday", say: null, sources: [], confidence: 1, at: 1,
                                   id: "c1", streaming: false, label: "Live answer" });
  await tab.waitForFunction(() => document.getElementById("agenda").value === "Budget <b>Q3</b>");
  for (const [typed, sentText, said] of [["  Hiring plan ", "Hiring plan", "Agenda set."], ["", "", "Agenda cleared."]]) {
    await tab.focus("#agenda");
    await tab.keyboard.press("Control+a");
    if (typed) await tab.keyboard.type(typed);
    else await tab.keyboard.press("Delete");
    await tab.keyboard.press("Enter");
    await tab.waitForFunction((s) => document.getElementById("note").textContent === s, said);
    assert.deepEqual((await sent(tab, "helper_set_agenda")).pop().args, { text: sentText });
  }
  await tab.evaluate(() => (window.__replies.helper_set_agenda = "hold"));
  await tab.focus("#agenda");
  await tab.keyboard.press("Enter");
  await tab.waitForFunction(() => window.__held && window.__held.helper_set_agenda);
  await refuse(tab, "helper_set_agenda", "the helper is not running");
  await tab.waitForFunction(() => document.getElementById("note").textContent.startsWith("Nimbo could not keep the agenda: "));
  // The helper's own agenda comes back unless the field is being typed in.
  await tab.locator("#question").focus();
  await emit(tab, "helper-state", { on: true, quiet: false, mode: "active", agenda: "Roadmap", participants: [], cards_shown: 1, thinks: 0 });
  assert.equal(await tab.inputValue("#agenda"), "Roadmap");
  assert.deepEqual(problems, []);
  await context.close();
});

test("the card takes a typed question, help now, and quiet for the call, and shows the helper's state", async () => {
  const { tab, context, problems } = await servedPage(browser, "card.html", {
    replies: { ...PANEL_REPLIES, hide_card_cmd: null, meeting_assist_action: false, helper_dismiss_for_call: null,
               helper_state: { on: true, quiet: false, mode: "active", agenda: [], participants: [], cards_shown: 0, thinks: 0 },
               get_meeting_assist_settings: { auto: true, suggest: true, private: true, opacity: 100 } },
  });
  await ready(tab);
  await tab.evaluate(() => (window.__replies.meeting_assist_ask = (a) => a.question !== "outside a call"));
  const title = "Ship date <img src=x onerror=\"window.__pwned=1\">";
  await emit(tab, "helper-card", { kind: "assist", title, body: "Friday", say: null, sources: [], confidence: 1, at: 1,
                                   id: "c1", streaming: false, label: "Live answer" });
  assert.equal(await text(tab, "#title"), title);
  await noMarkup(tab, "#title");
  await tab.waitForFunction(() => document.getElementById("helper-state").textContent !== "");
  assert.equal(await text(tab, "#helper-state"), "Helping in this call · active");
  assert.equal(await hidden(tab, "#stop-for-call"), false);
  assert.ok((await lastArgs(tab, "resize_card")).height >= 120, "the card's height goes to the shell");
  const sized = (await sent(tab, "resize_card")).length;
  await emit(tab, "helper-card", { kind: "assist", title, body: "Friday", say: null, sources: [], confidence: 1, at: 1,
                                   id: "c1", streaming: false, label: "Live answer" });
  assert.equal((await sent(tab, "resize_card")).length, sized + 1, "a card shown again is sized again");

  // Typed by keyboard alone once the card has the keys.
  await tab.focus("#question");
  await tab.keyboard.type("  What did Ada promise?  ");
  await tab.keyboard.press("Enter");
  await tab.waitForFunction(() => !document.getElementById("note").hidden);
  assert.deepEqual(await lastArgs(tab, "meeting_assist_ask"), { question: "What did Ada promise?" });
  assert.equal(await tab.$eval("#question", (e) => e.value), "");
  assert.equal(await text(tab, "#note"), "Asked. The answer comes as a card.");
  await tab.fill("#question", "outside a call");
  await tab.press("#question", "Enter");
  await tab.waitForFunction(() => document.getElementById("note").textContent.includes("only during a call"));
  assert.equal(await tab.$eval("#question", (e) => e.value), "outside a call", "a refused question stays");
  // Escape in a field with text clears it and keeps the card.
  await tab.press("#question", "Escape");
  assert.equal(await tab.$eval("#question", (e) => e.value), "");
  assert.equal((await sent(tab, "hide_card_cmd")).length, 0);

  await tab.click("[data-action=what_to_say]");
  await tab.waitForFunction(() => document.getElementById("note").textContent === "Nimbo helps with this only during a call.");
  assert.deepEqual(await lastArgs(tab, "meeting_assist_action"), { action: "what_to_say" });

  await tab.click("#stop-for-call");
  await tab.waitForSelector("#card", { state: "hidden" });
  assert.equal((await sent(tab, "helper_dismiss_for_call")).length, 1);
  await emit(tab, "helper-state", { on: true, quiet: true, mode: "active", agenda: [], participants: [], cards_shown: 1, thinks: 0 });
  assert.equal(await text(tab, "#helper-state"), "Quiet for the rest of this call");
  assert.equal(await hidden(tab, "#stop-for-call"), true);

  await emit(tab, "helper-card", { kind: "assist", title: "Next", body: "", say: null, sources: [], confidence: 1, at: 2,
                                   id: "c2", streaming: false, label: "You asked" });
  await tab.keyboard.press("Escape");
  assert.equal((await sent(tab, "hide_card_cmd")).length, 1);
  assert.equal(await hidden(tab, "#card"), true);
  assert.deepEqual(problems, []);
  await context.close();
});

test("the panels follow the desktop's light and dark looks", async () => {
  const pages = [
    { page: "overlay.html", box: "#voice", show: ["voice-transcript", { text: "Hello", is_final: true }] },
    { page: "sticky.html", box: "#sticky", show: ["sticky-help", PLAN] },
    { page: "card.html", box: "#card", show: ["helper-card", { title: "T", body: "B", id: "c", label: "L", sources: [] }] },
  ];
  for (const { page, box, show } of pages) {
    const looks = {};
    for (const colorScheme of ["light", "dark"]) {
      const { tab, context, problems } = await servedPage(browser, page, { colorScheme, replies: PANEL_REPLIES });
      await ready(tab);
      await emit(tab, ...show);
      looks[colorScheme] = await tab.$eval(box, (e) => {
        const s = getComputedStyle(e);
        return { bg: s.backgroundColor, fg: s.color, page: getComputedStyle(document.body).backgroundColor };
      });
      assert.deepEqual(problems, [], page + " " + colorScheme);
      await context.close();
    }
    assert.notEqual(looks.light.bg, looks.dark.bg, page);
    assert.notEqual(looks.light.fg, looks.dark.fg, page);
    // The window itself stays see-through in both.
    assert.equal(looks.light.page, "rgba(0, 0, 0, 0)", page);
    assert.equal(looks.dark.page, "rgba(0, 0, 0, 0)", page);
  }
});
