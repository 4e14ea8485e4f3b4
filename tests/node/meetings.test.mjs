// The main window's Meetings view against a scripted preparation store that
// keeps the commands' rules (a point already there is not added again and
// tells nobody; a change says "meeting-prep-changed"), driven by the
// keyboard alone in light and dark: answer and skip questions, correct the
// people, drop a point, add "Budget" twice, rebuild, open the notes, and
// text from outside shown as text. Pictures go to QUILLET_SCREENS.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { launch, servedPage, calls, release, tabTo } from "./harness.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser.close();
});

const screens = process.env.QUILLET_SCREENS || path.join(os.tmpdir(), "quillet-screens");
mkdirSync(screens, { recursive: true });

const XSS = "<img src=x onerror=alert(1)>";
const HOUR = 3600000;

function meetings() {
  const prep = (task_id, extra) => ({
    task_id, code: null, participants: ["Ann Lee"], agenda: "Ann wants to agree the Q2 figures before the board.",
    questions: [], predictions: [], thin: false, meeting_at: Date.now() + 2 * HOUR, updated_at: Date.now() - HOUR,
    last_time: null, dropped: [], ...extra,
  });
  return [
    {
      task_id: "m1", description: "Atlas sync with Ann", contact: "Ann Lee", when: Date.now() + 2 * HOUR, code: "abc-defg-hij",
      last_time: "Sounds good, send me the deck before we talk", app_name: "WhatsApp", proposal: null,
      prep: prep("m1", {
        questions: [{ question: "What do you want from the call?", answer: null }, { question: "Is Bo joining?", answer: null }],
        predictions: [
          { point: "Office move", why: "Ann asked about it last week.", source: "Ann: where are you moving?", say: "We move in May." },
          { point: "budget", why: "The board meets on Friday.", source: "the Q2 figures", say: null },
          { point: XSS, why: XSS, source: "a page", say: XSS },
        ],
      }),
    },
    { task_id: "m2", description: "Lunch with Bo " + XSS, contact: XSS, when: Date.now() + 5 * HOUR, code: null, last_time: null, app_name: null, proposal: XSS, prep: null },
  ];
}

// The store behind the scripted commands, with the rules of the real ones.
function scripted() {
  const r = window.__replies;
  const same = (a, b) => a.toLowerCase() === b.toLowerCase();
  const prepOf = (id) => window.__meetings.find((m) => m.task_id === id).prep;
  const changed = (prep) => {
    prep.updated_at = Date.now();
    setTimeout(() => window.__quilletEvent("meeting-prep-changed", null), 0);
    return JSON.parse(JSON.stringify(prep));
  };
  r.upcoming_meetings = () => JSON.parse(JSON.stringify(window.__meetings));
  r.answer_prep_question = ({ taskId, index, answer }) => {
    const prep = prepOf(taskId);
    if (index < prep.questions.length) prep.questions[index].answer = answer;
    return changed(prep);
  };
  r.skip_prep_question = ({ taskId, index }) => r.answer_prep_question({ taskId, index, answer: "" });
  r.set_prep_participants = ({ taskId, names }) => {
    const prep = prepOf(taskId);
    prep.participants = names.map((n) => n.trim()).filter((n) => n);
    return changed(prep);
  };
  r.add_prediction = ({ taskId, point }) => {
    const text = point.trim();
    if (!text) return Promise.reject(new Error("an empty point"));
    const prep = prepOf(taskId);
    if (prep.predictions.some((p) => same(p.point, text))) return JSON.parse(JSON.stringify(prep));
    prep.dropped = prep.dropped.filter((d) => !same(d, text));
    prep.predictions.unshift({ point: text, why: "You added this.", source: "you", say: null });
    return changed(prep);
  };
  r.drop_prediction = ({ taskId, index }) => {
    const prep = prepOf(taskId);
    if (index >= prep.predictions.length) return Promise.reject(new Error("no such point"));
    const [gone] = prep.predictions.splice(index, 1);
    if (!prep.dropped.some((d) => same(d, gone.point))) prep.dropped.push(gone.point);
    return changed(prep);
  };
  r.rebuild_meeting_prep = ({ taskId }) => {
    const m = window.__meetings.find((x) => x.task_id === taskId);
    m.prep = m.prep || { task_id: taskId, code: null, participants: [], agenda: "Lunch, nothing to prepare.", questions: [], predictions: [], thin: true, meeting_at: null, updated_at: 0, last_time: null, dropped: [] };
    return changed(m.prep);
  };
  r.pre_meeting_notes = () => null;
}

async function meetingsPage(colorScheme) {
  const opened = await servedPage(browser, "index.html", { colorScheme, viewport: { width: 1000, height: 800 }, replies: { list_chats: [], home_feed: { suggestions: [], calendar_today: [] } } });
  await opened.tab.evaluate((list) => (window.__meetings = list), meetings());
  await opened.tab.evaluate(scripted);
  return opened;
}

// Tab (or Shift+Tab) until the focus is on an element matching `selector`.
const first = '#meetings > li.row[data-key="m1"]';
const pointsOf = (tab) => tab.locator(first + " .point-text").allTextContents();
const READS = ["upcoming_meetings", "list_chats", "home_feed", "ready_list", "pending_actions", "update_status", "get_first_run_complete", "list_meeting_notes", "meeting_brief_for", "get_features", "meeting_prep_offer", "meeting_briefs_unseen"];
// The notes list asks, without arguments, whether its actions are there.
const PROBES = ["summarise_meeting", "export_meeting_note", "copy_meeting_note_markdown"];
const probe = (c) => PROBES.includes(c.cmd) && !Object.keys(c.args).length;
// The main window's marks of what was opened and painted change nothing.
const MARKS = ["record_screen_view", "frontend_ready"];
const changes = async (tab) => (await calls(tab)).filter((c) => !READS.includes(c.cmd) && !MARKS.includes(c.cmd) && !probe(c));

for (const colorScheme of ["light", "dark"]) {
  test(`the preparation is worked on with the keyboard alone (${colorScheme})`, async () => {
    const { tab, context, problems } = await meetingsPage(colorScheme);
    await tab.locator(".rail").waitFor();
    await tab.keyboard.press("Control+4");
    await tab.locator(first).waitFor();
    assert.equal(await tab.locator("#meetings li.row:focus").getAttribute("data-key"), "m1");
    const row = tab.locator(first);
    assert.equal(await row.locator(".meeting-title").textContent(), "Atlas sync with Ann");
    assert.equal(await row.locator(".meeting-agenda").textContent(), "Ann wants to agree the Q2 figures before the board.");
    assert.equal(await row.locator(".meeting-last").textContent(), "Last time: Sounds good, send me the deck before we talk");
    assert.equal(await row.locator(".meeting-people input").inputValue(), "Ann Lee");
    // Text from the model and from other people is text, never markup.
    assert.deepEqual(await pointsOf(tab), ["Office move", "budget", XSS]);
    assert.equal(await row.locator(".point-why").nth(2).textContent(), XSS);
    assert.equal(await row.locator(".point-say").nth(1).textContent(), "You could say: " + XSS);
    const lunch = tab.locator('#meetings > li.row[data-key="m2"]');
    assert.equal(await lunch.locator(".meeting-title").textContent(), "Lunch with Bo " + XSS);
    assert.equal(await lunch.locator(".loop-quote").textContent(), XSS);
    assert.equal(await lunch.locator(".empty").textContent(), "Nimbo has not prepared this meeting yet.");

    // Answer the first question: Tab from the meeting reaches its field.
    await tabTo(tab, first + " .meeting-answer input");
    await tab.keyboard.type("To agree the Q2 budget");
    await tab.keyboard.press("Enter");
    await row.locator(".question-answer").waitFor();
    assert.equal(await row.locator(".question-answer").textContent(), "Your answer: To agree the Q2 budget");
    // The other question is skipped with its own button.
    await tabTo(tab, first + ' [data-ctl="m1|skip|1"]');
    await tab.keyboard.press("Enter");
    await row.locator(".question-skipped").waitFor();
    assert.equal(await row.locator(".meeting-answer").count(), 0);

    // The people: a blank entry between two names is left out.
    await tabTo(tab, first + " .meeting-people input");
    await tab.keyboard.press("Control+A");
    await tab.keyboard.type("Ann Lee, , Bo Chen ");
    await tab.keyboard.press("Enter");
    await tab.waitForFunction(() => window.__calls.some((c) => c.cmd === "set_prep_participants"));
    await tab.waitForFunction(() => document.querySelector('[data-ctl="m1|people"]').value === "Ann Lee, Bo Chen");

    // Drop "Office move".
    await tabTo(tab, first + ' [data-ctl="m1|drop|0"]');
    assert.equal(await tab.evaluate(() => document.activeElement.getAttribute("aria-label")), "Drop the point: Office move");
    await tab.keyboard.press("Enter");
    await tab.waitForFunction(() => !Array.from(document.querySelectorAll(".point-text")).some((p) => p.textContent === "Office move"));

    // "Budget" twice: "budget" is there already, so the list keeps one.
    await tabTo(tab, first + " .meeting-add input");
    await tab.keyboard.type("Budget");
    await tab.keyboard.press("Enter");
    await tab.waitForFunction(() => window.__calls.filter((c) => c.cmd === "add_prediction").length === 1);
    assert.equal(await tab.evaluate(() => document.activeElement.dataset.ctl), "m1|add");
    await tab.keyboard.type("Budget");
    await tab.keyboard.press("Enter");
    await tab.waitForFunction(() => window.__calls.filter((c) => c.cmd === "add_prediction").length === 2);
    await tab.locator(first + " .point-text").first().waitFor();
    assert.deepEqual(await pointsOf(tab), ["budget", XSS]);
    // A point the user adds shows first.
    await tab.keyboard.type("Hiring plan");
    await tab.keyboard.press("Enter");
    await tab.waitForFunction(() => document.querySelector(".point-text").textContent === "Hiring plan");
    assert.deepEqual(await pointsOf(tab), ["Hiring plan", "budget", XSS]);

    // A rebuild says so while it runs and takes no second one.
    await tab.evaluate(() => (window.__replies.rebuild_meeting_prep = "hold"));
    await tabTo(tab, first + ' [data-ctl="m1|rebuild"]');
    await tab.keyboard.press("Enter");
    await row.locator(".meeting-status:not([hidden])").waitFor();
    assert.equal(await row.locator(".meeting-status").textContent(), "Nimbo is rebuilding this preparation…");
    assert.equal(await row.locator('[data-ctl="m1|rebuild"]').isDisabled(), true);
    await release(tab, "rebuild_meeting_prep", null);
    await tab.waitForFunction(() => document.querySelector('[data-key="m1"] .meeting-status').hidden);

    // The notes card opens from its button.
    await tabTo(tab, first + ' [data-ctl="m1|notes"]');
    await tab.keyboard.press("Enter");
    await tab.waitForFunction(() => window.__calls.some((c) => c.cmd === "pre_meeting_notes"));

    assert.deepEqual(await changes(tab), [
      { cmd: "answer_prep_question", args: { taskId: "m1", index: 0, answer: "To agree the Q2 budget" } },
      { cmd: "skip_prep_question", args: { taskId: "m1", index: 1 } },
      { cmd: "set_prep_participants", args: { taskId: "m1", names: ["Ann Lee", "Bo Chen"] } },
      { cmd: "drop_prediction", args: { taskId: "m1", index: 0 } },
      { cmd: "add_prediction", args: { taskId: "m1", point: "Budget" } },
      { cmd: "add_prediction", args: { taskId: "m1", point: "Budget" } },
      { cmd: "add_prediction", args: { taskId: "m1", point: "Hiring plan" } },
      { cmd: "rebuild_meeting_prep", args: { taskId: "m1" } },
      { cmd: "pre_meeting_notes", args: { taskId: "m1" } },
    ]);
    assert.equal(await tab.locator("img").count(), 0);
    const wide = await tab.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    assert.ok(wide <= 0, `the view is ${wide} px too wide`);
    await tab.screenshot({ path: path.join(screens, `main-meetings-${colorScheme}.png`), fullPage: true });
    assert.deepEqual(problems, []);
    await context.close();
  });
}

test("a refused change is said in its meeting and a preparation made elsewhere is drawn", async () => {
  const { tab, context, problems } = await meetingsPage("light");
  await tab.keyboard.press("Control+4");
  await tab.locator(first).waitFor();
  // Another window dropped the point meanwhile: this one's index is stale.
  await tab.evaluate(() => window.__meetings[0].prep.predictions.splice(0, 3));
  await tabTo(tab, first + ' [data-ctl="m1|drop|2"]');
  await tab.keyboard.press("Enter");
  await tab.locator(first + " .error:not([hidden])").waitFor();
  assert.equal(await tab.locator(first + " .error").textContent(), "no such point");
  assert.equal(await tab.locator(first + " .point-text").count(), 0);
  // The background preparation tells the view, which draws it.
  await tab.evaluate(() => {
    window.__meetings[1].prep = { task_id: "m2", code: null, participants: ["Bo Chen"], agenda: "Bo wants to talk about the offsite.", questions: [], predictions: [], thin: false, meeting_at: null, updated_at: 1, last_time: null, dropped: [] };
    window.__quilletEvent("meeting-prep-changed", null);
  });
  await tab.locator('#meetings > li.row[data-key="m2"] .meeting-agenda').waitFor();
  assert.equal(await tab.locator('#meetings > li.row[data-key="m2"] .meeting-agenda').textContent(), "Bo wants to talk about the offsite.");
  // The refusal stays with its meeting across the redraw.
  assert.equal(await tab.locator(first + " .error").textContent(), "no such point");
  assert.deepEqual(problems, []);
  await context.close();
});

test("what the user is typing survives a preparation redrawn in the background", async () => {
  const { tab, context, problems } = await meetingsPage("light");
  await tab.keyboard.press("Control+4");
  await tab.locator(first).waitFor();
  await tabTo(tab, first + " .meeting-answer input");
  await tab.keyboard.type("To agree");
  // Another field the user typed into but left.
  await tab.evaluate(() => {
    const people = document.querySelector('[data-ctl="m1|people"]');
    people.value = "Ann Lee, Bo";
    people.dispatchEvent(new Event("input"));
  });
  const drawn = (await calls(tab)).filter((c) => c.cmd === "upcoming_meetings").length;
  await tab.evaluate(() => {
    window.__meetings[0].prep.agenda = "Ann moved the board meeting.";
    window.__quilletEvent("meeting-prep-changed", null);
  });
  await tab.waitForFunction((n) => window.__calls.filter((c) => c.cmd === "upcoming_meetings").length > n, drawn);
  await tab.locator(first + " .meeting-agenda").filter({ hasText: "Ann moved the board meeting." }).waitFor();
  await tab.keyboard.type(" the budget");
  assert.equal(await tab.locator(first + " .meeting-answer input").first().inputValue(), "To agree the budget");
  assert.equal(await tab.locator('[data-ctl="m1|people"]').inputValue(), "Ann Lee, Bo");
  await tab.keyboard.press("Enter");
  await tab.waitForFunction(() => window.__calls.some((c) => c.cmd === "answer_prep_question"));
  assert.deepEqual((await changes(tab))[0], { cmd: "answer_prep_question", args: { taskId: "m1", index: 0, answer: "To agree the budget" } });

  // A field selected whole to be typed over, and a redraw before the first
  // key: what is typed still replaces the selection.
  await tab.evaluate(() => {
    const people = document.querySelector('[data-ctl="m1|people"]');
    people.value = "Ann Lee";
    delete people.dataset.typed;
    people.focus();
    people.select();
  });
  const before = (await calls(tab)).filter((c) => c.cmd === "upcoming_meetings").length;
  await tab.evaluate(() => window.__quilletEvent("meeting-prep-changed", null));
  await tab.waitForFunction((n) => window.__calls.filter((c) => c.cmd === "upcoming_meetings").length > n, before);
  await tab.keyboard.type("Cy Diaz");
  assert.equal(await tab.locator('[data-ctl="m1|people"]').inputValue(), "Cy Diaz");
  assert.deepEqual(problems, []);
  await context.close();
});
