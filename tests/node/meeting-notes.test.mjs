// The Meetings view's briefs and past meetings against scripted commands:
// a note's summary drawn from its blocks as DOM (headings, bold runs,
// nested bullets, the user's own lines marked), the transcript and the
// user's notes; Summarise now while the summary is written and after;
// Export, Copy and Export all with what they answer or refuse; a brief
// read and marked seen; "open-meeting-prep" bringing its meeting forward.
// Markup from a call or a model stays text. Pictures go to QUILLET_SCREENS.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { launch, servedPage, emit, calls, release, refuse } from "./harness.mjs";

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
const HOUR = 3600000;
const text = (t) => ({ kind: "text", text: t });
const strong = (t) => ({ kind: "strong", text: t });

function note(id, extra) {
  return {
    id, service: "Zoom", title: null, started_at: Date.now() - 3 * HOUR, ended_at: Date.now() - 2 * HOUR,
    transcript: "You: hello\nOthers: hi", summary: null, meeting_code: null, participants: ["Ann Lee"],
    summary_blocks: [], transcript_lines: [], display_title: "Call " + id, dropped: 0, my_notes: "", my_notes_at: null,
    summarised_at: null, ...extra,
  };
}

const NOTES = [
  note("n1", {
    display_title: "Atlas review", others_name: "Ann",
    summary: "Atlas review…",
    summary_blocks: [
      { kind: "paragraph", spans: [text("We went over the "), strong("launch"), text(" plan. " + XSS)] },
      { kind: "heading", text: "Decisions" },
      { kind: "bullets", items: [
        { spans: [text("Ship on Monday")], depth: 0, mine: true },
        { spans: [text("QA signs off "), strong("Thursday")], depth: 1, mine: false },
        { spans: [text(XSS)], depth: 0, mine: false },
      ] },
    ],
    transcript_lines: [
      { speaker: "me", text: "Can we ship Monday?" },
      { speaker: "others", speaker_index: 2, text: "Yes, " + XSS },
    ],
    my_notes: "- Ship on Monday",
  }),
  note("n2", { display_title: "Lunch with Bo", transcript: "You: " + "word ".repeat(50) }),
];

const UPCOMING = [
  { task_id: "m1", description: "Atlas sync with Ann", contact: "Ann Lee", when: Date.now() + 2 * HOUR, code: null, last_time: null, app_name: null, proposal: null, prep: null },
  { task_id: "m2", description: "Board call", contact: null, when: Date.now() + 5 * HOUR, code: null, last_time: null, app_name: null, proposal: null, prep: null },
];

async function meetingsPage(options = {}, absent = []) {
  const opened = await servedPage(browser, "index.html", {
    ...options,
    replies: {
      list_chats: [], home_feed: { suggestions: [], calendar_today: [] }, get_first_run_complete: true, upcoming_meetings: UPCOMING,
      ...(options.replies || {}),
    },
  });
  await opened.tab.evaluate(([notes, xss, absent]) => {
    window.__notes = notes;
    window.__absent = absent;
    const r = window.__replies;
    r.list_meeting_notes = () => window.__notes;
    r.meeting_brief_for = ({ taskId }) =>
      taskId === "m1" ? { task_id: "m1", message: "Ann will ask about the budget. " + xss, chat_id: null, created_at: 1, seen_at: window.__seen || null } : null;
    r.mark_meeting_brief_seen = () => ((window.__seen = Date.now()), null);
    r.export_meeting_note = ({ id }) => "/home/u/Downloads/Quillet notes/2026-12-16 15.07 " + id + ".md";
    r.copy_meeting_note_markdown = () => null;
    r.export_all_meeting_notes = { count: 1, written: 0, skipped: 1, folder: "/home/u/Downloads/Quillet notes" };
    for (const name of window.__absent || []) r[name] = () => Promise.reject(new Error("Command " + name + " not found"));
  }, [NOTES, XSS, absent]);
  await emit(opened.tab, "navigate", "meetings");
  await opened.tab.locator("#meeting-notes li.row").first().waitFor();
  return opened;
}

const openNote = async (tab, title) => {
  await tab.locator("#meeting-notes .note-open", { hasText: title }).click();
  await tab.locator("#meeting-note h3", { hasText: title }).waitFor();
};

test("a note shows its summary blocks as DOM, its transcript and the user's notes, markup as text", async () => {
  const { tab, context, problems } = await meetingsPage();
  await openNote(tab, "Atlas review");
  const note = tab.locator("#meeting-note");
  assert.equal(await note.locator(".summary h4").textContent(), "Decisions");
  assert.deepEqual(await note.locator(".summary strong").allTextContents(), ["launch", "Thursday"]);
  // The indented bullet sits under the one before it; the user's own line is marked.
  assert.equal(await note.locator(".summary > ul > li").count(), 2);
  assert.equal(await note.locator(".summary > ul > li:first-child > ul > li").textContent(), "QA signs off Thursday");
  assert.equal(await note.locator(".summary li.mine").count(), 1);
  assert.match(await note.locator(".summary li.mine").textContent(), /^Ship on Monday/);
  assert.equal(await note.locator(".my-notes-text").textContent(), "- Ship on Monday");
  await note.locator(".transcript-box summary").click();
  assert.deepEqual(await note.locator(".transcript li").allTextContents(), ["You: Can we ship Monday?", "Ann: Yes, " + XSS]);
  // Markup in the summary and the transcript is text.
  assert.equal(await note.locator("img").count(), 0);
  assert.ok((await note.locator(".summary").textContent()).includes(XSS));
  assert.equal(await tab.evaluate(() => window.__pwned === 1), false);
  assert.deepEqual(problems, []);
  await context.close();
});

test("Summarise now says the summary is being written, then shows it; a refusal is said", async () => {
  const { tab, context, problems } = await meetingsPage();
  // Held until the test answers; a call without an id is refused as the
  // dispatcher refuses a missing argument.
  await tab.evaluate(() => {
    window.__replies.summarise_meeting = (a) =>
      a.id ? new Promise((resolve, reject) => (window.__held.summarise_meeting = { resolve, reject })) : Promise.reject(new Error("missing argument id"));
  });
  await openNote(tab, "Lunch with Bo");
  assert.equal(await tab.locator("#meeting-note .empty").textContent(), "No summary yet.");
  await tab.getByRole("button", { name: "Summarise now" }).click();
  await emit(tab, "meeting-summary-writing", "n2");
  await tab.locator("#meeting-note .note-status", { hasText: "Nimbo is writing the summary…" }).waitFor();
  assert.equal(await tab.getByRole("button", { name: "Summarise now" }).isDisabled(), true);
  assert.deepEqual((await calls(tab)).filter((c) => c.cmd === "summarise_meeting" && c.args.id).map((c) => c.args), [{ id: "n2" }]);
  await tab.evaluate(() => {
    const n = window.__notes.find((x) => x.id === "n2");
    n.summary = "## Lunch\nBo picks the place.";
    n.summary_blocks = [{ kind: "heading", text: "Lunch" }, { kind: "paragraph", spans: [{ kind: "text", text: "Bo picks the place." }] }];
  });
  await release(tab, "summarise_meeting", "## Lunch\nBo picks the place.");
  await emit(tab, "meeting-notes-changed", null);
  await tab.locator("#meeting-note .summary-paragraph", { hasText: "Bo picks the place." }).waitFor();
  assert.equal(await tab.locator("#meeting-note .note-status").textContent(), "");
  assert.equal(await tab.getByRole("button", { name: "Summarise again" }).isDisabled(), false);

  await tab.getByRole("button", { name: "Summarise again" }).click();
  await refuse(tab, "summarise_meeting", "Could not summarise: the model is down");
  await tab.locator("#meeting-note .error", { hasText: "Could not summarise: the model is down" }).waitFor();
  assert.deepEqual(problems, []);
  await context.close();
});

test("Export shows the file, Copy says it copied, Export all counts; refusals are said", async () => {
  const { tab, context, problems } = await meetingsPage();
  await openNote(tab, "Atlas review");
  await tab.getByRole("button", { name: "Export", exact: true }).click();
  await tab.locator("#meeting-note .note-status", { hasText: "Saved to /home/u/Downloads/Quillet notes/2026-12-16 15.07 n1.md" }).waitFor();
  await tab.getByRole("button", { name: "Copy" }).click();
  await tab.locator("#meeting-note .note-status", { hasText: "Copied as Markdown." }).waitFor();
  await tab.evaluate(() => (window.__replies.copy_meeting_note_markdown = () => Promise.reject(new Error("Nimbo could not reach the clipboard: no display"))));
  await tab.getByRole("button", { name: "Copy" }).click();
  await tab.locator("#meeting-note .error", { hasText: "Nimbo could not reach the clipboard: no display" }).waitFor();
  assert.equal(await tab.locator("#meeting-note .note-status").textContent(), "");
  await tab.getByRole("button", { name: "Export all" }).click();
  await tab.locator("#meeting-notes-notice", { hasText: "1 meeting saved to /home/u/Downloads/Quillet notes. 1 meeting has no notes yet." }).waitFor();
  assert.deepEqual(problems, []);
  await context.close();
});

test("a build without the summary and export commands loses each button once it is found missing, with no probing", async () => {
  const { tab, context, problems } = await meetingsPage({}, ["summarise_meeting", "export_meeting_note", "copy_meeting_note_markdown"]);
  await openNote(tab, "Lunch with Bo");
  // Nothing is called just to learn whether it is there.
  const probed = (await calls(tab)).filter((c) => ["summarise_meeting", "export_meeting_note", "copy_meeting_note_markdown"].includes(c.cmd));
  assert.deepEqual(probed, []);
  for (const name of ["Summarise now", "Export", "Copy"]) {
    await tab.getByRole("button", { name, exact: true }).click();
    await tab.getByRole("button", { name, exact: true }).waitFor({ state: "detached" });
  }
  assert.equal(await tab.locator("#meeting-note button").count(), 0);
  assert.equal(await tab.locator("#export-all").isHidden(), true);
  assert.equal(await tab.locator("#meeting-note .error").textContent(), "");
  assert.equal(await tab.locator("#meeting-note .empty").textContent(), "No summary yet.");
  assert.deepEqual(problems, []);
  await context.close();
});

test("a brief is read and marked seen; open-meeting-prep brings its meeting forward", async () => {
  const { tab, context, problems } = await meetingsPage();
  const row = tab.locator('#meetings li.row[data-key="m1"]');
  await row.locator(".meeting-brief").waitFor();
  assert.equal(await tab.locator('#meetings li.row[data-key="m2"] .meeting-brief').count(), 0);
  assert.equal(await row.locator(".meeting-brief .badge").textContent(), "new");
  await emit(tab, "navigate", "today");
  await emit(tab, "navigate", "meetings");
  await emit(tab, "open-meeting-prep", "m1");
  await tab.waitForFunction(() => document.activeElement && document.activeElement.dataset.key === "m1");
  assert.equal(await row.locator(".meeting-brief").evaluate((d) => d.open), true);
  await tab.waitForFunction(() => window.__calls.some((c) => c.cmd === "mark_meeting_brief_seen"));
  assert.deepEqual((await calls(tab)).filter((c) => c.cmd === "mark_meeting_brief_seen").map((c) => c.args), [{ taskId: "m1" }]);
  assert.equal(await row.locator(".brief-text img").count(), 0);
  // Seen, the badge goes with the next redraw and the brief stays open.
  await emit(tab, "meeting-briefs-changed", null);
  await tab.waitForFunction(() => !document.querySelector('#meetings li.row[data-key="m1"] .meeting-brief .badge'));
  assert.equal(await row.locator(".meeting-brief").evaluate((d) => d.open), true);
  // Keyboard: the brief's summary toggles with Enter.
  await row.locator(".meeting-brief summary").focus();
  await tab.keyboard.press("Enter");
  assert.equal(await row.locator(".meeting-brief").evaluate((d) => d.open), false);
  assert.deepEqual(problems, []);
  await context.close();
});

test("past meetings in light and dark, and at 200 %, fit the window", async () => {
  const colours = [];
  for (const colorScheme of ["light", "dark"]) {
    for (const [zoom, viewport] of [[1, { width: 1100, height: 720 }], [2, { width: 640, height: 400 }]]) {
      const { tab, context, problems } = await meetingsPage({ colorScheme, viewport });
      await openNote(tab, "Atlas review");
      await tab.locator("#meeting-note .transcript-box summary").click();
      const wide = await tab.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
      assert.ok(wide <= 0, `meetings at ${zoom * 100} % is ${wide} px too wide`);
      if (zoom === 1) colours.push(await tab.evaluate(() => getComputedStyle(document.getElementById("meeting-note")).backgroundColor));
      await tab.screenshot({ path: path.join(screens, `meeting-notes-${colorScheme}${zoom === 2 ? "-200" : ""}.png`), fullPage: true });
      assert.deepEqual(problems, []);
      await context.close();
    }
  }
  assert.notEqual(colours[0], colours[1]);
});

test("a call being noted shows above the call notes with its transcript as it is heard, as text, and goes when it ends", async () => {
  const snapshot = { lines: [{ speaker: "me", text: "Can we ship " + XSS }, { speaker: "others", speaker_index: 0, text: "Friday" }], partial_me: "", partial_others: "and the" };
  const { tab, context, problems } = await meetingsPage({
    replies: { get_meeting_audio: { enabled: true, running: true, system_level: 0, system_frames: 10, system_audio_granted: true }, get_live_transcript: snapshot, helper_history: [] },
  });
  await emit(tab, "navigate", "calls");
  const live = tab.locator("#live-call");
  await live.locator(".live-lines li").first().waitFor();
  assert.equal(await live.isHidden(), false);
  assert.deepEqual(await live.locator(".live-lines li").allTextContents(), ["You: Can we ship " + XSS, "Speaker 1: Friday"]);
  assert.equal(await live.locator(".live-partial").textContent(), "and the");
  assert.equal(await live.locator("img").count(), 0);
  await emit(tab, "meeting-transcript", { lines: [...snapshot.lines, { speaker: "others", text: "and the docs on Monday" }], partial_me: "", partial_others: "" });
  assert.equal(await live.locator(".live-lines li").last().textContent(), "Them: and the docs on Monday");
  assert.equal(await live.locator(".live-partial").isHidden(), true);
  await emit(tab, "meeting-state", { listening: false, service: null });
  assert.equal(await live.isHidden(), true);
  await emit(tab, "meeting-state", { listening: true, service: "Zoom" });
  assert.equal(await live.locator(".muted").first().textContent(), "Taking notes of your Zoom call.");
  assert.deepEqual(problems, []);
  await context.close();
});
