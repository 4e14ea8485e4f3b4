// The chat pages against scripted replies and events: the markdown
// renderer, a streamed answer with its progress and sources in the
// quick-ask box, a reply that carries markup, and the main window's list
// and turns.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, servedPage, emit, calls, release } from "./harness.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser.close();
});

const SOURCE = { event_id: 7, app: "Slack", title: "#launch", ts: Date.UTC(2025, 4, 2, 9, 30), url: "https://chat.example.org/launch" };

test("markdown becomes elements and text, never markup", async () => {
  const { tab, context, problems } = await servedPage(browser, "quickask.html");
  const cases = [
    ["**Atlas** moves to _14 May_", "<p><strong>Atlas</strong> moves to <em>14 May</em></p>"],
    ["# Plan\nline one\nline two", "<h3>Plan</h3><p>line one<br>line two</p>"],
    ["- a\n- b\n  - b1\n- c", "<ul><li>a</li><li>b<ul><li>b1</li></ul></li><li>c</li></ul>"],
    ["3. three\n4. four", '<ol start="3"><li>three</li><li>four</li></ol>'],
    ["```\n<b>x</b>\n```", "<pre><code>&lt;b&gt;x&lt;/b&gt;</code></pre>"],
    ["use `a<b>` here", "<p>use <code>a&lt;b&gt;</code> here</p>"],
    ["[site](https://ex.org/a)", '<p><a href="https://ex.org/a" target="_blank" rel="noopener noreferrer">site</a></p>'],
    ["[bad](javascript:alert(1))", "<p>bad</p>"],
    ["see https://ex.org/x.", '<p>see <a href="https://ex.org/x" target="_blank" rel="noopener noreferrer">https://ex.org/x</a>.</p>'],
    ["> quoted *text*", "<blockquote><p>quoted <em>text</em></p></blockquote>"],
    ["| a | b |\n|---|---|\n| 1 | 2 |", '<div class="table-wrap"><table><thead><tr><th>a</th><th>b</th></tr></thead><tbody><tr><td>1</td><td>2</td></tr></tbody></table></div>'],
    ["snake_case_name and 5 * 3 * 2", "<p>snake_case_name and 5 * 3 * 2</p>"],
    ["\\*not em\\*", "<p>*not em*</p>"],
    ["---", "<hr>"],
    ['<img src=x onerror="window.__pwned=1">', "<p>&lt;img src=x onerror=\"window.__pwned=1\"&gt;</p>"],
  ];
  const got = await tab.evaluate(async (inputs) => {
    const { renderMarkdown } = await import("/markdown.js");
    return inputs.map((t) => {
      const box = document.createElement("div");
      box.appendChild(renderMarkdown(t));
      return box.innerHTML;
    });
  }, cases.map((c) => c[0]));
  cases.forEach(([input, want], i) => assert.equal(got[i], want, "for " + JSON.stringify(input)));
  assert.deepEqual(problems, []);
  await context.close();
});

test("the quick-ask box streams an answer, shows progress and lists the sources", async () => {
  const { tab, context, problems } = await servedPage(browser, "quickask.html", {
    replies: { start_chat: "chat-1", send_chat: "hold", hide_quick_ask: null },
  });
  const field = tab.locator("#question");
  await field.pressSequentially("When is the");
  await field.press("Shift+Enter");
  await field.pressSequentially("Atlas launch?");
  assert.equal(await field.inputValue(), "When is the\nAtlas launch?");
  await field.press("Enter");

  await tab.waitForFunction(() => window.__calls.some((c) => c.cmd === "send_chat"));
  const sent = (await calls(tab)).filter((c) => c.cmd !== "hide_quick_ask");
  assert.deepEqual(sent, [
    { cmd: "start_chat", args: {} },
    { cmd: "send_chat", args: { chatId: "chat-1", question: "When is the\nAtlas launch?" } },
  ]);
  assert.equal(await field.inputValue(), "");
  assert.equal(await tab.locator(".turn-user").textContent(), "When is the\nAtlas launch?");

  await emit(tab, "chat-status", { chat_id: "chat-1", text: "Looking through your memory" });
  await tab.locator(".status", { hasText: "Looking through your memory" }).waitFor();
  // Another chat's stream is not this one's.
  await emit(tab, "chat-stream", { chat_id: "chat-2", text: "someone else's answer" });
  await emit(tab, "chat-stream", { chat_id: "chat-1", text: "The Atlas launch" });
  await tab.locator(".answer", { hasText: "The Atlas launch" }).waitFor();
  await emit(tab, "chat-stream", { chat_id: "chat-1", text: "The Atlas launch moves to **14 May**" });
  await tab.locator(".answer strong", { hasText: "14 May" }).waitFor();
  assert.equal(await tab.locator("text=someone else's answer").count(), 0);

  await release(tab, "send_chat", { kind: "prose", summary: null, answer: "The Atlas launch moves to **14 May**.", sources: [SOURCE] });
  await tab.locator(".source").waitFor();
  assert.equal(await tab.locator(".status").count(), 0);
  assert.equal(await tab.locator(".answer").textContent(), "The Atlas launch moves to 14 May.");
  const link = tab.locator(".source a.source-title");
  assert.equal(await link.textContent(), "#launch");
  assert.equal(await link.getAttribute("href"), SOURCE.url);
  assert.equal(await link.getAttribute("target"), "_blank");
  assert.match(await tab.locator(".source-meta").textContent(), /^Slack · \S/);
  assert.equal(await tab.locator("#bar").isVisible(), true);

  // Escape hides the panel through the shell.
  await field.press("Escape");
  await tab.waitForFunction(() => window.__calls.some((c) => c.cmd === "hide_quick_ask"));
  assert.deepEqual(problems, []);
  await context.close();
});

test("a reply that carries markup shows it as text and runs nothing", async () => {
  const payload = '<img src=x onerror="window.__pwned=1"> <script>window.__pwned=2</script> [x](javascript:window.__pwned=3)';
  const { tab, context, problems } = await servedPage(browser, "quickask.html", {
    replies: { start_chat: "chat-x", send_chat: "hold" },
  });
  await tab.locator("#question").fill("what did the page say?");
  await tab.locator("#question").press("Enter");
  await tab.waitForFunction(() => window.__held.send_chat);
  await emit(tab, "chat-stream", { chat_id: "chat-x", text: payload });
  await tab.locator(".answer", { hasText: "onerror" }).waitFor();
  await release(tab, "send_chat", {
    kind: "prose",
    summary: null,
    answer: payload,
    sources: [{ event_id: 1, app: "<b>App</b>", title: "<img src=x onerror=window.__pwned=4>", ts: 1, url: "javascript:window.__pwned=5" }],
  });
  await tab.locator(".source").waitFor();
  await tab.waitForTimeout(300);
  assert.equal(await tab.evaluate(() => window.__pwned), undefined);
  assert.equal(await tab.locator("img, script:not([src])").count(), 0);
  assert.equal(await tab.locator('a[href^="javascript"]').count(), 0);
  assert.match(await tab.locator(".answer").textContent(), /<img src=x onerror="window.__pwned=1">/);
  assert.equal(await tab.locator(".source-title").textContent(), "<img src=x onerror=window.__pwned=4>");
  assert.deepEqual(problems, []);
  await context.close();
});

test("a failed ask shows its reason and the box asks again", async () => {
  const { tab, context } = await servedPage(browser, "quickask.html", {
    replies: { start_chat: "chat-f", send_chat: "hold" },
  });
  await tab.locator("#question").fill("first");
  await tab.locator("#question").press("Enter");
  await tab.waitForFunction(() => window.__held.send_chat);
  // A second Enter while the answer runs keeps the text for later.
  await tab.locator("#question").fill("second");
  await tab.locator("#question").press("Enter");
  assert.equal(await tab.locator("#question").inputValue(), "second");
  await tab.evaluate(() => window.__held.send_chat.reject(new Error("That did not run: worker stopped")));
  await tab.locator(".error", { hasText: "That did not run: worker stopped" }).waitFor();
  await tab.evaluate(() => (window.__replies.send_chat = { kind: "prose", summary: null, answer: "ok", sources: [] }));
  await tab.locator("#question").press("Enter");
  await tab.locator(".answer", { hasText: /^ok$/ }).waitFor();
  const sends = (await calls(tab)).filter((c) => c.cmd === "send_chat").map((c) => c.args);
  assert.deepEqual(sends, [
    { chatId: "chat-f", question: "first" },
    { chatId: "chat-f", question: "second" },
  ]);
  await context.close();
});

test("the main window lists chats, opens one with its sources and follows list changes", async () => {
  const chats = [
    { id: "c2", title: "Atlas launch date", started_at: 1, updated_at: Date.now() - 60000 },
    { id: "c1", title: "Budget review", started_at: 1, updated_at: Date.now() - 86400000 * 3 },
  ];
  const turns = [
    { speaker: "user", text: "When is the Atlas launch?", created_at: 1, sources: [] },
    { speaker: "nimbo", text: "It moves to **14 May**.", created_at: 2, sources: [SOURCE] },
  ];
  const { tab, context, problems } = await servedPage(browser, "index.html", {
    replies: { list_chats: chats, get_session_turns: turns },
  });
  await tab.locator(".chat-list button", { hasText: "Budget review" }).waitFor();
  assert.deepEqual(await tab.locator(".chat-name").allTextContents(), ["Atlas launch date", "Budget review"]);
  // A fresh start opens the newest chat.
  await tab.locator(".turn-nimbo strong", { hasText: "14 May" }).waitFor();
  assert.equal(await tab.locator("#chat-title").textContent(), "Atlas launch date");
  assert.equal(await tab.title(), "Atlas launch date – Quillet");
  assert.equal(await tab.locator(".turn-nimbo .source a").getAttribute("href"), SOURCE.url);
  await tab.locator(".chat-list button", { hasText: "Budget review" }).click();
  await tab.waitForFunction(() => document.getElementById("chat-title").textContent === "Budget review");
  const opened = (await calls(tab)).filter((c) => c.cmd === "get_session_turns").map((c) => c.args);
  assert.deepEqual(opened, [{ sessionId: "c2" }, { sessionId: "c1" }]);
  assert.equal(await tab.locator('.chat-list button[aria-current="true"]').getAttribute("data-id"), "c1");

  // A new chat in the list arrives with "chats-changed"; "open-chat" opens it.
  await tab.evaluate(() => window.__replies.list_chats.unshift({ id: "c3", title: "Hiring plan", started_at: 5, updated_at: Date.now() }));
  await emit(tab, "chats-changed", null);
  await tab.locator(".chat-list button", { hasText: "Hiring plan" }).waitFor();
  await emit(tab, "open-chat", "c3");
  await tab.waitForFunction(() => document.getElementById("chat-title").textContent === "Hiring plan");
  assert.equal(new URL(tab.url()).hash, "#chat=c3");
  assert.deepEqual(problems, []);
  await context.close();
});

test("after an answer the chat shows its cards; Send, Edit and Cancel by keyboard; the card follows its changes", async () => {
  const XSS = '<img src=x onerror="window.__pwned=1">';
  for (const colorScheme of ["light", "dark"]) {
    const card = (id, extra = {}) => ({
      id, session_id: "chat-1", kind: "email", title: "Email Bo: Plan", preview: XSS, revision: 2,
      payload: { to: ["bo@example.org"], subject: "Plan", body: "Hi" }, created_at: 1, state: "proposed", result: null, link: null,
      unasked: false, ...extra,
    });
    const { tab, context, problems } = await servedPage(browser, "quickask.html", {
      colorScheme,
      replies: { start_chat: "chat-1", send_chat: { kind: "prose", summary: null, answer: "A card is ready.", sources: [] },
                 hide_quick_ask: null, pending_actions: [card("c1"), card("c2", { title: "Email Al: Hi" }), card("old", { state: "cancelled" })] },
    });
    await tab.evaluate(() => {
      window.__replies.edit_action = ({ id, edit }) => ({ ...window.__card(id), title: "Email Bo: " + edit.subject, revision: 3,
                                                           payload: { to: ["bo@example.org"], subject: edit.subject, body: "Hi" } });
      window.__replies.confirm_action = ({ id, choice }) => ({ ...window.__card(id), state: "done", result: choice === "draft" ? "Saved as a draft in Gmail." : "Sent." });
      window.__replies.cancel_action = ({ id }) => ({ ...window.__card(id), state: "cancelled" });
    });
    await tab.evaluate((cards) => (window.__card = (id) => cards.find((c) => c.id === id)), [card("c1"), card("c2", { title: "Email Al: Hi" })]);
    await tab.locator("#question").fill("write to Bo");
    await tab.locator("#question").press("Enter");
    const first = tab.locator('.action-card[data-id="c1"]');
    await first.waitFor();
    assert.deepEqual((await calls(tab)).filter((c) => c.cmd === "pending_actions").map((c) => c.args), [{ sessionId: "chat-1" }]);
    assert.equal(await tab.locator(".action-card").count(), 2, "a card withdrawn before it was shown stays away");
    assert.equal(await first.locator(".action-preview").textContent(), XSS);
    assert.equal(await tab.evaluate(() => window.__pwned), undefined);

    // Edit: a new subject, by keyboard; the redrawn card keeps the focus.
    await first.locator("button", { hasText: "Edit" }).focus();
    await tab.keyboard.press("Enter");
    await tab.keyboard.press("Tab");
    await tab.keyboard.press("ControlOrMeta+a");
    await tab.keyboard.type("Plan B");
    await tab.keyboard.press("Enter");
    await tab.locator(".action-title", { hasText: "Email Bo: Plan B" }).waitFor();
    assert.deepEqual((await calls(tab)).filter((c) => c.cmd === "edit_action").map((c) => c.args), [{ id: "c1", edit: { subject: "Plan B" } }]);
    // Send names the version the user now sees.
    await tab.locator('.action-card[data-id="c1"] button', { hasText: "Send" }).focus();
    await tab.keyboard.press("Enter");
    await tab.locator('.action-card[data-id="c1"][data-state="done"]').waitFor();
    assert.deepEqual((await calls(tab)).filter((c) => c.cmd === "confirm_action").map((c) => c.args), [{ id: "c1", choice: "send", revision: 3 }]);
    // Cancel by keyboard.
    await tab.locator('.action-card[data-id="c2"] button', { hasText: "Cancel" }).focus();
    await tab.keyboard.press("Enter");
    await tab.locator('.action-card[data-id="c2"][data-state="cancelled"]').waitFor();

    // "action-changed" redraws this chat's card; another chat's is not drawn here.
    await emit(tab, "action-changed", card("c1", { state: "done", result: "Sent.", link: "https://mail.example.org/sent/1" }));
    await tab.locator('.action-card[data-id="c1"] a[href="https://mail.example.org/sent/1"]').waitFor();
    await emit(tab, "action-changed", card("x9", { session_id: "chat-2" }));
    await emit(tab, "action-changed", card("c3", { title: "A later card" }));
    await tab.locator('.action-card[data-id="c3"]').waitFor();
    assert.equal(await tab.locator('.action-card[data-id="x9"]').count(), 0);
    assert.deepEqual(problems, []);
    await context.close();
  }
});

test("an offer under a quick answer is taken up in the main window by keyboard, and the decision is kept", async () => {
  const offer = { id: "o1", kind: "answer", question: "Shall I draft the reply to Ann?", why: "She asked for the date.", person: null,
                  choices: [{ label: "Draft it", ask: "Draft a reply to Ann with the launch date" }, { label: "Not now", ask: null }] };
  const { tab, context, problems } = await servedPage(browser, "quickask.html", {
    replies: { start_chat: "chat-q", send_chat: { kind: "prose", summary: null, answer: "14 May.", sources: [] },
               answer_offer: [1, offer], offer_done: null, ask_in_main: null },
  });
  await tab.locator("#question").fill("When is the launch?");
  await tab.locator("#question").press("Enter");
  const take = tab.locator(".offer-card button", { hasText: "Draft it" });
  await take.waitFor();
  await take.focus();
  await tab.keyboard.press("Enter");
  await tab.locator(".offer-card").waitFor({ state: "detached" });
  const made = await tab.evaluate(() => window.__calls);
  assert.deepEqual(made.filter((c) => c.cmd === "ask_in_main").map((c) => c.args), [{ question: "Draft a reply to Ann with the launch date" }]);
  assert.deepEqual(made.filter((c) => c.cmd === "offer_done").map((c) => c.args), [{ chatId: "chat-q", turn: 1, state: "taken" }]);
  assert.deepEqual(problems, []);
  await context.close();
});
