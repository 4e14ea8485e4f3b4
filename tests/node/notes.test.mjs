// Everyday actions against scripted replies, by keyboard: notes written,
// edited, made a loop as written and deleted on the notes page; the open
// chat renamed and deleted from its header, with what Nimbo has ready in
// it; an answer rated and the rating taken back; the offer after the
// morning brief shown on Today and answered.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { launch, servedPage, emit, calls } from "./harness.mjs";
import { screens } from "./fixtures.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser.close();
});

const XSS = '<img src=x onerror="window.__pwned=1">';
const note = (id, title, body, extra = {}) => ({ id, title, body, origin: "written", session_id: null, created_at: Date.now() - 60000, edited_at: null, voice: null, ...extra });

test("notes are written, edited and deleted, and an empty one is refused in words", async () => {
  const { tab, context, problems } = await servedPage(browser, "notes.html", {
    replies: { list_nimbo_notes: [note("n1", XSS, "Ship the **deck** Friday", { origin: "chat" })], delete_nimbo_note: null },
  });
  await tab.evaluate(() => {
    window.__replies.write_nimbo_note = (a) => (a.body.trim() ? { id: "n2", title: a.title || a.body.split("\n")[0], body: a.body.trim(), origin: "written", session_id: null, created_at: Date.now(), edited_at: null, voice: null } : null);
    window.__replies.update_nimbo_note = (a) => (a.body.trim() ? { id: a.id, title: a.title, body: a.body.trim(), origin: "chat", session_id: null, created_at: Date.now() - 60000, edited_at: Date.now(), voice: null } : null);
  });
  const first = tab.locator('.note[data-note="n1"]');
  await first.waitFor();
  assert.equal(await first.locator(".note-title").textContent(), XSS);
  assert.equal(await first.locator(".note-body").textContent(), "Ship the **deck** Friday");
  assert.match(await first.locator(".muted").textContent(), /^Nimbo noted it · /);
  // Nothing to save: a title alone is told what is missing, and nothing is sent.
  for (const [title, said] of [["", "Write something first."], ["Venue", "Write the note itself under its title: a title alone is not kept."]]) {
    await tab.locator("#new-note-title").fill(title);
    await tab.getByLabel("Note", { exact: true }).first().fill("   ");
    await tab.getByRole("button", { name: "Save note" }).press("Enter");
    await tab.locator("#new-note-status", { hasText: said }).waitFor();
  }
  assert.equal((await calls(tab)).filter((c) => c.cmd === "write_nimbo_note").length, 0);
  await tab.locator("#new-note-title").fill("");
  await tab.getByLabel("Note", { exact: true }).first().fill("Call Dana\nabout the venue");
  await tab.getByRole("button", { name: "Save note" }).press("Enter");
  await tab.locator('.note[data-note="n2"]').waitFor();
  assert.deepEqual(await tab.locator(".note-title").allTextContents(), ["Call Dana", XSS]);
  // Edit in place; an emptied note is refused and nothing changes.
  await first.getByRole("button", { name: "Edit " + XSS }).press("Enter");
  const editing = tab.locator('.note[data-note="n1"] form');
  await editing.getByLabel("Note").fill("");
  await editing.getByRole("button", { name: "Save" }).press("Enter");
  await editing.locator(".setting-status", { hasText: "A note needs some text; nothing was changed." }).waitFor();
  await editing.getByLabel("Title").fill("Deck");
  await editing.getByLabel("Note").fill("Ship it Monday");
  await editing.getByRole("button", { name: "Save" }).press("Enter");
  await first.locator(".note-title", { hasText: "Deck" }).waitFor();
  assert.match(await first.locator(".muted").textContent(), / · edited /);
  // Deleting asks once more.
  const del = first.getByRole("button", { name: "Delete Deck" });
  await del.press("Enter");
  assert.equal((await calls(tab)).filter((c) => c.cmd === "delete_nimbo_note").length, 0);
  await del.press("Enter");
  await first.waitFor({ state: "detached" });
  assert.deepEqual((await calls(tab)).find((c) => c.cmd === "delete_nimbo_note").args, { id: "n1" });
  assert.equal(await tab.evaluate(() => window.__pwned === 1), false);
  assert.deepEqual(problems, []);
  await context.close();
});

test("the open chat is renamed and deleted from its header; an answer is rated and unrated", async () => {
  const now = Date.now();
  const { tab, context, problems } = await servedPage(browser, "index.html", {
    replies: {
      list_chats: [{ id: "c1", title: "Atlas launch", updated_at: now }],
      get_session_turns: [
        { speaker: "user", text: "When is the launch?", created_at: now - 2000, sources: [] },
        { speaker: "nimbo", text: "On 14 May.", created_at: now - 1000, sources: [] },
      ],
      home_feed: { suggestions: [], calendar_today: [] },
      get_first_run_complete: true,
      rename_chat: null,
      delete_chat: true,
      rate_answer: null,
      pending_actions: [],
    },
  });
  await tab.evaluate(() => quillet.ready);
  await tab.locator(".chat-list button").first().click();
  await tab.locator(".turn-nimbo .rating").waitFor();
  const good = tab.getByRole("button", { name: "Good answer" });
  await good.press("Enter");
  await tab.waitForFunction(() => document.querySelector('.rating button[aria-pressed="true"]'));
  await good.press("Enter");
  await tab.waitForFunction(() => !document.querySelector('.rating button[aria-pressed="true"]'));
  const rated = (await calls(tab)).filter((c) => c.cmd === "rate_answer").map((c) => c.args);
  assert.deepEqual(rated, [
    { chatId: "c1", question: "When is the launch?", answer: "On 14 May.", good: true },
    { chatId: "c1", question: "When is the launch?", answer: "On 14 May." },
  ]);

  await tab.getByRole("button", { name: "Rename" }).press("Enter");
  const field = tab.getByLabel("New name of this chat");
  assert.equal(await field.inputValue(), "Atlas launch");
  // Escape puts the title back untouched.
  await field.press("Escape");
  assert.equal(await tab.locator("#chat-title").isVisible(), true);
  await tab.getByRole("button", { name: "Rename" }).press("Enter");
  await field.fill("  Atlas date  ");
  await field.press("Enter");
  await tab.locator("#chat-title", { hasText: "Atlas date" }).waitFor();
  assert.deepEqual((await calls(tab)).find((c) => c.cmd === "rename_chat").args, { chatId: "c1", title: "Atlas date" });

  await tab.getByRole("button", { name: "Delete" }).press("Enter");
  await tab.locator(".chat-confirm", { hasText: "Delete “Atlas launch” and all its turns?" }).waitFor();
  await tab.getByRole("button", { name: "Keep it" }).press("Enter");
  assert.equal((await calls(tab)).filter((c) => c.cmd === "delete_chat").length, 0);
  // Escape keeps it too, the focus back on Delete.
  await tab.getByRole("button", { name: "Delete" }).press("Enter");
  await tab.locator(".chat-confirm").waitFor();
  await tab.keyboard.press("Escape");
  await tab.locator(".chat-confirm").waitFor({ state: "hidden" });
  assert.equal(await tab.evaluate(() => document.activeElement.textContent), "Delete");
  assert.equal((await calls(tab)).filter((c) => c.cmd === "delete_chat").length, 0);
  await tab.evaluate(() => (window.__replies.list_chats = []));
  await tab.getByRole("button", { name: "Delete" }).press("Enter");
  await tab.getByRole("button", { name: "Delete it" }).press("Enter");
  await tab.locator("#chat-title", { hasText: "New chat" }).waitFor();
  assert.deepEqual((await calls(tab)).find((c) => c.cmd === "delete_chat").args, { chatId: "c1" });
  assert.equal(await tab.locator(".chat-actions").isVisible(), false);
  assert.deepEqual(problems, []);
  await context.close();
});

test("the offer after the morning brief shows on Today and is answered once", async () => {
  const { tab, context, problems } = await servedPage(browser, "index.html", {
    replies: { list_chats: [], home_feed: { suggestions: [], calendar_today: [] }, get_first_run_complete: true, offer_decided: true },
  });
  await tab.evaluate(() => quillet.ready);
  const offer = { id: "o1", kind: "prep", person: "Dana", moment: "brief", why: "You meet Dana at 10.", question: XSS, choices: [{ label: "Prepare me", ask: null }] };
  await emit(tab, "briefing-offer", offer);
  await emit(tab, "briefing-offer", offer);
  const card = tab.locator('.offer-card[data-offer="o1"]');
  await card.waitFor();
  assert.equal(await tab.locator(".offer-card").count(), 1);
  assert.equal(await card.locator(".action-title").textContent(), XSS);
  await card.getByRole("button", { name: "Not now" }).press("Enter");
  await card.waitFor({ state: "detached" });
  assert.deepEqual((await calls(tab)).find((c) => c.cmd === "offer_decided").args, { id: "o1", state: "dismissed" });
  assert.equal(await tab.evaluate(() => window.__pwned === 1), false);
  assert.deepEqual(problems, []);
  await context.close();
});

test("a note's first line becomes one loop as written; an open one is named, a refusal said", async () => {
  const { tab, context, problems } = await servedPage(browser, "notes.html", {
    replies: { list_nimbo_notes: [note("n1", "Call Dana", "\nCall Dana\nabout the venue")] },
  });
  let answer = { added: [{ id: "t1", description: "Call Dana" }], already_open: [] };
  await tab.exposeFunction("nextLoopsAnswer", () => answer);
  await tab.evaluate(() => (window.__replies.note_to_loops = () => window.nextLoopsAnswer()));
  const first = tab.locator('.note[data-note="n1"]');
  const status = first.locator(".setting-status");
  const add = first.getByRole("button", { name: "Add Call Dana as a loop" });
  await add.press("Enter");
  await status.filter({ hasText: "Added to your loops: Call Dana" }).waitFor();
  await tab.screenshot({ path: path.join(screens, "notes-as-loop.png"), fullPage: true });
  answer = { added: [], already_open: ["Call Dana"] };
  await add.press("Enter");
  await status.filter({ hasText: "Already an open loop: Call Dana" }).waitFor();
  await tab.evaluate(() => (window.__replies.note_to_loops = () => Promise.reject(new Error("The note is empty."))));
  await add.press("Enter");
  await status.filter({ hasText: "The note is empty." }).waitFor();
  const asked = (await calls(tab)).filter((c) => c.cmd === "note_to_loops").map((c) => c.args);
  assert.equal(asked.length, 3);
  for (const a of asked) assert.deepEqual(a, { text: "\nCall Dana\nabout the venue", mode: "as_written" });
  assert.deepEqual(problems, []);
  await context.close();
});

test("the open chat shows what Nimbo has ready in it; a waiting item is put off or dismissed there", async () => {
  const now = Date.now();
  const ready = (state) => ({ id: "r1", kind: "followup", title: XSS, why: "Dana asked for the deck on Monday.", source: "mail", contact: "Dana", chat_id: "c1", state, later_until: null, created_at: now - 5000 });
  const { tab, context, problems } = await servedPage(browser, "index.html", {
    replies: {
      list_chats: [{ id: "c1", title: "Atlas launch", updated_at: now }, { id: "c2", title: "Other", updated_at: now - 9000 }],
      get_session_turns: [{ speaker: "user", text: "When is the launch?", created_at: now - 2000, sources: [] }],
      home_feed: { suggestions: [], calendar_today: [] },
      get_first_run_complete: true,
      pending_actions: [],
      ready_later: true,
      ready_dismiss: false,
    },
  });
  await tab.evaluate((r) => (window.__replies.ready_for_chat = (a) => (a.chatId === "c1" ? r : null)), ready("ready"));
  await tab.evaluate(() => quillet.ready);
  await tab.locator(".chat-list button").first().click();
  const box = tab.getByRole("region", { name: "Nimbo has this ready" });
  await box.waitFor();
  assert.equal(await box.locator("strong").textContent(), XSS);
  assert.equal(await box.locator(".badge").textContent(), "Ready");
  assert.equal(await box.locator(".chat-ready-why").textContent(), "Dana asked for the deck on Monday.");
  await tab.screenshot({ path: path.join(screens, "chat-ready.png"), fullPage: true });
  await box.getByRole("button", { name: "Later" }).press("Enter");
  // An item that changed meanwhile is said to have changed.
  await box.getByRole("button", { name: "Dismiss" }).press("Enter");
  await box.locator(".setting-status", { hasText: "That item has already changed." }).waitFor();
  const acted = (await calls(tab)).filter((c) => c.cmd === "ready_later" || c.cmd === "ready_dismiss");
  assert.deepEqual(acted, [{ cmd: "ready_later", args: { id: "r1" } }, { cmd: "ready_dismiss", args: { id: "r1" } }]);
  // Once done it stays with its state and no actions.
  await tab.evaluate((r) => (window.__replies.ready_for_chat = r), ready("done"));
  await emit(tab, "ready-changed", null);
  await box.locator(".badge", { hasText: "Done" }).waitFor();
  assert.equal(await box.getByRole("button").count(), 0);
  // A chat without one shows none.
  await tab.evaluate(() => (window.__replies.ready_for_chat = null));
  await tab.locator(".chat-list button", { hasText: "Other" }).click();
  await box.waitFor({ state: "detached" });
  const asked = (await calls(tab)).filter((c) => c.cmd === "ready_for_chat").map((c) => c.args.chatId);
  assert.equal(asked.at(-1), "c2");
  assert.ok(asked.slice(0, -1).every((id) => id === "c1"), asked.join());
  assert.equal(await tab.evaluate(() => window.__pwned === 1), false);
  assert.deepEqual(problems, []);
  await context.close();
});
