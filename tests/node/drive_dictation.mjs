// Presses the dictation control in the real program's Settings once, as a
// user would, and keeps each text its line shows until the line reads the
// awaited text (the dictation's own event). Prints what it saw as one JSON
// object; with SHOTS_DIR set, it leaves a screenshot named after the press.
//   node drive_dictation.mjs http://127.0.0.1:PORT TOKEN "awaited line" SHOT_NAME
import path from "node:path";
import { launch, report, signedInTab } from "./harness.mjs";

const [base, token, awaited, shotName] = process.argv.slice(2);
const shots = process.env.SHOTS_DIR;
const browser = await launch();
const seen = { problems: [] };

await report(browser, seen, async () => {
  const context = await browser.newContext();
  const tab = await signedInTab(context, seen.problems, base, token, "index.html");
  await tab.locator('.rail [data-view="settings"]').click();
  const box = tab.locator("#settings-voice .setting-dictation-key");
  const button = box.locator("button.act").last();
  await button.waitFor({ timeout: 30000 });
  seen.labelBefore = await button.textContent();
  await box.locator(".setting-status").evaluate((line) => {
    window.__lines = [];
    new MutationObserver(() => {
      const t = line.textContent;
      if (t && window.__lines[window.__lines.length - 1] !== t) window.__lines.push(t);
    }).observe(line, { subtree: true, childList: true, characterData: true });
  });
  await button.press("Enter");
  await box.locator(".setting-status", { hasText: awaited }).waitFor({ timeout: 60000 });
  seen.lines = await tab.evaluate(() => window.__lines);
  seen.labelAfter = await button.textContent();
  if (shots) await tab.screenshot({ path: path.join(shots, shotName + ".png") });
  await context.close();
});
