// What the real program's pages say when something under them fails, read
// as a user meets it: Settings › Usage after the model's answers failed, or
// the voice chat of Today pressed by keyboard without a working microphone.
// Prints what it saw as one JSON object; with SHOTS_DIR set, it leaves a
// light and a dark screenshot named after the scenario.
//   node drive_failures.mjs http://127.0.0.1:PORT TOKEN usage|voice-chat
import path from "node:path";
import { launch, report, signedInTab } from "./harness.mjs";

const [base, token, scenario] = process.argv.slice(2);
const shots = process.env.SHOTS_DIR;
const browser = await launch();
const seen = { problems: [] };
const T = { timeout: 60000 };

async function usage(tab) {
  await tab.locator('.rail [data-view="settings"]').click();
  const section = tab.locator("#settings-usage");
  await section.locator(".error").first().waitFor(T);
  seen.errors = await section.locator(".error").allTextContents();
  seen.text = await section.textContent();
  await section.scrollIntoViewIfNeeded();
}

async function voiceChat(tab) {
  const voice = tab.locator("#voice-chat");
  await voice.waitFor(T);
  await voice.focus();
  await tab.keyboard.press("Enter");
  await tab.waitForFunction(() => !document.getElementById("notice").hidden && document.getElementById("notice").textContent, null, T);
  await tab.waitForFunction(() => document.getElementById("voice-chat").getAttribute("aria-pressed") !== "true", null, T);
  seen.notice = await tab.locator("#notice").textContent();
  seen.label = await voice.textContent();
}

await report(browser, seen, async () => {
  for (const colorScheme of ["light", "dark"]) {
    const context = await browser.newContext({ colorScheme, viewport: { width: 1000, height: 760 } });
    const tab = await signedInTab(context, seen.problems, base, token, "index.html");
    if (scenario === "usage") await usage(tab);
    else if (scenario === "voice-chat") await voiceChat(tab);
    else throw new Error("no scenario " + scenario);
    if (shots) await tab.screenshot({ path: path.join(shots, scenario + "-" + colorScheme + ".png") });
    await context.close();
    if (!shots) break;
  }
});
