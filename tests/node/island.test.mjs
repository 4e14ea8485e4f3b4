// The helper card and the notch island pages against scripted events: a
// card with text from outside shown as text, its streamed updates and the
// queue count, the island following the layout, the offer, the notes
// state and a notice, the voice conversation it carries without a notch,
// what it tells a screen reader, and the rectangle it reports for the
// pointer test; the tour and its sample note.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, servedPage, emit, calls } from "./harness.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser.close();
});

const text = (tab, id) => tab.$eval("#" + id, (e) => e.textContent);
const hidden = (tab, id) => tab.$eval("#" + id, (e) => e.hidden);

test("the card shows a card as text, follows its stream and the queue, and closes", async () => {
  const { tab, context, problems } = await servedPage(browser, "card.html", {
    replies: { hide_card_cmd: null, helper_show_next: null, meeting_assist_action: true,
               get_meeting_assist_settings: { auto: true, suggest: true, private: true, opacity: 70 } },
  });
  await tab.waitForFunction(() => window.__quilletEvent);
  assert.equal(await hidden(tab, "card"), true, "no card before the first one");
  await emit(tab, "helper-card", {
    kind: "assist", title: "Ship date", body: '<img src=x onerror="window.__pwned=1">It ships **Friday**',
    say: "We ship Friday", sources: ["Slack #launch"], confidence: 1, at: 1, id: "c1", streaming: true, label: "Live answer",
  });
  assert.equal(await hidden(tab, "card"), false);
  assert.equal(await text(tab, "label"), "Live answer");
  assert.equal(await text(tab, "body"), '<img src=x onerror="window.__pwned=1">It ships **Friday**');
  assert.equal(await tab.$$eval("#body img", (x) => x.length), 0);
  assert.equal(await text(tab, "say"), "Say: We ship Friday");
  assert.equal(await hidden(tab, "streaming"), false);
  // An update for another card changes nothing; one for this card does.
  await emit(tab, "helper-card-update", { id: "other", title: "X", body: "X", streaming: false, sources: null });
  assert.equal(await text(tab, "title"), "Ship date");
  await emit(tab, "helper-card-update", { id: "c1", title: "Friday", body: "Friday, after QA.", streaming: false, sources: null });
  assert.equal(await text(tab, "title"), "Friday");
  assert.equal(await text(tab, "body"), "Friday, after QA.");
  assert.equal(await hidden(tab, "streaming"), true);
  assert.deepEqual(await tab.$$eval("#sources li", (x) => x.map((e) => e.textContent)), ["Slack #launch"], "null sources keep the list");
  await emit(tab, "helper-queue", { waiting: 2 });
  assert.equal(await text(tab, "next"), "2 more");
  await tab.click("#next");
  await emit(tab, "helper-queue", { waiting: 0 });
  assert.equal(await hidden(tab, "next"), true);
  assert.equal(await tab.$eval("#card", (e) => e.style.opacity), "0.7");
  await tab.click("[data-action=fact_check]");
  await tab.click("#close");
  assert.equal(await hidden(tab, "card"), true);
  // What the clicks sent, beside the page's own reads and its height.
  const sent = (await calls(tab)).filter((c) => !["get_meeting_assist_settings", "helper_state", "resize_card"].includes(c.cmd));
  assert.deepEqual(sent, [
    { cmd: "helper_show_next", args: {} },
    { cmd: "meeting_assist_action", args: { action: "fact_check" } },
    { cmd: "hide_card_cmd", args: {} },
  ]);
  assert.equal(await tab.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(problems, []);
  await context.close();
});

const LAYOUT = { mode: "floating", has_notch: false, notch_width: 0, notch_height: 0, menu_bar_height: 24,
                 width: 640, height: 164, panel_width: 460, wing_width: 76, panel_top: 32 };

test("a key another program holds is said on the island once it is up, and only that one", async () => {
  const held = "Another app already uses Alt+Space, so quick ask opens with Ctrl+Alt+Space until that app lets go of it.";
  for (const c of [
    { keys: [{ use: "overlay", shortcut: "alt+a", taken: true, problem: "" },
             { use: "quick ask", shortcut: "alt+space", taken: false, problem: held }], shown: held },
    { keys: [{ use: "overlay", shortcut: "alt+a", taken: true, problem: "" }], shown: null },
  ]) {
    const { tab, context, problems } = await servedPage(browser, "notch.html", {
      replies: { get_notch_layout: LAYOUT, set_notch_hit_rect: null, shortcut_states: c.keys },
    });
    await tab.setViewportSize({ width: 640, height: 164 });
    await tab.waitForFunction(() => window.__calls.some((x) => x.cmd === "shortcut_states"));
    if (c.shown) {
      await tab.waitForFunction(() => !document.getElementById("notice").hidden);
      assert.equal(await text(tab, "notice-title"), "A keyboard shortcut is taken");
      assert.match(await text(tab, "notice"), /Ctrl\+Alt\+Space until that app lets go/);
    } else {
      assert.equal(await hidden(tab, "island"), true);
    }
    assert.deepEqual(problems, []);
    await context.close();
  }
});

test("the island follows the layout, stages a call and reports where it is", async () => {
  const { tab, context, problems } = await servedPage(browser, "notch.html", {
    replies: { get_notch_layout: LAYOUT, set_notch_hit_rect: null, accept_meeting_notes: null, decline_meeting_notes: null },
  });
  await tab.setViewportSize({ width: 640, height: 164 });
  await tab.waitForFunction(() => window.__calls.some((c) => c.cmd === "get_notch_layout"));
  assert.equal(await hidden(tab, "island"), true, "nothing to show yet");
  await emit(tab, "meeting-offer", { service: "<b>Zoom</b>", key: "zoom:1" });
  assert.equal(await hidden(tab, "island"), false);
  assert.equal(await text(tab, "offer-text"), "Take notes on this <b>Zoom</b>?");
  const box = await tab.$eval("#island", (e) => { const r = e.getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width }; });
  assert.deepEqual(box, { x: 90, y: 32, w: 460 }, "centred, panel_top below the bar");
  await tab.waitForFunction(() => window.__calls.some((c) => c.cmd === "set_notch_hit_rect" && c.args.width === 460));
  const rect = (await calls(tab)).filter((c) => c.cmd === "set_notch_hit_rect").pop().args;
  assert.equal(rect.x, 90);
  assert.equal(rect.y, 32);
  assert.ok(rect.height > 0);
  await tab.click("#accept");
  await emit(tab, "tour-offer-clear", null);
  await emit(tab, "meeting-state", { listening: true, service: "Onboarding meeting" });
  assert.equal(await hidden(tab, "offer"), true);
  assert.equal(await text(tab, "notes-text"), "Taking notes · Onboarding meeting");
  await emit(tab, "meeting-cloud-transcript", "You: hello\nOthers: when do we ship?\n");
  assert.equal(await text(tab, "transcript"), "Others: when do we ship?");
  await emit(tab, "notch-notify", { kind: "task", title: "Nimbo noticed a task", body: "Send the deck" });
  assert.equal(await text(tab, "notice-title"), "Nimbo noticed a task");
  await emit(tab, "meeting-state", { listening: false, service: null });
  await emit(tab, "meeting-cloud-transcript", "");
  assert.equal(await hidden(tab, "notes"), true);
  // Mode off hides the island whatever it holds.
  await emit(tab, "notch-layout", { ...LAYOUT, mode: "off", panel_top: 0 });
  assert.equal(await hidden(tab, "island"), true);
  await emit(tab, "notch-layout", { ...LAYOUT, mode: "notch", panel_top: 37 });
  assert.equal(await tab.$eval("#island", (e) => e.getBoundingClientRect().y), 37);
  const accepted = (await calls(tab)).filter((c) => c.cmd === "accept_meeting_notes");
  assert.deepEqual(accepted, [{ cmd: "accept_meeting_notes", args: { service: "<b>Zoom</b>", key: "zoom:1" } }]);
  assert.deepEqual(problems, []);
  await context.close();
});

test("the island carries the voice conversation where there is no notch, and says its news", async () => {
  const { tab, context, problems } = await servedPage(browser, "notch.html", {
    replies: { get_notch_layout: LAYOUT, set_notch_hit_rect: null, hide_overlay: null,
               ask_nimbo: { answer: "<b>Friday</b>", sources: [], model: "m" } },
  });
  await tab.setViewportSize({ width: 640, height: 164 });
  await tab.waitForFunction(() => window.__calls.some((c) => c.cmd === "get_notch_layout"));
  const live = () => tab.$eval("[role=status][aria-live=polite]", (e) => e.textContent);
  // Voice words for a chat in the main window do not open the island.
  await emit(tab, "voice-transcript", { text: "typed by voice", is_final: false });
  assert.equal(await hidden(tab, "island"), true);
  await emit(tab, "overlay-toggled", true);
  assert.equal(await hidden(tab, "island"), false);
  // Opened is not listening: the bar says so once the conversation does.
  assert.equal(await text(tab, "voice-state"), "Starting…");
  await emit(tab, "live-level", { level: 0, state: "connecting" });
  assert.equal(await text(tab, "voice-state"), "Starting…");
  await emit(tab, "live-level", { level: 0.2, state: "listening" });
  assert.equal(await text(tab, "voice-state"), "Listening…");
  assert.equal(await live(), "Listening…");
  for (const [name, payload, want] of [
    ["voice-transcript", { text: "what's next <i>today</i>", is_final: true }, "what's next <i>today</i>"],
    ["nimbo-started-speaking", null, "Nimbo is speaking…"],
  ]) {
    await emit(tab, name, payload);
    assert.equal(await text(tab, name === "voice-transcript" ? "voice-heard" : "voice-state"), want, name);
  }
  assert.equal(await live(), "Nimbo is speaking…");
  // The island answers a wake question itself, as text.
  await emit(tab, "wake-question", "When does Atlas ship?");
  await tab.waitForFunction(() => !document.getElementById("voice-answer").hidden);
  assert.equal(await text(tab, "voice-answer"), "<b>Friday</b>");
  assert.equal(await tab.$$eval("#voice-answer b", (x) => x.length), 0);
  assert.equal(await live(), "Nimbo answered <b>Friday</b>");
  // Closing goes through the overlay's own close; its event hides the bar.
  await tab.click("#voice-close");
  assert.equal((await calls(tab)).filter((c) => c.cmd === "hide_overlay").length, 1);
  await emit(tab, "overlay-toggled", false);
  assert.equal(await hidden(tab, "island"), true);
  // With the layout off the overlay shows the conversation, not the island.
  await emit(tab, "notch-layout", { ...LAYOUT, mode: "off", panel_top: 0 });
  await emit(tab, "overlay-toggled", true);
  assert.equal(await hidden(tab, "island"), true);
  assert.deepEqual(problems, []);
  await context.close();
});

test("a notice opens what it is about in the main window, by pointer or keyboard; a plain notice opens nothing", async () => {
  const { tab, context, problems } = await servedPage(browser, "notch.html", {
    replies: { get_notch_layout: LAYOUT, set_notch_hit_rect: null, open_main_view: null, open_meeting_prep_in_main: null, open_chat_in_main: null, open_inbox: null },
  });
  await tab.waitForFunction(() => window.__calls.some((c) => c.cmd === "get_notch_layout"));
  const OPENS = ["open_main_view", "open_meeting_prep_in_main", "open_chat_in_main", "open_inbox"];
  const cases = [
    { notice: { kind: "task", title: "Nimbo noticed a task", body: "Send the deck" }, opened: [] },
    { notice: { kind: "checkin", title: "How did the Atlas review go?", body: "Tell Nimbo how it went", checkin_id: "loop-7", stay_ms: 45000 },
      opened: [{ cmd: "open_main_view", args: { view: "checkin:loop-7" } }] },
    { notice: { kind: "checkin", title: "3 to tick?", body: "Today, away from the computer", checkin_id: "sweep", stay_ms: 60000 },
      opened: [{ cmd: "open_inbox", args: { sweep: true } }] },
    { notice: { kind: "info", title: "Your 10:00 with Dana", body: "The brief is ready", prep_task_id: "loop-9", stay_ms: 30000 }, keys: true,
      opened: [{ cmd: "open_meeting_prep_in_main", args: { taskId: "loop-9" } }] },
    { notice: { kind: "info", title: "Nimbo has a draft", body: "Reply to Sam", chat_id: "chat-3", ready_id: "r-1" },
      opened: [{ cmd: "open_chat_in_main", args: { chatId: "chat-3" } }] },
  ];
  for (const c of cases) {
    const before = (await calls(tab)).filter((x) => OPENS.includes(x.cmd)).length;
    await emit(tab, "notch-notify", c.notice);
    const role = await tab.getAttribute("#notice", "role");
    assert.equal(role, c.opened.length ? "button" : null, c.notice.title);
    if (c.keys) {
      await tab.focus("#notice");
      await tab.keyboard.press("Enter");
    } else await tab.click("#notice");
    const opened = (await calls(tab)).filter((x) => OPENS.includes(x.cmd)).slice(before);
    assert.deepEqual(opened.map((x) => ({ cmd: x.cmd, args: x.args })), c.opened, c.notice.title);
    if (c.opened.length) assert.equal(await hidden(tab, "notice"), true);
  }
  assert.deepEqual(problems, []);
  await context.close();
});

test("a conversation that does not start says why and never claims to listen", async () => {
  const { tab, context, problems } = await servedPage(browser, "notch.html", {
    replies: { get_notch_layout: LAYOUT, set_notch_hit_rect: null, hide_overlay: null },
  });
  await tab.waitForFunction(() => window.__calls.some((c) => c.cmd === "get_notch_layout"));
  await emit(tab, "overlay-toggled", true);
  await emit(tab, "live-error", "The voice needs sign-in.");
  assert.equal(await text(tab, "voice-state"), "Not listening");
  assert.equal(await text(tab, "voice-error"), "The voice needs sign-in.");
  // A level the audio thread sends late does not bring "Listening…" back.
  await emit(tab, "live-level", { level: 0, state: "listening" });
  assert.equal(await text(tab, "voice-state"), "Not listening");
  assert.deepEqual(problems, []);
  await context.close();
});

test("the overlay leaves a wake question to the island when the island carries the conversation", async () => {
  for (const c of [{ mode: "floating", asks: 0 }, { mode: "off", asks: 1 }]) {
    const { tab, context, problems } = await servedPage(browser, "overlay.html", {
      replies: { window_moved: false, resize_overlay: null, get_notch_layout: { ...LAYOUT, mode: c.mode },
                 ask_nimbo: { answer: "Friday", sources: [], model: "m" } },
    });
    await tab.waitForFunction(() => window.__calls.some((x) => x.cmd === "get_notch_layout"));
    await tab.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    await emit(tab, "wake-question", "When does Atlas ship?");
    await tab.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    assert.equal((await calls(tab)).filter((x) => x.cmd === "ask_nimbo").length, c.asks, c.mode);
    assert.deepEqual(problems, []);
    await context.close();
  }
});

test("the tour plays the staged call in order and cleans up what it made", async () => {
  const { tab, context, problems } = await servedPage(browser, "tour.html?pace=0", {
    replies: { tour_inbox: null, tour_notch: null, tour_card: null, tour_hide_card: null, tour_loop_create: "loop-1",
               tour_loop_close: true, tour_note_create: "note-1", tour_cleanup: null },
  });
  await tab.fill("#viewer", "  Ada ");
  await tab.click("#start");
  await tab.waitForSelector("#end:not([hidden])");
  const staged = (await calls(tab)).filter((c) => c.cmd !== "tour_say");
  const seq = staged.map((c) => c.cmd + (c.args.kind ? ":" + c.args.kind : ""));
  assert.deepEqual(seq, [
    "tour_inbox", "tour_inbox", "tour_notch:offer", "tour_notch:notes", "tour_notch:say", "tour_notch:say",
    "tour_notch:say", "tour_card", "tour_notch:say", "tour_loop_create", "tour_notch:notice", "tour_hide_card",
    "tour_notch:unpin", "tour_note_create", "tour_loop_close", "tour_notch:end",
  ]);
  const all = await calls(tab);
  const note = all.find((c) => c.cmd === "tour_note_create").args;
  assert.equal(note.viewer, "Ada");
  assert.ok(note.summary.includes("Ada sends the launch deck"));
  assert.deepEqual(all.find((c) => c.cmd === "tour_loop_close").args, { id: "loop-1", evidence: "Sent Marlowe the launch deck." });
  assert.equal(await tab.$$eval("#steps li", (x) => x.length), 7);
  // Every step is offered to Nimbo as a line to say (the core drops them
  // when no voice conversation runs); unanswered, the tour goes on.
  const said = all.filter((c) => c.cmd === "tour_say").map((c) => c.args.text);
  assert.deepEqual(said, await tab.$$eval("#steps li", (x) => x.map((li) => li.textContent)));
  await tab.click("#remove");
  await tab.waitForFunction(() => window.__calls.some((c) => c.cmd === "tour_cleanup"));
  assert.equal(all.filter((c) => c.cmd === "tour_closed").length, 0);
  assert.equal((await calls(tab)).filter((c) => c.cmd === "tour_closed").length, 1);
  assert.deepEqual((await calls(tab)).pop(), { cmd: "tour_cleanup", args: { taskId: "loop-1", noteId: "note-1", remove: true } });
  assert.deepEqual(problems, []);
  await context.close();
});

test("the sample note's summary speaks of the viewer, or of the user as You", async () => {
  const cases = [{ typed: "Ada", says: "Ada sends the launch deck by Friday." },
                 { typed: "", says: "You send the launch deck by Friday." }];
  for (const c of cases) {
    const { tab, context, problems } = await servedPage(browser, "tour.html?pace=0", {
      replies: { tour_inbox: null, tour_notch: null, tour_card: null, tour_hide_card: null, tour_loop_create: "loop-1",
                 tour_loop_close: true, tour_note_create: "note-1", tour_cleanup: null },
    });
    await tab.fill("#viewer", c.typed);
    await tab.click("#start");
    await tab.waitForSelector("#end:not([hidden])");
    const note = (await calls(tab)).find((x) => x.cmd === "tour_note_create").args;
    assert.ok(note.summary.endsWith(" " + c.says), note.summary);
    assert.deepEqual(problems, []);
    await context.close();
  }
});

test("a tour that fails on the way says so and removes its samples", async () => {
  const { tab, context, problems } = await servedPage(browser, "tour.html?pace=0", {
    replies: { tour_inbox: null, tour_notch: null, tour_card: null, tour_hide_card: null, tour_loop_create: "loop-1",
               tour_cleanup: null },
  });
  await tab.click("#start");
  await tab.waitForSelector("#error:not([hidden])");
  assert.match(await tab.$eval("#error", (e) => e.textContent), /^The tour stopped: .*tour_note_create/);
  await tab.waitForFunction(() => window.__calls.some((c) => c.cmd === "tour_cleanup"));
  assert.deepEqual((await calls(tab)).pop(), { cmd: "tour_cleanup", args: { taskId: "loop-1", noteId: null, remove: true } });
  assert.equal(await tab.$eval("#start", (e) => e.disabled), false);
  assert.deepEqual(problems, []);
  await context.close();
});
