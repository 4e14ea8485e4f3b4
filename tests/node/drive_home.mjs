// Drives the main window's views in the real program over its headless
// transport the way a user would, and prints what it saw as one JSON
// object; the calling test judges it.
//   node drive_home.mjs http://127.0.0.1:PORT TOKEN SCENARIO [ARG]
// Scenarios:
//   chip ASK     Enter on the chip ASK streams its answer into a new chat
//   loop ID      Ctrl+2, d on the loop ID, then its Reopen button
//   promote ID   Ctrl+3, "Make a loop" on the mail item ID, then Ctrl+2
//   navigate     open_main_view "tasks" switches the view
//   text         the loops, the mail and a conversation's messages
import { launch, watchedTab, report } from "./harness.mjs";

const [base, token, scenario, arg] = process.argv.slice(2);
const browser = await launch();
const seen = { problems: [] };
await report(browser, seen, async () => {
  const context = await browser.newContext();
  const tab = await watchedTab(context, seen.problems);
  // The entry page trades the token for the session cookie, then the
  // main window's page opens afresh.
  await tab.goto(base + "/?token=" + token);
  await tab.goto(base + "/index.html");
  await tab.evaluate(() => quillet.ready);
  await { chip, loop, promote, navigate, text }[scenario](tab);
  seen.pwned = await tab.evaluate(() => window.__pwned === 1 || document.title === "pwned");
  seen.images = await tab.locator("img").count();
  await context.close();
});

function views(tab) {
  return tab.evaluate(() => ["today", "tasks", "inbox"].filter((v) => !document.getElementById("view-" + v).hidden));
}
function loops(tab) {
  return tab.locator("#loops > li.row").evaluateAll((rs) =>
    rs.map((r) => ({ id: r.dataset.key, status: r.dataset.status, text: r.querySelector(".loop-desc").textContent })),
  );
}

async function chip(tab) {
  await tab.locator(".chip").first().waitFor({ timeout: 30000 });
  seen.chips = await tab.locator(".chip-ask").allTextContents();
  await tab.evaluate(() => {
    window.__seen = { stream: [] };
    new MutationObserver(() => {
      const answer = document.querySelector(".turn-nimbo:last-of-type .answer");
      const text = answer ? answer.textContent : "";
      const s = window.__seen.stream;
      if (text && s[s.length - 1] !== text) s.push(text);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  await tab.locator(".chip", { hasText: arg }).focus();
  await tab.keyboard.press("Enter");
  await tab.locator(".turn-nimbo .sources, .turn-nimbo .error").first().waitFor({ timeout: 60000 });
  seen.stream = (await tab.evaluate(() => window.__seen)).stream;
  seen.turns = await tab.locator(".turn").evaluateAll((ts) =>
    ts.map((t) => ({ who: t.getAttribute("aria-label"), text: (t.querySelector(".answer, .turn-text") || t).textContent })),
  );
  await tab.locator(".chat-list button").first().waitFor({ timeout: 30000 });
  seen.chats = await tab.locator(".chat-name").allTextContents();
  seen.hash = new URL(tab.url()).hash;
}

async function loop(tab) {
  await tab.keyboard.press("Control+2");
  const row = tab.locator(`#loops > li.row[data-key="${arg}"]`);
  await row.waitFor({ timeout: 30000 });
  seen.before = await loops(tab);
  await row.focus();
  await tab.keyboard.press("d");
  await tab.locator(`#loops > li.row[data-key="${arg}"][data-status="done"]`).waitFor({ timeout: 30000 });
  seen.done = await loops(tab);
  seen.focused = await tab.evaluate(() => document.activeElement.closest("li.row")?.dataset.key || null);
  await tab.keyboard.press("Tab");
  seen.tabbedTo = await tab.evaluate(() => document.activeElement.textContent);
  await tab.keyboard.press("Enter");
  await tab.locator(`#loops > li.row[data-key="${arg}"][data-status="open"]`).waitFor({ timeout: 30000 });
  seen.reopened = await loops(tab);
}

async function promote(tab) {
  await tab.keyboard.press("Control+3");
  const row = tab.locator(`#mail > li.row[data-key="${arg}"]`);
  await row.waitFor({ timeout: 30000 });
  seen.mail = await tab.locator("#mail .mail-summary").allTextContents();
  await row.locator("button", { hasText: "Make a loop" }).click();
  await row.waitFor({ state: "detached", timeout: 30000 });
  await tab.keyboard.press("Control+2");
  await tab.locator("#loops > li.row").first().waitFor({ timeout: 30000 });
  seen.loops = await loops(tab);
}

async function navigate(tab) {
  await tab.locator(".chip").first().waitFor({ timeout: 30000 });
  seen.before = await views(tab);
  await tab.evaluate(() => quillet.invoke("open_main_view", { view: "tasks" }));
  await tab.waitForFunction(() => !document.getElementById("view-tasks").hidden, null, { timeout: 30000 });
  seen.after = await views(tab);
}

async function text(tab) {
  await tab.keyboard.press("Control+2");
  await tab.locator("#loops > li.row").first().waitFor({ timeout: 30000 });
  seen.loops = await tab.locator("#loops .loop-desc").allTextContents();
  await tab.keyboard.press("Control+3");
  await tab.locator("#mail > li.row").first().waitFor({ timeout: 30000 });
  seen.mail = await tab.locator("#mail .mail-summary").allTextContents();
  await tab.locator("#conversations > li.row").first().click();
  await tab.locator("#message-list .message").first().waitFor({ timeout: 30000 });
  seen.messages = await tab.locator("#message-list .message-text").allTextContents();
}
