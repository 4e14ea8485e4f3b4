// What the user can do with an answer, against scripted replies and by
// keyboard: in the main window stop it while it is written, have it read
// aloud and stop the reading, and answer the offer Nimbo makes after it
// (each kind of choice doing its own thing, the decision kept by the turn);
// in the inbox take back an answer given to a check-in; hear a brief on
// Today and put the watches card away; answer the offer before a call and
// the one after its notes; see on the Meetings button how many briefs wait;
// tell Nimbo a loop's work it thinks finished is not finished yet; check the
// facts about people not seen for two months; attach files to a question
// (picked or dropped, read into text in the page); review a forget asked
// for by voice before anything goes.
import { test, before, after } from "node:test";
import { mkdtemp, mkdir, writeFile, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import assert from "node:assert/strict";
import { launch, servedPage, emit, calls, release, lightAndDark } from "./harness.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser.close();
});

const XSS = '<img src=x onerror="window.__pwned=1">';
const now = Date.now();
const turns = [
  { speaker: "user", text: "When is the launch?", created_at: now - 2000, sources: [] },
  { speaker: "nimbo", text: "On 14 May.", created_at: now - 1000, sources: [] },
];
const offer = (choices, question = "Shall I draft the invite?") => ({ id: "o1", kind: "draft", person: null, moment: "answer", why: "The date is set.", question, choices });

// The main window's page with one stored chat.
const CHAT_REPLIES = {
  list_chats: [{ id: "c1", title: "Atlas launch", updated_at: now }],
  get_session_turns: turns,
  home_feed: { suggestions: [], calendar_today: [] },
  get_first_run_complete: true,
  pending_actions: [],
  offer_done: null,
};

async function openChat(replies) {
  const page = await servedPage(browser, "index.html", { replies: { ...CHAT_REPLIES, ...replies } });
  await page.tab.evaluate(() => quillet.ready);
  await page.tab.locator(".chat-list button").first().click();
  await page.tab.locator(".turn-nimbo").first().waitFor();
  return page;
}

test("an answer is stopped while written, read aloud and the reading stopped", async () => {
  const { tab, context, problems } = await openChat({ answer_offer: null, send_chat: "hold", stop_chat: null, speak_answer: null, stop_speaking: null });
  const field = tab.getByRole("textbox", { name: "Ask Nimbo" });
  await field.fill("And the venue?");
  await field.press("Enter");
  const stop = tab.getByRole("button", { name: "Stop this answer" });
  await stop.press("Enter");
  await tab.waitForFunction(() => window.__calls.some((c) => c.cmd === "stop_chat"));
  assert.deepEqual((await calls(tab)).find((c) => c.cmd === "stop_chat").args, { chatId: "c1" });
  await release(tab, "send_chat", { answer: "The hall on Main Street.", sources: [] });
  await tab.locator(".turn-nimbo", { hasText: "The hall on Main Street." }).waitFor();
  assert.equal(await stop.count(), 0);
  // The answer is weighed for an offer once it is written.
  const offers = (await calls(tab)).filter((c) => c.cmd === "answer_offer").map((c) => c.args);
  assert.deepEqual(offers.filter((a) => a.make), [{ chatId: "c1", make: true }]);
  assert.deepEqual(offers.at(-1), { chatId: "c1", make: true });

  const read = tab.locator(".turn-nimbo").last().getByRole("button", { name: "Read aloud" });
  await read.press("Enter");
  assert.deepEqual((await calls(tab)).find((c) => c.cmd === "speak_answer").args, { text: "The hall on Main Street." });
  await emit(tab, "nimbo-started-speaking", null);
  const stopReading = tab.getByRole("button", { name: "Stop reading" });
  assert.equal(await stopReading.count(), 1);
  await stopReading.press("Enter");
  await tab.waitForFunction(() => window.__calls.some((c) => c.cmd === "stop_speaking"));
  await emit(tab, "nimbo-finished-speaking", null);
  assert.equal(await tab.getByRole("button", { name: "Read aloud" }).count(), 2);
  assert.deepEqual(problems, []);
  await context.close();
});

// Each kind of choice: what it calls, and the decision offer_done keeps.
const CHOICES = [
  { name: "a question is asked in the chat", choice: { label: "Draft it", ask: "Draft the invite for 14 May" }, then: { cmd: "send_chat", args: { chatId: "c1", question: "Draft the invite for 14 May" } }, state: "taken" },
  { name: "a chat is opened", choice: { label: "Review the message", ask: null, open_chat: "c9" }, then: { cmd: "get_session_turns", args: { sessionId: "c9" } }, state: "taken" },
  { name: "a ready item is put off", choice: { label: "Remind me tomorrow", ask: null, ready_later: "r1", later_until: now + 86400000 }, then: { cmd: "ready_later_until", args: { id: "r1", until: now + 86400000 } }, state: "taken" },
  { name: "the offer's own Not now turns it down", choice: { label: "Not now", ask: null }, then: null, state: "dismissed" },
];

for (const c of CHOICES) {
  test("an answer's offer: " + c.name, async () => {
    const { tab, context, problems } = await openChat({
      send_chat: "hold",
      ready_later_until: true,
    });
    const shown = offer([c.choice, { label: "Not now", ask: null }], XSS);
    await tab.evaluate((o) => (window.__replies.answer_offer = (a) => (a.chatId === "c1" ? [1, o] : null)), shown);
    await tab.locator(".chat-list button").first().click();
    const card = tab.locator(".offer-card");
    await card.waitFor();
    assert.equal(await card.locator(".action-title").textContent(), XSS);
    // One way to turn it down, whatever the choices say.
    assert.equal(await card.getByRole("button", { name: "Not now" }).count(), 1);
    await card.getByRole("button", { name: c.choice.label }).press("Enter");
    await card.waitFor({ state: "detached" });
    const made = await calls(tab);
    assert.deepEqual(made.find((x) => x.cmd === "offer_done").args, { chatId: "c1", turn: 1, state: c.state });
    if (c.then) assert.deepEqual(made.filter((x) => x.cmd === c.then.cmd).at(-1).args, c.then.args);
    assert.equal(made.some((x) => x.cmd === "offer_decided"), false);
    assert.equal(await tab.evaluate(() => window.__pwned === 1), false);
    assert.deepEqual(problems, []);
    await context.close();
  });
}

test("a refused decision keeps the offer on the page with the reason", async () => {
  const { tab, context, problems } = await openChat({ answer_offer: [1, offer([{ label: "Draft it", ask: "Draft it" }])] });
  await tab.evaluate(() => (window.__replies.offer_done = () => Promise.reject(new Error("The offer could not be saved."))));
  const card = tab.locator(".offer-card");
  await card.getByRole("button", { name: "Draft it" }).press("Enter");
  await card.locator(".action-result", { hasText: "The offer could not be saved." }).waitFor();
  assert.equal((await calls(tab)).some((x) => x.cmd === "send_chat"), false);
  assert.deepEqual(problems, []);
  await context.close();
});

// Taking back a check-in answer: the question comes back, or the refusal
// is said in the answer's row.
const UNDO = [
  { name: "the question comes back", undo: null, said: null },
  { name: "too late, said in words", undo: "It's too late to undo that.", said: "It's too late to undo that." },
];

for (const c of UNDO) {
  test("a check-in answer is taken back: " + c.name, async () => {
    const question = { task_id: "m1", description: "Call with Ann", question: "Did the call with Ann happen?", nudge: "", when: null, app: "Google Calendar", contact: "Ann", state: "asked", moment: false, quote: null };
    const { tab, context, problems } = await servedPage(browser, "popover.html", {
      viewport: { width: 360, height: 480 },
      replies: { log_from_page: null, hide_popover: null, list_chats: [], home_feed: null, ready_list: [], list_mail_items: [], mark_mail_items_seen: null },
    });
    await tab.evaluate(([q, refusal]) => {
      window.__open = [q];
      window.__replies.list_checkins = () => window.__open;
      window.__replies.checkin_happened = () => ((window.__open = []), null);
      window.__replies.checkin_undo = () => (refusal ? Promise.reject(new Error(refusal)) : ((window.__open = [window.__q]), null));
      window.__q = q;
    }, [question, c.undo]);
    await emit(tab, "checkins-changed", null);
    await tab.getByRole("button", { name: "It happened" }).press("Enter");
    const undo = tab.getByRole("button", { name: "Undo your answer to Call with Ann" });
    await undo.waitFor();
    assert.equal(await tab.locator(".checkin-answered .checkin-question").textContent(), "You answered “Call with Ann”.");
    // Nothing waits for an answer, yet the answer can be taken back.
    assert.equal(await tab.locator("#no-checkins").isVisible(), true);
    await undo.press("Enter");
    await tab.waitForFunction(() => window.__calls.some((x) => x.cmd === "checkin_undo"));
    assert.deepEqual((await calls(tab)).find((x) => x.cmd === "checkin_undo").args, { taskId: "m1" });
    if (c.said) {
      await tab.locator(".checkin-answered .error", { hasText: c.said }).waitFor();
      // The next reading of the list lets it go.
      await emit(tab, "checkins-changed", null);
      await tab.locator(".checkin-answered").waitFor({ state: "detached" });
    } else {
      await tab.getByRole("button", { name: "It happened" }).waitFor();
      assert.equal(await tab.locator(".checkin-answered").count(), 0);
    }
    assert.deepEqual(problems, []);
    await context.close();
  });
}

// One press, one command: done, then refused with the command's sentence.
const watchEntry = { watch: { id: "reels", label: "Your reels: views", url: "https://example.com", enabled: true, suggested: false }, reading: "views 12.4k", when: null, trouble: null, signin: false, next: null };
const PRESSES = [
  {
    name: "Today plays a brief now",
    page: "index.html",
    replies: { list_chats: [], home_feed: { suggestions: [], calendar_today: [] }, get_first_run_complete: true },
    button: "Hear a brief now", cmd: "play_briefing", args: {},
    done: { where: "#brief-status", text: "" },
    refusal: "The briefing came back empty.", said: "#brief-status",
  },
  {
    name: "the watches card is put away, the watches stay",
    page: "watches.html",
    replies: { list_watches: [watchEntry.watch] },
    button: "Hide this card", cmd: "watch_card_dismiss", args: {},
    done: { where: "#card", text: "Nothing on the card yet." },
    refusal: "database is locked", said: "#notice",
  },
];

for (const c of PRESSES) {
  test(c.name, async () => {
    const { tab, context, problems } = await servedPage(browser, c.page, { replies: c.replies });
    await tab.evaluate(([cmd, entry]) => {
      window.__entry = entry;
      window.__cardShown = true;
      window.__replies.watch_card = () => (window.__cardShown ? [window.__entry] : []);
      window.__replies[cmd] = () => ((window.__cardShown = false), null);
    }, [c.cmd, watchEntry]);
    await tab.evaluate(() => quillet.ready);
    if (c.page === "watches.html") await emit(tab, "watches-changed", null);
    const press = tab.getByRole("button", { name: c.button });
    await press.waitFor();
    await press.press("Enter");
    await tab.waitForFunction((cmd) => window.__calls.some((x) => x.cmd === cmd), c.cmd);
    assert.deepEqual((await calls(tab)).find((x) => x.cmd === c.cmd).args, c.args);
    await tab.waitForFunction(([sel, text]) => document.querySelector(sel).textContent.trim() === text, [c.done.where, c.done.text]);
    // Refused: the command's sentence is shown.
    await tab.evaluate(([cmd, refusal]) => {
      window.__cardShown = true;
      window.__replies[cmd] = () => Promise.reject(new Error(refusal));
    }, [c.cmd, c.refusal]);
    if (c.page === "watches.html") await emit(tab, "watches-changed", null);
    await press.waitFor();
    await press.press("Enter");
    await tab.locator(c.said, { hasText: c.refusal }).waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  });
}

// The offers of a call: before it on its row, after its notes in the note.
const meeting = { task_id: "m1", description: "Atlas sync with Ann", contact: "Ann Lee", when: now + 7200000, code: null, last_time: null, app_name: null, proposal: null, prep: null };
const callNote = {
  id: "n1", service: "Zoom", title: null, started_at: now - 7200000, ended_at: now - 3600000, transcript: "", summary: "We agreed the launch.",
  meeting_code: null, participants: ["Ann Lee"], summary_blocks: [{ kind: "paragraph", spans: [{ kind: "text", text: "We agreed the launch." }] }],
  transcript_lines: [], display_title: "Atlas review", dropped: 0, my_notes: "", my_notes_at: null, summarised_at: now,
};
const CALL_OFFERS = [
  {
    name: "before a call, its choice asks in a new chat",
    cmd: "meeting_prep_offer", args: { taskId: "m1" }, where: '#meetings li.row[data-key="m1"]',
    offer: { id: "o7", kind: "prep", person: "Ann Lee", moment: "meeting_prep", why: "Ann will ask about the budget.", question: "Shall I prepare the figures?", choices: [{ label: "Prepare them", ask: "Prepare the Q2 figures for Ann" }, { label: "Not now", ask: null }] },
    decided: { id: "o7", state: "taken" }, then: { cmd: "send_chat", args: { chatId: "c2", question: "Prepare the Q2 figures for Ann" } },
  },
  {
    name: "after a call's notes, its drafted follow-up opens its chat",
    cmd: "meeting_notes_offer", args: { meetingId: "n1" }, where: "#meeting-note", open: "Atlas review",
    offer: { id: "", kind: "chat_message", person: "Ann Lee", moment: "meeting_notes", why: "Your follow-up to Ann is drafted.", question: "Review it and send?", choices: [{ label: "Review the message", ask: null, open_chat: "c7" }, { label: "Remind me tomorrow", ask: null, ready_later: "r1", later_until: now + 86400000 }, { label: "Not now", ask: null }] },
    decided: { id: "", state: "taken" }, then: { cmd: "get_session_turns", args: { sessionId: "c7" } },
  },
];

for (const c of CALL_OFFERS) {
  test("a call's offer: " + c.name, async () => {
    const { tab, context, problems } = await servedPage(browser, "index.html", {
      viewport: { width: 1000, height: 800 },
      replies: {
        list_chats: [], home_feed: { suggestions: [], calendar_today: [] }, get_first_run_complete: true, pending_actions: [],
        upcoming_meetings: [meeting], meeting_brief_for: null, list_meeting_notes: [callNote], get_session_turns: [],
        offer_decided: true, start_chat: "c2", send_chat: "hold", answer_offer: null,
        meeting_prep_offer: null, meeting_notes_offer: null,
      },
    });
    await tab.evaluate(([cmd, offer]) => (window.__replies[cmd] = offer), [c.cmd, c.offer]);
    await tab.evaluate(() => quillet.ready);
    await emit(tab, "navigate", "meetings");
    if (c.open) await tab.locator("#meeting-notes .note-open", { hasText: c.open }).click();
    const card = tab.locator(c.where + " .offer-card");
    await card.waitFor();
    assert.equal(await card.locator(".action-title").textContent(), c.offer.question);
    assert.deepEqual((await calls(tab)).filter((x) => x.cmd === c.cmd).at(-1).args, c.args);
    await card.getByRole("button", { name: c.offer.choices[0].label }).press("Enter");
    await tab.waitForFunction((cmd) => window.__calls.some((x) => x.cmd === cmd), c.then.cmd);
    const made = await calls(tab);
    assert.deepEqual(made.find((x) => x.cmd === "offer_decided").args, c.decided);
    assert.deepEqual(made.filter((x) => x.cmd === c.then.cmd).at(-1).args, c.then.args);
    // Answered: redrawing the view does not bring it back.
    const reads = made.filter((x) => x.cmd === "upcoming_meetings" || x.cmd === "list_meeting_notes").length;
    await emit(tab, "navigate", "meetings");
    await emit(tab, "meeting-prep-changed", null);
    await emit(tab, "meeting-notes-changed", null);
    if (c.open) await tab.locator("#meeting-notes .note-open", { hasText: c.open }).click();
    await tab.waitForFunction((n) => window.__calls.filter((x) => x.cmd === "upcoming_meetings" || x.cmd === "list_meeting_notes").length > n, reads);
    await tab.locator(c.where).waitFor();
    await tab.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
    assert.equal(await tab.locator(c.where + " .offer-card").count(), 0);
    assert.deepEqual(problems, []);
    await context.close();
  });
}

test("the Meetings button counts the briefs not read yet", async () => {
  const { tab, context, problems } = await servedPage(browser, "index.html", {
    replies: { list_chats: [], home_feed: { suggestions: [], calendar_today: [] }, get_first_run_complete: true },
  });
  await tab.evaluate(() => {
    window.__unseen = 2;
    window.__replies.meeting_briefs_unseen = () => (typeof window.__unseen === "number" ? window.__unseen : Promise.reject(new Error(window.__unseen)));
  });
  await tab.evaluate(() => quillet.ready);
  await emit(tab, "meeting-briefs-changed", null);
  const badge = tab.locator('.rail [data-view="meetings"] .badge');
  await tab.getByRole("button", { name: /^Meetings 2 new briefs/ }).waitFor();
  for (const [unseen, shown] of [[1, "1 new brief"], [0, null], ["database is locked", null], [3, "3 new briefs"]]) {
    await tab.evaluate((n) => (window.__unseen = n), unseen);
    await emit(tab, "meeting-briefs-changed", null);
    if (shown) await tab.getByRole("button", { name: new RegExp("^Meetings " + shown) }).waitFor();
    else await badge.waitFor({ state: "hidden" });
  }
  assert.deepEqual(problems, []);
  await context.close();
});

test("work that looks finished says so on its loop, and is put back as not finished yet", async () => {
  const progress = (task_id, state, extra = {}) => ({ task_id, artifact: "Q2 deck", tool: "Slides", app_name: "LibreOffice Impress", page_url: null, first_seen: now - 7200000, last_seen: now - 600000, active_ms: 3600000, sittings: 2, saved_at: null, state, signal_kind: "screen", signal_evidence: "The last slide says Thank you", signal_at: now - 600000, signal_reason: null, left_text: null, ...extra });
  const loop = (id, description, status = "open") => ({ id, description, status, contact: null, source_app_name: "Thunderbird", deadline_label: null, deadline_ts: null, source_snippet: null, reasoning: null });
  const { tab, context, problems } = await servedPage(browser, "index.html", {
    replies: {
      list_chats: [], home_feed: { suggestions: [], calendar_today: [] }, get_first_run_complete: true,
      list_tasks: [loop("t1", "Send Ann the deck"), loop("t2", "Write the " + XSS), loop("t3", "Book the venue", "done")],
      task_kept_times: {}, artifact_work: [], list_checkins: [],
    },
  });
  await tab.evaluate(([rows]) => {
    window.__progress = rows;
    window.__replies.task_progress = () => window.__progress;
    window.__replies.progress_not_yet = ({ taskId }) => {
      window.__progress = window.__progress.map((p) => (p.task_id === taskId ? { ...p, state: "in_progress" } : p));
      setTimeout(() => window.__quilletEvent("tasks-changed", null), 0);
      return null;
    };
  }, [[progress("t1", "looks_finished"), progress("t2", "in_progress"), progress("t3", "looks_finished", { signal_reason: XSS })]]);
  await tab.evaluate(() => quillet.ready);
  await emit(tab, "navigate", "tasks");
  const first = tab.locator('#loops li.row[data-key="t1"]');
  await first.locator(".loop-work", { hasText: "Looks finished" }).waitFor();
  assert.equal(await first.locator(".loop-work").textContent(), "Looks finished: Q2 deck · The last slide says Thank you");
  // Only work that looks finished, on a loop not done, asks.
  assert.equal(await tab.getByRole("button", { name: /^Not finished yet/ }).count(), 1);
  await tab.getByRole("button", { name: "Not finished yet: Send Ann the deck" }).press("Enter");
  await tab.locator(".loop-work", { hasText: "Looks finished" }).waitFor({ state: "detached" });
  assert.deepEqual((await calls(tab)).find((x) => x.cmd === "progress_not_yet").args, { taskId: "t1" });
  assert.equal(await tab.evaluate(() => window.__pwned === 1), false);
  assert.deepEqual(problems, []);
  await context.close();
});

test("facts about people not seen for two months are listed, and one is said to be no longer true", async () => {
  const { tab, context, problems } = await servedPage(browser, "people.html", { replies: { get_people_for_review: [] } });
  await tab.evaluate((xss) => {
    window.__stale = [
      { person_id: "p1", display_name: "Ann Lee", fact_type: "works_at", value: "Acme", last_seen_at: Date.now() - 70 * 86400000 },
      { person_id: "p2", display_name: xss, fact_type: "lives_in", value: xss, last_seen_at: Date.now() - 90 * 86400000 },
    ];
    window.__replies.stale_facts = () => window.__stale;
    window.__replies.reject_person_fact = ({ personId }) => ((window.__stale = window.__stale.filter((f) => f.person_id !== personId)), null);
  }, XSS);
  await tab.evaluate(() => quillet.ready);
  await emit(tab, "memory-forgot", null);
  const facts = tab.locator("#stale .fact-value");
  await facts.nth(1).waitFor();
  assert.deepEqual(await facts.allTextContents(), ["Ann Lee: works at Acme", XSS + ": lives in " + XSS]);
  await tab.getByRole("button", { name: "Not true any more: Ann Lee, Acme" }).press("Enter");
  await tab.locator("#stale .fact-value", { hasText: "Acme" }).waitFor({ state: "detached" });
  assert.deepEqual((await calls(tab)).find((x) => x.cmd === "reject_person_fact").args, { personId: "p1", factType: "works_at", value: "Acme" });
  // None left: the list goes.
  await tab.evaluate(() => (window.__stale = []));
  await emit(tab, "memory-forgot", null);
  await tab.locator("#stale-box").waitFor({ state: "hidden" });
  assert.equal(await tab.evaluate(() => window.__pwned === 1), false);
  assert.deepEqual(problems, []);
  await context.close();
});

// Files in the page as a picker or a drop hands them over.
const FILE_CASES = [
  { name: "UTF-8 text", bytes: [...Buffer.from("Budget: 40k €")], text: "Budget: 40k €" },
  { name: "UTF-16 with its byte order mark", bytes: [0xff, 0xfe, 0x68, 0x00, 0x69, 0x00], text: "hi" },
  { name: "UTF-16 little-endian without one", bytes: [...Buffer.from("Budget: 40k é", "utf16le")], text: "Budget: 40k é" },
  { name: "UTF-16 big-endian without one", bytes: [...Buffer.from("Budget", "utf16le").swap16()], text: "Budget" },
  { name: "an empty file", bytes: [], error: "plan.txt is empty: there is nothing in it for Nimbo to read." },
  { name: "a NUL byte", bytes: [0x61, 0x00, 0x62], error: "Nimbo can read text files, pictures and PDFs, and plan.txt is none of them." },
  { name: "bytes that are no UTF-8", bytes: [0x41, 0x42, 0xc3, 0x28, 0x43], error: "Nimbo can read text files, pictures and PDFs, and plan.txt is none of them." },
  // Pictures and PDFs go to the program as they are, known by their first bytes.
  { name: "a PNG", bytes: [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2], text: "read: iVBORw0KGgoBAg==" },
  { name: "a PDF", bytes: [...Buffer.from("%PDF-1.4 x")], text: "read: JVBERi0xLjQgeA==" },
];

test("a file's text: each encoding read, pictures and PDFs read by the program, what is not text refused, and no more kept than the answer shows", async () => {
  const { tab, context, problems } = await openChat({ answer_offer: null });
  await tab.evaluate(() => (window.__replies.read_attachment = (a) => "read: " + a.bytesB64));
  const read = (bytes, name) =>
    tab.evaluate(async ([b, n]) => {
      const { fileText } = await import("./chat-files.js");
      try {
        return { text: await fileText(new File([new Uint8Array(b)], n)) };
      } catch (e) {
        return { error: e.message };
      }
    }, [bytes, name]);
  for (const c of FILE_CASES) {
    const got = await read(c.bytes, "plan.txt");
    assert.deepEqual(got, c.error ? { error: c.error } : { text: c.text }, c.name);
  }
  assert.deepEqual((await calls(tab)).filter((c) => c.cmd === "read_attachment").map((c) => c.args.name), ["plan.txt", "plan.txt"]);
  // The answer shows 150,000 characters and says the rest is not shown: one
  // more is kept, "a" and 150,000 two-byte letters, whatever was read.
  const long = await tab.evaluate(async () => {
    const { fileText } = await import("./chat-files.js");
    const text = await fileText(new File(["a" + "é".repeat(300005)], "long.txt"));
    return { length: text.length, end: text.slice(-2) };
  });
  assert.deepEqual(long, { length: 150001, end: "éé" });
  assert.deepEqual(problems, []);
  await context.close();
});

test("files are attached by the button and by a drop, shown as chips that go by keyboard, and sent with the question", async () => {
  const sent = { kind: "prose", summary: null, answer: "The plan says 14 May.", sources: [
    { event_id: 0, app: "File", title: "plan.txt", ts: now, url: null },
    { event_id: 0, app: "File", title: "budget.csv", ts: now, url: null },
  ] };
  const { tab, context, problems } = await openChat({ answer_offer: null, send_chat: sent });
  await tab.evaluate(() => (window.__replies.read_attachment = (a) => Promise.reject(new Error(`There is no text in ${a.name} for Nimbo to read.`))));
  const field = tab.getByRole("textbox", { name: "Ask Nimbo" });
  // The attach button is the next stop after the question.
  await field.focus();
  await tab.keyboard.press("Tab");
  assert.equal(await tab.evaluate(() => document.activeElement.id), "attach");
  assert.equal(await tab.getByRole("button", { name: "Attach files" }).count(), 1);
  await tab.locator("#attach-input").setInputFiles([
    { name: "plan.txt", mimeType: "text/plain", buffer: Buffer.from("Launch on 14 May") },
    { name: "photo.png", mimeType: "image/png", buffer: Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13]) },
    { name: "notes.docx", mimeType: "application/octet-stream", buffer: Buffer.from([0x50, 0x4b, 0x03, 0x04, 0x14, 0x00, 0x06, 0x00]) },
    { name: XSS, mimeType: "text/plain", buffer: Buffer.from(XSS) },
  ]);
  const chips = tab.locator("#chat-files .chat-file-name");
  await chips.nth(1).waitFor();
  assert.deepEqual(await chips.allTextContents(), ["plan.txt", XSS]);
  assert.equal(
    await tab.locator("#files-line").textContent(),
    "There is no text in photo.png for Nimbo to read. Nimbo can read text files, pictures and PDFs, and notes.docx is none of them.",
  );
  // Dropped on the chat, as a file manager hands files over.
  const dropped = await tab.evaluate(() => {
    const dt = new DataTransfer();
    dt.items.add(new File(["Budget: 40k"], "budget.csv", { type: "text/csv" }));
    const chat = document.querySelector(".chat");
    const over = new DragEvent("dragover", { dataTransfer: dt, bubbles: true, cancelable: true });
    document.getElementById("log").dispatchEvent(over);
    const lit = chat.classList.contains("dropping");
    document.getElementById("log").dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
    return { taken: over.defaultPrevented, lit };
  });
  assert.deepEqual(dropped, { taken: true, lit: true });
  await chips.nth(2).waitFor();
  assert.equal(await tab.evaluate(() => document.querySelector(".chat").classList.contains("dropping")), false);
  // The middle one goes; the focus moves to the next one's button.
  await tab.getByRole("button", { name: "Remove " + XSS }).press("Enter");
  assert.deepEqual(await chips.allTextContents(), ["plan.txt", "budget.csv"]);
  assert.equal(await tab.evaluate(() => document.activeElement.getAttribute("aria-label")), "Remove budget.csv");
  await field.fill("When is the launch?");
  await field.press("Enter");
  await tab.locator(".turn-nimbo .source").nth(1).waitFor();
  assert.deepEqual((await calls(tab)).find((c) => c.cmd === "send_chat").args, {
    chatId: "c1",
    question: "When is the launch?",
    attachments: [
      { name: "plan.txt", text: "Launch on 14 May" },
      { name: "budget.csv", text: "Budget: 40k" },
    ],
  });
  assert.match(await tab.locator(".turn-nimbo .source").first().textContent(), /^plan\.txtFile · /);
  // Answered, they go.
  await tab.locator("#chat-files").waitFor({ state: "hidden" });
  assert.equal(await tab.locator("#files-line").isHidden(), true);
  // The next question goes without them.
  await field.fill("And the venue?");
  await field.press("Enter");
  await tab.waitForFunction(() => window.__calls.filter((c) => c.cmd === "send_chat").length === 2);
  assert.equal("attachments" in (await calls(tab)).filter((c) => c.cmd === "send_chat")[1].args, false);
  assert.equal(await tab.evaluate(() => window.__pwned === 1), false);
  assert.deepEqual(problems, []);
  await context.close();
});

test("a stored answer that failed shows no sources under it; one that answered keeps its own", async () => {
  const file = { event_id: 0, app: "File", title: "plan.txt", ts: now, url: null };
  const { tab, context, problems } = await openChat({
    answer_offer: null,
    get_session_turns: [
      { speaker: "user", text: "When is the launch?", created_at: now - 4000, sources: [] },
      { speaker: "nimbo", text: "Nimbo couldn't write an answer just now. Try asking again in a moment.", created_at: now - 3000, sources: [file] },
      { speaker: "user", text: "And now?", created_at: now - 2000, sources: [] },
      { speaker: "nimbo", text: "On 14 May.", created_at: now - 1000, sources: [file] },
    ],
  });
  await tab.locator(".turn-nimbo").nth(1).waitFor();
  assert.deepEqual(await tab.locator(".turn-nimbo").evaluateAll((ts) => ts.map((t) => t.querySelectorAll(".source").length)), [0, 1]);
  assert.deepEqual(problems, []);
  await context.close();
});

test("a folder dropped on the chat is said to be one, an empty file is said to be empty, and the file beside them is attached", async () => {
  const dir = await mkdtemp(path.join(os.tmpdir(), "quillet-drop-"));
  await mkdir(path.join(dir, "Reports"));
  await writeFile(path.join(dir, "Reports", "q1.txt"), "Q1 numbers");
  await writeFile(path.join(dir, "empty.txt"), "");
  await writeFile(path.join(dir, "notes.txt"), "Launch on 14 May");
  const { tab, context, problems } = await openChat({ answer_offer: null });
  // Dropped the way the desktop's file manager drops them, real paths and all.
  const box = await tab.locator("#log").boundingBox();
  const cdp = await context.newCDPSession(tab);
  const data = { items: [], files: ["Reports", "empty.txt", "notes.txt"].map((n) => path.join(dir, n)), dragOperationsMask: 1 };
  for (const type of ["dragEnter", "dragOver", "drop"])
    await cdp.send("Input.dispatchDragEvent", { type, x: box.x + box.width / 2, y: box.y + box.height / 2, data });
  await tab.locator("#chat-files .chat-file").first().waitFor();
  assert.deepEqual(await tab.locator("#chat-files .chat-file-name").allTextContents(), ["notes.txt"]);
  assert.equal(
    await tab.locator("#files-line").textContent(),
    "Reports is a folder: Nimbo reads files, so attach the files in it. empty.txt is empty: there is nothing in it for Nimbo to read.",
  );
  await lightAndDark(tab, "chat-drop-folder");
  assert.deepEqual(problems, []);
  await context.close();
  await rm(dir, { recursive: true });
});

const REVIEW = {
  kind: "entity", id: "project:Atlas", title: "Atlas",
  removes: [{ label: "The thing itself", items: ["Atlas " + XSS], total: 1 }, { label: "Notes about it", items: [], total: 0 }],
  unlinks: [{ label: "Loops: kept, no longer linked", items: ["Send the Atlas deck"], total: 1 }],
  stays: [],
  applied: false,
};

test("a forget asked for by voice opens its review; Escape and Cancel forget nothing, Forget forgets", async () => {
  const { tab, context, problems } = await openChat({ answer_offer: null, forget_preview: REVIEW, forget_apply: { ...REVIEW, applied: true } });
  const field = tab.getByRole("textbox", { name: "Ask Nimbo" });
  await field.focus();
  const dialog = tab.locator("#forget-review");
  const ask = () => emit(tab, "forget-request", { kind: "entity", id: "project:Atlas", title: "Atlas" });
  await ask();
  await dialog.waitFor();
  assert.equal(await tab.getByRole("dialog", { name: "Forget Atlas?" }).count(), 1);
  assert.deepEqual(await dialog.locator(".forget-label").allTextContents(), ["The thing itself (1)", "Loops: kept, no longer linked (1)"]);
  assert.equal(await dialog.locator(".forget-items li").first().textContent(), "Atlas " + XSS);
  assert.deepEqual((await calls(tab)).find((c) => c.cmd === "forget_preview").args, { kind: "entity", id: "project:Atlas" });
  // The focus starts on Cancel and goes round the two buttons.
  assert.equal(await tab.evaluate(() => document.activeElement.id), "forget-review-cancel");
  await tab.keyboard.press("Tab");
  await tab.keyboard.press("Tab");
  assert.equal(await tab.evaluate(() => document.activeElement.id), "forget-review-cancel");
  await tab.keyboard.press("Escape");
  await dialog.waitFor({ state: "hidden" });
  assert.equal(await tab.evaluate(() => document.activeElement.id), "question");
  await ask();
  await dialog.waitFor();
  await tab.getByRole("button", { name: "Cancel" }).press("Enter");
  await dialog.waitFor({ state: "hidden" });
  assert.equal((await calls(tab)).some((c) => c.cmd === "forget_apply"), false);
  await ask();
  await dialog.waitFor();
  await tab.getByRole("button", { name: "Forget", exact: true }).press("Enter");
  await dialog.waitFor({ state: "hidden" });
  assert.deepEqual((await calls(tab)).filter((c) => c.cmd === "forget_apply").map((c) => c.args), [{ kind: "entity", id: "project:Atlas" }]);
  assert.equal(await tab.evaluate(() => window.__pwned === 1), false);
  assert.deepEqual(problems, []);
  await context.close();
});

test("a review whose preview is refused says why and offers nothing to confirm; a refused forget keeps the review up", async () => {
  const { tab, context, problems } = await openChat({ answer_offer: null });
  await tab.evaluate(() => (window.__replies.forget_preview = () => Promise.reject(new Error("Nimbo does not know that workstream."))));
  await emit(tab, "forget-request", { kind: "workstream", id: "w1", title: "Q3 hiring" });
  const dialog = tab.locator("#forget-review");
  await dialog.waitFor();
  assert.equal(await dialog.locator("#forget-review-title").textContent(), "Forget Q3 hiring?");
  assert.equal(await dialog.locator("#forget-review-notice").textContent(), "Nimbo does not know that workstream.");
  assert.equal(await dialog.getByRole("button", { name: "Forget", exact: true }).count(), 0);
  await tab.keyboard.press("Escape");
  await dialog.waitFor({ state: "hidden" });
  await tab.evaluate((r) => {
    window.__replies.forget_preview = r;
    window.__replies.forget_apply = () => Promise.reject(new Error("Joe Park is you. Nimbo will not forget you."));
  }, { ...REVIEW, kind: "person", id: "p2", title: "Joe Park" });
  await emit(tab, "forget-request", { kind: "person", id: "p2", title: "Joe Park" });
  await dialog.getByRole("button", { name: "Forget", exact: true }).press("Enter");
  await dialog.locator("#forget-review-notice", { hasText: "Joe Park is you. Nimbo will not forget you." }).waitFor();
  assert.equal(await dialog.isVisible(), true);
  assert.deepEqual(problems, []);
  await context.close();
});

test("every page the main window shows opens the review of a forget asked for by voice", async () => {
  const { tab, context } = await openChat({ answer_offer: null });
  const pages = await tab.evaluate(() => [...document.querySelectorAll(".rail a[href], a.tour-link")].map((a) => a.getAttribute("href")));
  await context.close();
  assert.ok(pages.length >= 10, pages.join(" "));
  for (const page of pages) {
    const opened = await servedPage(browser, page, { replies: { forget_preview: REVIEW } });
    await opened.tab.evaluate(() => quillet.ready);
    await emit(opened.tab, "forget-request", { kind: "entity", id: "project:Atlas", title: "Atlas" });
    const dialog = opened.tab.getByRole("dialog", { name: "Forget Atlas?" });
    await dialog.waitFor({ timeout: 5000 }).catch(() => assert.fail(page + " shows no review"));
    assert.equal(await opened.tab.locator("#forget-review").count(), 1, page);
    await opened.tab.keyboard.press("Escape");
    await dialog.waitFor({ state: "hidden" });
    await opened.context.close();
  }
});

// "Look at my screen" names the window it will look at; with a private app
// in front it says the app is private and names no window, in light and
// dark. The app's name goes in as text.
test("the screen option says a private app in front is private", async () => {
  for (const colorScheme of ["light", "dark"]) {
    const { tab, context, problems } = await openChat({
      screen_now: { event_id: 0, app: "Pidgin", title: "Buddy List", ts: now },
    });
    await tab.emulateMedia({ colorScheme });
    const toggle = tab.getByRole("button", { name: "Look at my screen" });
    await toggle.focus();
    await toggle.press("Space");
    const line = tab.locator("#screen-line");
    await line.locator("text=Nimbo will look at Pidgin: Buddy List.").waitFor();
    await toggle.press("Space");
    await tab.evaluate((x) => (window.__replies.screen_now = { event_id: 0, app: x, title: null, ts: Date.now(), private: true }), XSS);
    await toggle.press("Space");
    await tab.waitForFunction(() => document.getElementById("screen-line").textContent.endsWith("is private, so nothing is read there."));
    assert.equal(await line.textContent(), XSS + " is private, so nothing is read there.");
    await tab.screenshot({ path: `${process.env.QUILLET_SCREENS || "/tmp/quillet-screens"}/chat-screen-private-${colorScheme}.png` });
    assert.equal(await tab.evaluate(() => window.__pwned === 1), false);
    assert.deepEqual(problems, []);
    await context.close();
  }
});

test("every page the main window shows goes where the window is told: a view, a chat, a question for the ask box, an agent, a meeting's preparation, the coding set-up, the tour", async () => {
  const { tab, context } = await openChat({ answer_offer: null });
  const pages = await tab.evaluate(() => [...document.querySelectorAll(".rail a[href], a.tour-link")].map((a) => a.getAttribute("href")));
  await context.close();
  assert.ok(pages.length >= 10, pages.join(" "));
  // The events as the program sends them, one burst each, and where they lead.
  const told = [
    [[["navigate", "today"], ["open-chat", "c9"]], "/index.html#chat=c9"],
    [[["navigate", "today"], ["ask-in-main", "What did Priya say?\nAnd when?"]], "/index.html#ask=What%20did%20Priya%20say%3F%0AAnd%20when%3F"],
    [[["navigate", "today"], ["navigate", "settings:keys"]], "/index.html#view=settings%3Akeys"],
    [[["navigate", "world"]], "/world.html"],
    [[["navigate", "today"], ["open-agent", "a1"]], "/agents.html?agent=a1"],
    [[["navigate", "meetings"], ["open-meeting-prep", "t1"]], "/index.html#prep=t1"],
    [[["navigate", "today"], ["coding-setup-needed", { why: "An agent wants to start a coding job." }]],
      "/index.html#setup=An%20agent%20wants%20to%20start%20a%20coding%20job."],
    [[["navigate", "today"], ["feature-tour", null]], "/index.html#tour"],
  ];
  for (const page of pages) {
    for (const [events, address] of told) {
      if (address === "/" + page) continue;
      const opened = await servedPage(browser, page);
      await opened.tab.evaluate(() => quillet.ready);
      const went = [];
      opened.tab.on("framenavigated", (f) => f === opened.tab.mainFrame() && went.push(new URL(f.url())));
      await opened.tab.evaluate((evs) => evs.forEach(([n, p]) => window.__quilletEvent(n, p)), events);
      // The first way there is given up for the second: wait for where it ends.
      for (let i = 0; i < 100 && !went.some((u) => u.pathname === address.split(/[#?]/)[0]); i++)
        await new Promise((r) => setTimeout(r, 50));
      assert.ok(went.length, `${page} did not follow ${JSON.stringify(events)}`);
      assert.equal(went[0].pathname + went[0].search + went[0].hash, address, page);
      await opened.context.close();
    }
  }
});

test("what another page heard reaches Today: the coding set-up with why, the tour, a briefing offer kept for later", async () => {
  const replies = { ...CHAT_REPLIES, answer_offer: null, ready_for_chat: null, record_screen_view: null, tour_say: true, tour_closed: null };
  // The coding set-up opens under Settings with why.
  {
    const { tab, context, problems } = await servedPage(browser, "index.html#setup=An%20agent%20wants%20to%20start%20a%20coding%20job.", { replies });
    await tab.waitForFunction(() => document.body.dataset.view === "settings");
    await tab.locator("#settings-coding .setting-why").waitFor();
    assert.equal(await tab.locator("#settings-coding .setting-why").textContent(), "An agent wants to start a coding job.");
    assert.ok(!(await tab.evaluate(() => location.hash)).startsWith("#setup"));
    assert.deepEqual(problems, []);
    await context.close();
  }
  // The tour over Today: one feature at a time, each line handed to the
  // program to say, the part of the window it is about marked; Done ends it.
  for (const colorScheme of ["light", "dark"]) {
    const { tab, context, problems } = await servedPage(browser, "index.html#tour", { replies, colorScheme });
    const tour = tab.getByRole("dialog", { name: "What Quillet can do" });
    await tour.waitFor();
    const steps = [];
    for (let i = 0; i < 10; i++) {
      steps.push({
        count: await tour.locator(".feature-tour-count").textContent(),
        marked: await tab.evaluate(() => [...document.querySelectorAll(".tour-here")].map((e) => e.dataset.view || e.getAttribute("href") || e.id)),
      });
      if (steps.length === 3) await tab.screenshot({ path: `${process.env.QUILLET_SCREENS || "/tmp/quillet-screens"}/feature-tour-${colorScheme}.png` });
      const next = tour.getByRole("button", { name: "Next" });
      if (!(await next.isVisible())) break;
      // The keyboard moves it on: the focus stays on Next.
      await tab.keyboard.press("Enter");
    }
    assert.equal(steps.length, 7);
    assert.deepEqual(steps.map((s) => s.marked), [["today"], ["question"], ["tasks"], ["inbox"], ["meetings"], ["people.html"], ["settings"]]);
    assert.equal(steps[6].count, "Step 7 of 7");
    const said = (await calls(tab)).filter((c) => c.cmd === "tour_say").map((c) => c.args.text);
    assert.equal(said.length, 7);
    assert.ok(said[0].startsWith("Today: "), said[0]);
    assert.equal(await tab.evaluate(() => document.activeElement.textContent), "Done");
    await tab.keyboard.press("Enter");
    await tour.waitFor({ state: "detached" });
    assert.equal(await tab.locator(".tour-here").count(), 0);
    assert.ok((await calls(tab)).some((c) => c.cmd === "tour_closed"));
    // Heard on Today itself, it starts there too; Escape ends it.
    await emit(tab, "feature-tour", null);
    await tour.waitFor();
    await tab.keyboard.press("Escape");
    await tour.waitFor({ state: "detached" });
    assert.deepEqual(problems, []);
    await context.close();
  }
  // A briefing offer heard on another page shows on Today when it opens.
  {
    const { tab, context, problems } = await servedPage(browser, "notes.html", { replies: { ...replies, list_notes: [] } });
    await tab.evaluate(() => quillet.ready);
    await emit(tab, "briefing-offer", offer([{ label: "Draft it", ask: "Draft the agenda" }], "Shall I draft the agenda?"));
    assert.equal(new URL(tab.url()).pathname, "/notes.html");
    await tab.goto("http://pages.test/index.html");
    await tab.locator("#offers").getByText("Shall I draft the agenda?").waitFor();
    // Shown once: it is not kept for the next opening.
    await tab.reload();
    await tab.waitForFunction(() => document.body.dataset.view === "today");
    await tab.locator(".chat-list button").first().waitFor();
    assert.equal(await tab.locator("#offers").getByText("Shall I draft the agenda?").count(), 0);
    assert.deepEqual(problems.filter((p) => !p.includes("unknown command")), []);
    await context.close();
  }
});

test("Today's page does what another page sent in its address, once", async () => {
  const cases = [
    ["#view=tasks", { view: "tasks", question: "", hash: "#chat=c1" }],
    ["#ask=What%20did%20Priya%20say%3F", { view: "today", question: "What did Priya say?", hash: "", title: "New chat" }],
    ["#chat=c1", { view: "today", question: "", hash: "#chat=c1", title: "Atlas launch" }],
    ["#view=%E0%A4", { view: "today", question: "", hash: "#chat=c1", title: "Atlas launch" }],
    // The meeting's preparation takes the focus, its brief open.
    ["#prep=m1", { view: "meetings", question: "", hash: "#chat=c1", focused: "m1" }],
  ];
  for (const [hash, want] of cases) {
    const page = await servedPage(browser, "index.html" + hash, {
      replies: {
        ...CHAT_REPLIES, answer_offer: null, ready_for_chat: null, record_screen_view: null,
        upcoming_meetings: [meeting], meeting_brief_for: null, list_meeting_notes: [], meeting_prep_offer: null,
      },
    });
    const { tab } = page;
    await tab.waitForFunction((v) => document.body.dataset.view === v, want.view);
    if (want.focused) await tab.waitForFunction(() => document.activeElement?.dataset?.key !== undefined);
    if (want.view === "today") await tab.waitForFunction((t) => document.getElementById("chat-title").textContent === t, want.title);
    const got = await tab.evaluate(() => ({
      view: document.body.dataset.view,
      question: document.getElementById("question").value,
      hash: location.hash,
      title: document.getElementById("chat-title").textContent,
      focused: document.activeElement?.dataset?.key,
    }));
    if (want.view !== "today") delete got.title;
    if (!want.focused) delete got.focused;
    assert.deepEqual(got, want, hash);
    await page.context.close();
  }
});
