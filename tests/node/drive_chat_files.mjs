// Attaches files to questions in the real program's main window as a user
// would: one picked with the attach button's file input for the first
// question, one dropped on the chat for the second; each answer lists its
// file as a source. Prints what it saw as one JSON object; with SHOTS_DIR
// set, it leaves pictures of the chat with a file attached and answered,
// in light and dark.
//   node drive_chat_files.mjs http://127.0.0.1:PORT TOKEN
import { launch, report, signedInTab, lightAndDark } from "./harness.mjs";

const [base, token] = process.argv.slice(2);
const browser = await launch();
const seen = { problems: [] };

// Asks `question` and waits for the sources of its answer.
async function ask(tab, question, n) {
  // The answer before is done with, offer and all.
  await tab.locator("#send:not([disabled])").waitFor({ timeout: 60000 });
  await tab.locator("#question").fill(question);
  await tab.locator("#question").press("Enter");
  await tab.locator(".turn-nimbo .sources, .turn-nimbo .error").nth(n).waitFor({ timeout: 60000 });
  const turn = tab.locator(".turn-nimbo").nth(n);
  return {
    answer: await turn.locator(".answer").textContent(),
    sources: await turn.locator(".source").allTextContents(),
  };
}

await report(browser, seen, async () => {
  const context = await browser.newContext({ viewport: { width: 1100, height: 720 } });
  const tab = await signedInTab(context, seen.problems, base, token, "index.html");
  await tab.evaluate(() => quillet.ready);

  await tab.locator("#attach-input").setInputFiles({
    name: "plan.txt",
    mimeType: "text/plain",
    buffer: Buffer.from("Atlas launch plan: the launch moves to 14 May."),
  });
  await tab.locator("#chat-files .chat-file").first().waitFor({ timeout: 30000 });
  seen.picked = await tab.locator("#chat-files .chat-file-name").allTextContents();
  await tab.locator("#question").fill("When does Atlas launch?");
  await lightAndDark(tab, "chat-file-attached");
  seen.first = await ask(tab, "When does Atlas launch?", 0);
  // Answered, the file goes from the ask box.
  await tab.locator("#chat-files").waitFor({ state: "hidden", timeout: 30000 }).catch(() => {});
  seen.chipsAfter = await tab.locator("#chat-files .chat-file").count();

  // Dropped on the chat, the way a file manager hands files to the page.
  await tab.evaluate(() => {
    const dt = new DataTransfer();
    dt.items.add(new File(["Atlas budget: 40k for the launch party."], "budget.csv", { type: "text/csv" }));
    const log = document.getElementById("log");
    log.dispatchEvent(new DragEvent("dragover", { dataTransfer: dt, bubbles: true, cancelable: true }));
    log.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
  });
  await tab.locator("#chat-files .chat-file").first().waitFor({ timeout: 30000 });
  seen.dropped = await tab.locator("#chat-files .chat-file-name").allTextContents();
  seen.second = await ask(tab, "What is the budget?", 1);
  await lightAndDark(tab, "chat-file-answered");
  await context.close();
});
