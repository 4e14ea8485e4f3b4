// Drives the real program's main window over its headless transport while
// an answer breaks off: the model's stream ends before its end ("cut"), or
// the program itself is stopped while the answer is written ("stop"; the
// driver asks the calling test to stop it through MODEL/stop-now once the
// first words show); "restarted" reads the chats of the program started
// again. Prints what it saw as one JSON object; the calling test judges it.
//   node drive_broken_answers.mjs http://127.0.0.1:PORT TOKEN cut|stop|restarted MODEL
import path from "node:path";
import { launch, signedInTab, report } from "./harness.mjs";
import { screens } from "./fixtures.mjs";

const [base, token, scenario, model] = process.argv.slice(2);
const browser = await launch();
const seen = { problems: [] };
const question = "When is the Atlas launch?";
const shot = (tab, name) => tab.screenshot({ path: path.join(screens, "broken-" + name + ".png"), fullPage: true });

// What the last Nimbo turn shows: the part kept as cut short, the alert,
// and the buttons under it.
async function lastTurn(tab) {
  const turn = tab.locator(".turn-nimbo").last();
  const cut = turn.locator(".cut-short");
  return {
    cut: (await cut.count()) ? (await cut.textContent()).trim() : null,
    alert: (await turn.locator('[role="alert"]').count()) ? (await turn.locator('[role="alert"]').textContent()).trim() : null,
    tools: await turn.getByRole("button").allTextContents(),
  };
}

async function ask(tab) {
  const field = tab.getByRole("textbox", { name: "Ask Nimbo" });
  await field.fill(question);
  await field.press("Enter");
}

// The question is done once its turn is no longer busy.
const settled = (tab) =>
  tab.waitForFunction(() => {
    const turns = document.querySelectorAll(".turn-nimbo");
    return turns.length && !turns[turns.length - 1].hasAttribute("aria-busy");
  }, null, { timeout: 60000 });

await report(browser, seen, async () => {
  const context = await browser.newContext({ viewport: { width: 1000, height: 700 } });
  const tab = await signedInTab(context, seen.problems, base, token);
  await tab.locator("#question").waitFor({ timeout: 30000 });
  if (scenario === "cut") {
    await ask(tab);
    await settled(tab);
    seen.asked = await lastTurn(tab);
    await shot(tab, "cut");
    // Loaded afresh, the chat shows what was stored for the question.
    await tab.reload();
    await tab.evaluate(() => quillet.ready);
    await tab.locator(".turn-nimbo").first().waitFor({ timeout: 30000 });
    seen.reloaded = await lastTurn(tab);
    seen.reloadedText = (await tab.locator(".turn-nimbo .answer").last().textContent()).trim();
  } else if (scenario === "stop") {
    await ask(tab);
    await tab.locator(".turn-nimbo.streaming .answer p").first().waitFor({ timeout: 60000 });
    await fetch(model + "/stop-now");
    await settled(tab);
    seen.asked = await lastTurn(tab);
    seen.field = await tab.locator("#question").inputValue();
    // Another view that reads from the program says the same.
    await tab.keyboard.press("Control+2");
    await tab.keyboard.press("Control+1");
    await tab.waitForFunction(() => !document.getElementById("notice").hidden, null, { timeout: 30000 }).catch(() => {});
    seen.notice = await tab.locator("#notice").textContent();
    seen.listSaid = await tab.evaluate(() => quillet.invoke("list_chats").then(() => "read", (e) => e.message));
    await shot(tab, "stopped");
  } else if (scenario === "restarted") {
    await tab.locator(".chat-list button").first().waitFor({ timeout: 30000 });
    seen.chats = await tab.locator(".chat-name").allTextContents();
    await tab.locator(".chat-list button").first().click();
    await tab.locator(".turn-user").first().waitFor({ timeout: 30000 });
    seen.turns = await tab.locator(".turn").evaluateAll((ts) => ts.map((t) => t.getAttribute("aria-label") + ": " + t.textContent.trim()));
    await shot(tab, "restarted");
  } else throw new Error("no scenario " + scenario);
  await context.close();
});
