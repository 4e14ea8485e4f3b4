// Drives the real program's pages over its headless transport the way a
// user would: types a question into the quick-ask box, watches the answer
// stream in with its progress and sources, then opens the main window's
// page afresh and reads the chat list and the stored chat. Prints what it
// saw as one JSON object; the calling test judges it.
//   node drive_program.mjs http://127.0.0.1:PORT TOKEN ["question"]
// Without a question only the main window's page is read.
import { launch, watchedTab, watchProblems, report } from "./harness.mjs";

const [base, token, question] = process.argv.slice(2);
const browser = await launch();
const seen = { problems: [] };
await report(browser, seen, async () => {
  const context = await browser.newContext();
  const tab = await watchedTab(context, seen.problems);
  // The entry page trades the token for the session cookie.
  await tab.goto(base + "/?token=" + token);
  if (question) await ask(tab);
  await readMain(context);
  await context.close();
});

async function ask(tab) {
  await tab.goto(base + "/quickask.html");
  await tab.evaluate(() => quillet.ready);
  await tab.evaluate(() => {
    window.__seen = { stream: [], status: [] };
    new MutationObserver(() => {
      const answer = document.querySelector(".turn-nimbo:last-of-type .answer");
      const status = document.querySelector(".turn-nimbo:last-of-type .status");
      const text = answer ? answer.textContent : "";
      const s = window.__seen;
      if (text && s.stream[s.stream.length - 1] !== text) s.stream.push(text);
      if (status && status.textContent && s.status[s.status.length - 1] !== status.textContent) s.status.push(status.textContent);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  await tab.locator("#question").pressSequentially(question);
  await tab.locator("#question").press("Enter");
  await tab.locator(".turn-nimbo .sources, .turn-nimbo .error, #bar:not([hidden])").first().waitFor({ timeout: 60000 });
  Object.assign(seen, await tab.evaluate(() => window.__seen));
  seen.answer = await tab.locator(".turn-nimbo .answer").last().textContent();
  seen.sources = await tab.locator(".turn-nimbo .source").allTextContents();
  seen.sourceLinks = await tab.locator(".turn-nimbo .source a").evaluateAll((as) => as.map((a) => a.href));
}

// The main window's page, loaded afresh, lists the chats and shows the
// newest.
async function readMain(context) {
  const main = await context.newPage();
  watchProblems(main, seen.problems);
  await main.goto(base + "/index.html");
  await main.locator(".chat-list button").first().waitFor({ timeout: 30000 });
  seen.chats = await main.locator(".chat-name").allTextContents();
  await main.locator(".turn-nimbo").first().waitFor({ timeout: 30000 });
  seen.turns = await main.locator(".turn").evaluateAll((ts) =>
    ts.map((t) => ({ who: t.getAttribute("aria-label"), text: (t.querySelector(".answer, .turn-text") || t).textContent, sources: t.querySelectorAll(".source").length }))
  );
  seen.title = await main.title();
}
