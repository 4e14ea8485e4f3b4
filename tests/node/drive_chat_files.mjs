// Attaches files to questions in the real program's main window as a user
// would: one picked with the attach button's file input for the first
// question, one dropped on the chat for the second, and for the third two
// pictures drawn here, one with text and a blank one; each answer lists its
// file as a source, and the blank picture is said to hold no text. Prints what it saw as one JSON object; with SHOTS_DIR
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

  // Pictures as a screenshot tool leaves them: PNGs, one of a line of text.
  await tab.locator("#chat-files").waitFor({ state: "hidden", timeout: 30000 });
  await tab.evaluate(async () => {
    const picture = async (words, name) => {
      const canvas = document.createElement("canvas");
      canvas.width = 700;
      canvas.height = 120;
      const g = canvas.getContext("2d");
      g.fillStyle = "#fff";
      g.fillRect(0, 0, canvas.width, canvas.height);
      g.fillStyle = "#000";
      g.font = "32px DejaVu Sans, sans-serif";
      if (words) g.fillText(words, 20, 70);
      const blob = await new Promise((done) => canvas.toBlob(done, "image/png"));
      return new File([blob], name, { type: "image/png" });
    };
    const dt = new DataTransfer();
    dt.items.add(await picture("Atlas venue: the Harbour Hall", "venue.png"));
    dt.items.add(await picture("", "blank.png"));
    const log = document.getElementById("log");
    log.dispatchEvent(new DragEvent("dragover", { dataTransfer: dt, bubbles: true, cancelable: true }));
    log.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
  });
  await tab.locator("#files-line", { hasText: "There is no text in blank.png" }).waitFor({ timeout: 60000 });
  seen.pictures = await tab.locator("#chat-files .chat-file-name").allTextContents();
  seen.picturesLine = await tab.locator("#files-line").textContent();
  await lightAndDark(tab, "chat-picture-attached");
  seen.third = await ask(tab, "Where is the venue?", 2);

  // Files each allowed that together would not fit in one question's call:
  // two long logs and two long texts in three-byte letters.
  await tab.locator("#chat-files").waitFor({ state: "hidden", timeout: 30000 });
  await tab.evaluate(() => {
    const dt = new DataTransfer();
    dt.items.add(new File(["Atlas log. " + "x".repeat(600000)], "first.log", { type: "text/plain" }));
    dt.items.add(new File(["Atlas log. " + "y".repeat(600000)], "second.log", { type: "text/plain" }));
    dt.items.add(new File(["Atlas 計画 " + "計".repeat(200000)], "plan-ja.txt", { type: "text/plain" }));
    dt.items.add(new File(["Atlas 予算 " + "予".repeat(200000)], "budget-ja.txt", { type: "text/plain" }));
    const log = document.getElementById("log");
    log.dispatchEvent(new DragEvent("dragover", { dataTransfer: dt, bubbles: true, cancelable: true }));
    log.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
  });
  await tab.locator("#files-line", { hasText: "budget-ja.txt was not attached" }).waitFor({ timeout: 60000 });
  seen.big = await tab.locator("#chat-files .chat-file-name").allTextContents();
  seen.bigLine = await tab.locator("#files-line").textContent();
  await lightAndDark(tab, "chat-files-too-many");
  seen.fourth = await ask(tab, "What do the logs say?", 3);
  await context.close();
});
