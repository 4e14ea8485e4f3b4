// Asks about attached files in the real program's main window as a user
// would, against a loopback model the driver steers: the first answer is
// held after its first words until the page shows them (a file attached
// meanwhile is for the next question), then every answer fails, then the
// chat is deleted from another window before the next send. Prints what it
// saw as one JSON object; with SHOTS_DIR set, it leaves pictures of the
// answer being written and of the refused send, in light and dark.
//   node drive_chat_sends.mjs http://127.0.0.1:PORT TOKEN http://127.0.0.1:MODEL_PORT
import { launch, report, signedInTab, lightAndDark } from "./harness.mjs";

const [base, token, model] = process.argv.slice(2);
const browser = await launch();
const seen = { problems: [] };

const attach = (tab, name, text) =>
  tab.locator("#attach-input").setInputFiles({ name, mimeType: "text/plain", buffer: Buffer.from(text) });
const chips = (tab) => tab.locator("#chat-files .chat-file-name").allTextContents();

async function send(tab, question) {
  await tab.locator("#send:not([disabled])").waitFor({ timeout: 60000 });
  await tab.locator("#question").fill(question);
  await tab.locator("#question").press("Enter");
}
// The n-th answer once it is done: its text and sources, or what it said
// instead.
async function done(tab, n) {
  const turn = tab.locator(".turn-nimbo").nth(n);
  await turn.locator(".sources, .error").first().waitFor({ timeout: 60000 });
  await tab.locator("#send:not([disabled])").waitFor({ timeout: 60000 });
  return {
    answer: await turn.locator(".answer").textContent(),
    sources: await turn.locator(".source").allTextContents(),
    said: (await turn.locator(".error").allTextContents()).join(""),
  };
}

await report(browser, seen, async () => {
  const context = await browser.newContext({ viewport: { width: 1100, height: 720 } });
  const tab = await signedInTab(context, seen.problems, base, token, "index.html");
  await tab.evaluate(() => quillet.ready);

  await attach(tab, "plan.txt", "Atlas launch plan: the launch moves to 14 May.");
  await tab.locator("#chat-files .chat-file").first().waitFor({ timeout: 30000 });
  await send(tab, "When does Atlas launch?");
  // The model sends the rest only once the page shows the first words.
  const writing = tab.locator(".turn-nimbo").first();
  await tab.waitForFunction(() => document.querySelector(".turn-nimbo .answer")?.textContent.trim() === "Noted", null, {
    timeout: 60000,
  });
  seen.writing = {
    answer: (await writing.locator(".answer").textContent()).trim(),
    busy: await writing.getAttribute("aria-busy"),
    sources: await writing.locator(".source").count(),
  };
  await attach(tab, "later.txt", "Atlas budget: 40k.");
  await tab.waitForFunction(() => document.querySelectorAll("#chat-files .chat-file").length === 2);
  await lightAndDark(tab, "chat-file-streaming");
  await fetch(model + "/open-gate");
  seen.first = await done(tab, 0);
  seen.afterAnswer = await chips(tab);

  // The model fails: the answer says so with no sources under it, and the
  // file is still attached.
  await fetch(model + "/fail-answers");
  await send(tab, "What is the budget?");
  const failed = await done(tab, 1);
  seen.modelFailed = { said: failed.said, sources: failed.sources, chips: await chips(tab) };

  // The chat goes (deleted in another window) before the next send.
  await tab.evaluate(() => quillet.invoke("delete_chat", { chatId: decodeURIComponent(location.hash.slice(6)) }));
  await send(tab, "And the launch party?");
  const refused = await done(tab, 2);
  seen.chatGone = { said: refused.said, chips: await chips(tab) };
  await lightAndDark(tab, "chat-file-send-refused");
  await context.close();
});
