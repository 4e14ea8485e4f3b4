// Drives the privacy guard from the real program's Settings as a user
// would: looks away, resumes with the button beside Pause, looks away
// again, pauses and resumes, reading the guard's line and the look-away
// list under Capture after each press without a reload. Prints what it saw
// as one JSON object; with SHOTS_DIR set, it leaves a screenshot.
//   node drive_guard.mjs http://127.0.0.1:PORT TOKEN
import path from "node:path";
import { launch, report, signedInTab } from "./harness.mjs";

const [base, token] = process.argv.slice(2);
const shots = process.env.SHOTS_DIR;
const browser = await launch();
const seen = { problems: [] };
const T = { timeout: 30000 };

await report(browser, seen, async () => {
  const context = await browser.newContext({ viewport: { width: 1000, height: 900 } });
  const tab = await signedInTab(context, seen.problems, base, token);
  await tab.keyboard.press("Control+6");
  const pause = tab.locator("#settings-sent .setting-pause");
  const line = pause.locator(".setting-status");
  const list = tab.locator("#settings-privacy .looked-away");
  await pause.waitFor(T);
  await list.waitFor(T);
  await line.filter({ hasText: /\S/ }).waitFor(T);
  seen.lineFirst = await line.textContent();
  seen.listFirst = await list.locator(":scope > div").first().locator("p").allTextContents();
  seen.buttons = await pause.locator("button").allTextContents();
  const rows = () => list.locator(".looked-away-list li").count();
  const press = (name) => pause.getByRole("button", { name, exact: true }).click();

  await press("Look away now");
  await list.locator(".looked-away-list li").first().waitFor(T);
  seen.rowsAfterOne = await rows();
  seen.rowFirst = (await list.locator(".looked-away-list li").first().textContent()).split(" · ")[0];
  await press("Resume");
  await line.filter({ hasText: "Nimbo is watching." }).waitFor(T);
  seen.afterResume = await line.textContent();
  await press("Look away now");
  await tab.waitForFunction(() => document.querySelectorAll("#settings-privacy .looked-away-list li").length === 2, null, T);
  seen.rowsAfterTwo = await rows();
  await press("Pause Nimbo");
  await line.filter({ hasText: "paused" }).waitFor(T);
  seen.paused = await line.textContent();
  if (shots) await pause.screenshot({ path: path.join(shots, "settings-pause-resume.png") });
  await press("Resume");
  await line.filter({ hasText: "Nimbo is watching." }).waitFor(T);
  seen.resumedFromPause = await line.textContent();
  if (shots) await list.screenshot({ path: path.join(shots, "settings-looked-away-twice.png") });
  await context.close();
});
