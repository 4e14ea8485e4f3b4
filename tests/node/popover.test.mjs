// The inbox panel and Today's Ready section against scripted replies and
// events: ready items put off and dismissed live, their cards sent or
// cancelled with the keyboard, a check-in understood and applied, the mail
// marked seen and acted on, the focus on opening and on a sweep, Escape,
// the diagnostics, refused calls as sentences, outside text as text, and
// pictures in light and dark at 100 % and 200 % (written to QUILLET_SCREENS,
// or a folder under the system's temporary folder).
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

function ready(id, title, extra = {}) {
  return {
    id, kind: "followup", title, why: "Ann has not answered since Tuesday", source: "Thunderbird", contact: "Ann Lee",
    chat_id: null, quotes: [], state: "ready", later_until: null, created_at: Date.now() - HOUR, ...extra,
  };
}

function card(id, sessionId, extra = {}) {
  return {
    id, session_id: sessionId, kind: "email", title: "Email Ann: Q2 figures", preview: "To: ann@example.org\nSubject: Q2 figures\n\nHi Ann, any news?",
    payload: { to: ["ann@example.org"] }, created_at: Date.now() - HOUR, state: "proposed", result: null, link: null, unasked: true, ...extra,
  };
}

const CHECKIN = { task_id: "m1", description: "Call with Ann", question: "Did the call with Ann happen?", nudge: "", when: null,
                  app: "Google Calendar", contact: "Ann", state: "asked", moment: false, quote: null };

// A page whose scripted commands answer from window.__ready, __cards,
// __checkins and __mail, and change them as the real ones would.
async function inboxPage(page = "popover.html", options = {}) {
  const opened = await servedPage(browser, page, {
    viewport: { width: 360, height: 480 },
    ...options,
    replies: { log_from_page: null, hide_popover: null, open_chat_in_main: null, list_chats: [], home_feed: null, ...(options.replies || {}) },
  });
  await opened.tab.evaluate(() => {
    const r = window.__replies;
    const item = (id) => window.__ready.find((x) => x.id === id);
    window.__ready = window.__ready || [];
    window.__cards = window.__cards || {};
    window.__checkins = window.__checkins || [];
    window.__mail = window.__mail || [];
    r.ready_list = r.ready_list || (() => window.__ready.filter((x) => x.state === "ready" && !(x.later_until > Date.now())).slice(0, 8));
    r.pending_actions = r.pending_actions || (({ sessionId }) => window.__cards[sessionId] || []);
    r.ready_later = ({ id }) => (item(id) ? ((item(id).later_until = Date.now() + 3600000), true) : false);
    r.ready_later_until = ({ id, until }) => (item(id) ? ((item(id).later_until = Math.max(until, Date.now() + 3600000)), true) : false);
    r.ready_dismiss = ({ id }) => (item(id) ? ((item(id).state = "dismissed"), true) : false);
    const cardOf = (id) => Object.values(window.__cards).flat().find((c) => c.id === id);
    r.confirm_action = r.confirm_action || (({ id, choice }) => Object.assign(cardOf(id), { state: "done", result: choice === "draft" ? "Saved as a draft." : "Sent." }));
    r.cancel_action = ({ id }) => {
      const c = cardOf(id);
      if (!c || !["proposed", "failed"].includes(c.state)) return null;
      return Object.assign(c, { state: "cancelled" });
    };
    r.list_checkins = r.list_checkins || (() => window.__checkins);
    r.list_sweep = r.list_sweep || (() => window.__checkins);
    r.list_mail_items = r.list_mail_items || (({ states }) => window.__mail.filter((m) => states.includes(m.state)));
    r.mark_mail_items_seen = ({ ids }) => (window.__mail.forEach((m) => ids.includes(m.id) && m.state === "pending" && (m.state = "seen")), null);
    const mailTo = (state) => ({ id }) => ((window.__mail.find((m) => m.id === id).state = state), null);
    r.keep_mail_item = r.keep_mail_item || mailTo("kept");
    r.dismiss_mail_item = r.dismiss_mail_item || mailTo("dismissed");
    r.promote_mail_item = r.promote_mail_item || mailTo("promoted");
    r.remind_mail_item_later = ({ id, remindAt }) => (Object.assign(window.__mail.find((m) => m.id === id), { state: "remind_pending", remind_at: remindAt }), null);
  });
  await opened.tab.waitForFunction(() => window.__quilletEvent);
  return opened;
}

const put = (tab, data) => tab.evaluate((d) => Object.assign(window, d), data);
const keys = (tab, sel) => tab.locator(sel + " > li.row").evaluateAll((rs) => rs.map((r) => r.dataset.key));
const sent = async (tab, cmd) => (await calls(tab)).filter((c) => c.cmd === cmd).map((c) => c.args);
const until = (tab, fn, arg) => tab.waitForFunction(fn, arg);
const focusedKey = (tab) => tab.evaluate(() => document.activeElement && document.activeElement.dataset.key);

test("Later, Later until and Dismiss change the ready list live; Open opens its chat", async () => {
  const { tab, context, problems } = await inboxPage();
  await put(tab, {
    __ready: [
      ready("r1", "Follow up with Ann about the Q2 figures", { chat_id: "chat-1", quotes: [{ who: "Ann Lee", text: "I'll check with finance." }] }),
      ready("r2", "Brief for the Atlas sync", { kind: "brief", contact: null, source: "Google Calendar" }),
      ready("r3", "Nudge Bo about the venue", { kind: "nudge", contact: "Bo Chen" }),
    ],
  });
  await emit(tab, "ready-changed", null);
  await until(tab, () => document.querySelectorAll("#ready > li.row").length === 3);
  const first = tab.locator("#ready > li.row").first();
  assert.equal(await first.locator(".ready-title").textContent(), "Follow up with Ann about the Q2 figures");
  assert.equal(await first.locator(".ready-why").textContent(), "Ann has not answered since Tuesday");
  assert.equal(await first.locator(".loop-meta").textContent(), "Ann Lee · Thunderbird");
  assert.equal(await first.locator(".loop-quote").textContent(), "Ann Lee: I'll check with finance.");
  // Only an item with a chat can be opened there.
  assert.equal(await tab.locator('#ready li.row[data-key="r2"] button', { hasText: "Open" }).count(), 0);

  // Opening the panel puts the focus on the first item; the letters act on it.
  await emit(tab, "popover-opened", null);
  await until(tab, () => document.activeElement && document.activeElement.dataset.key === "r1");
  await tab.keyboard.press("o");
  await until(tab, () => window.__calls.some((c) => c.cmd === "open_chat_in_main"));
  assert.deepEqual(await sent(tab, "open_chat_in_main"), [{ chatId: "chat-1" }]);
  await tab.keyboard.press("l");
  await until(tab, () => !document.querySelector('#ready li.row[data-key="r1"]'));
  assert.deepEqual(await sent(tab, "ready_later"), [{ id: "r1" }]);
  // The focus stays in the list, on the item now in its place.
  assert.equal(await focusedKey(tab), "r2");

  // Later until… offers this evening (while ahead), tomorrow and Monday at 9:00.
  await tab.keyboard.press("u");
  const offered = await tab.locator("#ready .choices button").allTextContents();
  assert.deepEqual(offered.filter((t) => t !== "This evening"), ["Tomorrow 9:00", "Next Monday 9:00"]);
  await tab.locator("#ready .choices button", { hasText: "Tomorrow 9:00" }).press("Enter");
  await until(tab, () => !document.querySelector('#ready li.row[data-key="r2"]'));
  const [{ id, until: at }] = await sent(tab, "ready_later_until");
  assert.equal(id, "r2");
  const nine = new Date(at);
  assert.equal(nine.getHours() + ":" + nine.getMinutes(), "9:0");
  assert.ok(at > Date.now() + 3 * HOUR);

  await tab.locator('#ready li.row[data-key="r3"] button', { hasText: "Dismiss" }).click();
  await tab.locator("#no-ready").waitFor();
  assert.equal(await tab.locator("#no-ready").textContent(), "Nothing is ready for you right now.");
  assert.deepEqual(await sent(tab, "ready_dismiss"), [{ id: "r3" }]);

  // An item put off comes back when the list is read once its time is past.
  await tab.evaluate(() => (window.__ready[0].later_until = Date.now() - 1));
  await emit(tab, "ready-changed", null);
  await until(tab, () => document.querySelector('#ready li.row[data-key="r1"]'));
  assert.deepEqual(problems, []);
  await context.close();
});

test("a ready item's e-mail card is sent with the keyboard; a refused call shows its sentence on the card", async () => {
  const { tab, context, problems } = await inboxPage();
  await tab.evaluate(() => {
    const done = window.__replies.confirm_action;
    window.__refuse = true;
    window.__replies.confirm_action = (args) => {
      if (window.__refuse) {
        window.__refuse = false;
        throw new Error("Google is not connected. Connect it in Settings.");
      }
      return done(args);
    };
  });
  await put(tab, {
    __ready: [ready("r1", "Follow up with Ann", { chat_id: "chat-1" }), ready("r2", "Tell Bo about the venue", { chat_id: "chat-2" })],
    __cards: { "chat-1": [card("a1", "chat-1")], "chat-2": [card("a2", "chat-2", { kind: "message", title: "Message Bo", preview: "The venue is booked." })] },
  });
  await emit(tab, "ready-changed", null);
  const mine = tab.locator('#ready li.row[data-key="r1"] .action-card');
  await mine.waitFor();
  assert.deepEqual(await sent(tab, "pending_actions"), [{ sessionId: "chat-1" }, { sessionId: "chat-2" }]);
  assert.equal(await mine.locator(".action-title").textContent(), "Email Ann: Q2 figures");
  assert.equal(await mine.locator(".action-preview").textContent(), "To: ann@example.org\nSubject: Q2 figures\n\nHi Ann, any news?");
  assert.equal(await mine.locator(".action-state").textContent(), "Waiting for you");
  assert.deepEqual(await mine.locator(".action-buttons button").allTextContents(), ["Send", "Save as draft", "Edit", "Cancel"]);
  // Any other kind is confirmed as it is.
  assert.deepEqual(await tab.locator('#ready li.row[data-key="r2"] .action-card .action-buttons button').allTextContents(), ["Confirm", "Edit", "Cancel"]);

  // Tab from the item reaches Send; Enter sends.
  await emit(tab, "popover-opened", null);
  await until(tab, () => document.activeElement && document.activeElement.dataset.key === "r1");
  await tab.keyboard.press("Tab");
  assert.equal(await tab.evaluate(() => document.activeElement.textContent), "Send");
  await tab.keyboard.press("Enter");
  await mine.locator(".action-error").waitFor();
  assert.equal(await mine.locator(".action-error").textContent(), "Google is not connected. Connect it in Settings.");
  // The refused card can be tried again from where the focus is.
  assert.equal(await tab.evaluate(() => document.activeElement.textContent), "Send");
  await tab.keyboard.press("Enter");
  await until(tab, () => document.querySelector('#ready li.row[data-key="r1"] .action-card[data-state="done"]'));
  assert.deepEqual(await sent(tab, "confirm_action"), [{ id: "a1", choice: "send" }, { id: "a1", choice: "send" }]);
  assert.equal(await mine.locator(".action-result").textContent(), "Sent.");
  assert.equal(await mine.locator("button").count(), 0, "a done card offers nothing more");

  // Cancel withdraws the other card; a cancelled card is not shown.
  await tab.locator('#ready li.row[data-key="r2"] .action-card button', { hasText: "Cancel" }).click();
  await until(tab, () => !document.querySelector('#ready li.row[data-key="r2"] .action-card'));
  assert.deepEqual(await sent(tab, "cancel_action"), [{ id: "a2" }]);
  assert.deepEqual(problems, []);
  await context.close();
});

test("a card answers in its own words: draft, nothing to cancel, a failed run and its safe link", async () => {
  const { tab, context, problems } = await inboxPage();
  await put(tab, {
    __ready: [ready("r1", "Follow up with Ann", { chat_id: "chat-1" })],
    __cards: {
      "chat-1": [
        card("a1", "chat-1"),
        card("a2", "chat-1", { kind: "doc", title: "Doc: Q2 notes", state: "failed", result: "Drive said no.", link: "javascript:alert(1)" }),
        card("a3", "chat-1", { kind: "doc", title: "Doc: plan", state: "done", result: "Made it.", link: "https://docs.example.org/d/1" }),
      ],
    },
  });
  await tab.evaluate(() => (window.__replies.cancel_action = () => null));
  await emit(tab, "ready-changed", null);
  const cards = tab.locator("#ready .action-card");
  await cards.nth(2).waitFor();
  assert.equal(await cards.nth(1).locator(".action-result").textContent(), "Drive said no.");
  assert.equal(await cards.nth(1).locator("a").count(), 0, "a script address is no link");
  assert.equal(await cards.nth(2).locator("a").getAttribute("href"), "https://docs.example.org/d/1");
  // A failed card can be confirmed again or cancelled.
  assert.deepEqual(await cards.nth(1).locator(".action-buttons button").allTextContents(), ["Confirm", "Edit", "Cancel"]);
  await cards.nth(0).locator("button", { hasText: "Cancel" }).click();
  await cards.nth(0).locator(".action-error").waitFor();
  assert.equal(await cards.nth(0).locator(".action-error").textContent(), "This card can no longer be cancelled.");
  await cards.nth(0).locator("button", { hasText: "Save as draft" }).click();
  await until(tab, () => document.querySelector('.action-card[data-id="a1"][data-state="done"]'));
  assert.deepEqual(await sent(tab, "confirm_action"), [{ id: "a1", choice: "draft" }]);
  assert.deepEqual(problems, []);
  await context.close();
});

test("a check-in is understood, applied as Nimbo understood it, and a sweep focuses the first question", async () => {
  const proposal = { outcome: "happened", moved_to: null, moved_ts: null, done: [{ id: "t9", description: "Send Ann the notes" }],
                     new: [{ text: "Book the follow-up", whose: "mine", due: "Friday", due_ts: null, quote: null }],
                     offer: null, offer_label: null, offer_id: null, ask: null };
  const { tab, context, problems } = await inboxPage("popover.html", {
    replies: { checkin_understand: proposal, checkin_apply: null, checkin_happened: null },
  });
  await put(tab, { __checkins: [CHECKIN, { ...CHECKIN, task_id: "m2", question: "Did lunch with Bo happen?", quote: XSS }] });
  await emit(tab, "checkin-sweep", null);
  await until(tab, () => document.activeElement && document.activeElement.matches("#checkins > li.row:first-child input"));
  // A sweep lists the day's check-ins, not only those asked about.
  assert.ok((await sent(tab, "list_sweep")).length >= 1);
  assert.equal(await tab.locator("#checkins .loop-quote").textContent(), XSS);
  await tab.keyboard.type("yes, and I sent Ann the notes");
  await tab.keyboard.press("Enter");
  const first = tab.locator("#checkins > li.row").first();
  await first.locator(".understood-text").waitFor();
  assert.equal(await first.locator(".understood-text").textContent(),
               "It happened. Also done: Send Ann the notes. New loop: Book the follow-up (Friday).");
  assert.equal((await sent(tab, "checkin_apply")).length, 0, "nothing is applied before the user says so");
  // The focus is on Apply.
  assert.equal(await tab.evaluate(() => document.activeElement.textContent), "Apply");
  await tab.evaluate(() => (window.__checkins = window.__checkins.slice(1)));
  await tab.keyboard.press("Enter");
  await until(tab, () => document.querySelectorAll("#checkins > li.row:not(.checkin-answered)").length === 1);
  assert.deepEqual(await sent(tab, "checkin_apply"), [{ taskId: "m1", line: "yes, and I sent Ann the notes", proposal }]);
  await tab.locator("#checkins button", { hasText: "It happened" }).click();
  await until(tab, () => window.__calls.some((c) => c.cmd === "checkin_happened"));
  assert.deepEqual(await sent(tab, "checkin_happened"), [{ taskId: "m2" }]);
  await tab.evaluate(() => (window.__checkins = []));
  await emit(tab, "checkins-changed", null);
  await tab.locator("#no-checkins").waitFor();
  assert.deepEqual(problems, []);
  await context.close();
});

test("mail shown is marked seen, acted on, and a refused action keeps its sentence", async () => {
  const { tab, context, problems } = await inboxPage();
  await tab.evaluate(() => (window.__replies.dismiss_mail_item = () => {
    throw new Error("That mail item is gone.");
  }));
  await put(tab, { __mail: [mail("p1", "pending", { summary: "Summary " + XSS }), mail("s1", "seen", { sender: "Bo" }), mail("k1", "kept")] });
  await emit(tab, "mail-items-changed", null);
  await until(tab, () => document.querySelectorAll("#mail > li.row").length === 2);
  assert.deepEqual(await keys(tab, "#mail"), ["p1", "s1"]);
  assert.equal(await tab.locator("#mail .mail-summary").first().textContent(), "Summary " + XSS);
  await until(tab, () => window.__calls.some((c) => c.cmd === "mark_mail_items_seen" && c.args.ids.includes("p1")));
  await tab.locator('#mail li.row[data-key="s1"] button', { hasText: "Dismiss" }).click();
  await until(tab, () => window.__calls.some((c) => c.cmd === "dismiss_mail_item"));
  await until(tab, () => !document.getElementById("mail-notice").hidden);
  assert.equal(await tab.locator("#mail-notice").textContent(), "That mail item is gone.");
  await tab.locator('#mail li.row[data-key="s1"] button', { hasText: "Keep" }).click();
  await until(tab, () => !document.querySelector('#mail li.row[data-key="s1"]'));
  assert.equal(await tab.locator("#mail-notice").isHidden(), true, "a good read clears the old sentence");
  await tab.locator('#mail li.row[data-key="p1"] button', { hasText: "Make a loop" }).click();
  await tab.locator("#no-mail").waitFor();
  assert.equal(await tab.locator("#no-mail").textContent(), "No mail waits on you.");
  assert.deepEqual(problems, []);
  await context.close();
});

test("commands that answer an error, Escape, and the diagnostics", async () => {
  // Nothing but the window's own commands answers.
  const { tab, context, problems } = await servedPage(browser, "popover.html", {
    viewport: { width: 360, height: 480 },
    replies: { log_from_page: null, hide_popover: null },
  });
  await tab.waitForFunction(() => window.__quilletEvent);
  for (const [id, sentence] of [
    ["ready-notice", "What Nimbo has ready could not be read: unknown command ready_list"],
    ["checkins-notice", "Your check-ins could not be read: unknown command list_checkins"],
    ["mail-notice", "Your mail could not be read: unknown command list_mail_items"],
  ]) {
    await tab.locator("#" + id).waitFor();
    assert.equal(await tab.locator("#" + id).textContent(), sentence);
  }
  await emit(tab, "popover-opened", null);
  await until(tab, () => window.__calls.some((c) => c.cmd === "log_from_page" && c.args.line.startsWith("popover opened")));
  const lines = (await sent(tab, "log_from_page")).map((a) => a.line);
  assert.ok(lines.length > 0 && lines.every((l) => l.startsWith("popover")), lines.join("\n"));
  assert.ok(lines.includes("popover opened: 0 ready, 0 check-ins, 0 mail"), lines.join("\n"));
  // With no item the panel's named region has the focus (a screen reader
  // says nothing of a focused heading); Escape hides the panel.
  assert.deepEqual(await tab.evaluate(() => [document.activeElement.id, document.activeElement.getAttribute("aria-labelledby")]),
                   ["popover", "inbox-title"]);
  await tab.keyboard.press("Escape");
  await until(tab, () => window.__calls.some((c) => c.cmd === "hide_popover"));
  assert.equal((await sent(tab, "hide_popover")).length, 1);
  assert.deepEqual(problems, []);
  await context.close();
});

test("Escape inside a choice of times puts the choice away, not the panel", async () => {
  const { tab, context, problems } = await inboxPage();
  await put(tab, { __ready: [ready("r1", "Follow up with Ann")] });
  await emit(tab, "popover-opened", null);
  await until(tab, () => document.activeElement && document.activeElement.dataset.key === "r1");
  await tab.keyboard.press("u");
  await tab.locator("#ready .choices").waitFor();
  await tab.keyboard.press("Escape");
  assert.equal(await tab.locator("#ready .choices").count(), 0);
  assert.equal(await focusedKey(tab), "r1");
  assert.equal((await sent(tab, "hide_popover")).length, 0);
  assert.deepEqual(problems, []);
  await context.close();
});

test("markup in a title, a why, a quote, a card and a mail summary shows as text", async () => {
  const { tab, context, problems } = await inboxPage();
  await put(tab, {
    __ready: [ready("r1", "Title " + XSS, { why: "Why " + XSS, contact: XSS, chat_id: "c", quotes: [{ who: XSS, text: "Quote " + XSS }] })],
    __cards: { c: [card("a1", "c", { title: "Card " + XSS, preview: "Preview " + XSS, result: "Result " + XSS })] },
    __checkins: [{ ...CHECKIN, question: "Question " + XSS }],
    __mail: [mail("p1", "pending", { sender: XSS, summary: "Summary " + XSS })],
  });
  await emit(tab, "ready-changed", null);
  await tab.locator("#ready .action-card").waitFor();
  await tab.locator("#mail > li.row").waitFor();
  const texts = await tab.evaluate(() => ({
    title: document.querySelector(".ready-title").textContent,
    why: document.querySelector(".ready-why").textContent,
    quote: document.querySelector("#ready .loop-quote").textContent,
    card: document.querySelector(".action-title").textContent,
    preview: document.querySelector(".action-preview").textContent,
    question: document.querySelector(".checkin-question").textContent,
    summary: document.querySelector("#mail .mail-summary").textContent,
  }));
  const x = '<img src=x onerror="window.__pwned=1">';
  assert.deepEqual(texts, { title: "Title " + x, why: "Why " + x, quote: x + ": Quote " + x, card: "Card " + x, preview: "Preview " + x,
                            question: "Question " + x, summary: "Summary " + x });
  assert.equal(await tab.locator("img").count(), 0);
  await tab.waitForTimeout(0);
  assert.equal(await tab.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(problems, []);
  await context.close();
});

test("Today's Ready section is the same list, kept fresh by its events", async () => {
  const { tab, context, problems } = await inboxPage("index.html", { viewport: { width: 1100, height: 720 } });
  await put(tab, { __ready: [ready("r1", "Follow up with Ann", { chat_id: "chat-1" })], __cards: { "chat-1": [card("a1", "chat-1")] } });
  await emit(tab, "ready-changed", null);
  await tab.locator('#ready li.row[data-key="r1"] .action-card').waitFor();
  await tab.locator('#ready li.row[data-key="r1"] button', { hasText: "Dismiss" }).click();
  await tab.locator("#no-ready").waitFor();
  assert.deepEqual(await sent(tab, "ready_dismiss"), [{ id: "r1" }]);
  // "action-changed" reads it again too.
  await tab.evaluate(() => window.__ready.push({ ...window.__ready[0], id: "r2", state: "ready", title: "Brief for the Atlas sync" }));
  await emit(tab, "action-changed", null);
  await tab.locator('#ready li.row[data-key="r2"]').waitFor();
  assert.deepEqual(problems, []);
  await context.close();
});

test("the panel in light and dark, at 100 % and 200 %, fits its width", async () => {
  for (const colorScheme of ["light", "dark"]) {
    for (const zoom of [1, 2]) {
      // 200 %: the 360 by 480 panel shows 180 by 240 CSS pixels.
      const { tab, context, problems } = await inboxPage("popover.html", {
        colorScheme, viewport: { width: 360 / zoom, height: 480 / zoom },
      });
      await put(tab, {
        __ready: [ready("r1", "Follow up with Ann about the Q2 figures", { chat_id: "chat-1", quotes: [{ who: "Ann Lee", text: "I'll check with finance and come back to you." }] }),
                  ready("r2", "Brief for the Atlas sync", { kind: "brief", contact: null, source: "Google Calendar" })],
        __cards: { "chat-1": [card("a1", "chat-1")] },
        __checkins: [CHECKIN],
        __mail: [mail("p1", "pending"), mail("s1", "seen", { sender: "Bo Chen", summary: "Bo shares the offsite budget", category: "fyi" })],
      });
      await emit(tab, "popover-opened", null);
      await tab.locator("#mail > li.row").nth(1).waitFor();
      await tab.locator("#ready .action-card").waitFor();
      const wide = await tab.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
      assert.ok(wide <= 0, `the panel at ${zoom * 100} % in ${colorScheme} is ${wide} px too wide`);
      await tab.screenshot({ path: path.join(screens, `popover-${colorScheme}${zoom === 2 ? "-200" : ""}.png`), fullPage: true });
      assert.deepEqual(problems, []);
      await context.close();
    }
  }
});

test("a card is edited with the keyboard, shows outside text as text, and is sent as the version shown", async () => {
  for (const colorScheme of ["light", "dark"]) {
    const { tab, context, problems } = await inboxPage("popover.html", { colorScheme });
    await tab.evaluate(() => {
      const cardOf = (id) => Object.values(window.__cards).flat().find((c) => c.id === id);
      window.__replies.edit_action = ({ id, edit }) => {
        if (edit.subject === "") throw new Error("Give it a subject.");
        const c = cardOf(id);
        return Object.assign(c, { title: "Email Ann: " + edit.subject, payload: { ...c.payload, ...edit }, revision: c.revision + 1 });
      };
    });
    await put(tab, {
      __ready: [ready("r1", "Follow up with Ann", { chat_id: "chat-1" })],
      __cards: { "chat-1": [card("a1", "chat-1", { preview: XSS, revision: 3, payload: { to: ["ann@example.org"], subject: "Q2", body: "Hi" } })] },
    });
    await emit(tab, "ready-changed", null);
    const mine = tab.locator('#ready li.row[data-key="r1"] .action-card');
    await mine.waitFor();
    assert.equal(await mine.locator(".action-preview").textContent(), XSS);
    assert.equal(await tab.evaluate(() => window.__pwned), undefined);

    await mine.locator("button", { hasText: "Edit" }).focus();
    await tab.keyboard.press("Enter");
    assert.equal(await tab.evaluate(() => document.activeElement.name), "to");
    assert.equal(await tab.evaluate(() => document.activeElement.value), "ann@example.org");
    // Escape keeps the card as it was and gives the focus back.
    await tab.keyboard.press("Escape");
    assert.equal(await tab.evaluate(() => document.activeElement.textContent), "Edit");
    await tab.keyboard.press("Enter");
    await tab.keyboard.press("Tab");
    await tab.keyboard.press("ControlOrMeta+a");
    await tab.keyboard.type("Q3 figures");
    await tab.keyboard.press("Enter");
    await until(tab, () => [...document.querySelectorAll(".action-title")].some((t) => t.textContent === "Email Ann: Q3 figures"));
    assert.deepEqual(await sent(tab, "edit_action"), [{ id: "a1", edit: { subject: "Q3 figures" } }]);

    const fresh = tab.locator('#ready li.row[data-key="r1"] .action-card');
    await fresh.locator("button", { hasText: "Send" }).focus();
    await tab.keyboard.press("Enter");
    await until(tab, () => document.querySelector('#ready li.row[data-key="r1"] .action-card[data-state="done"]'));
    assert.deepEqual(await sent(tab, "confirm_action"), [{ id: "a1", choice: "send", revision: 4 }]);
    assert.deepEqual(problems, []);
    await context.close();
  }
});

