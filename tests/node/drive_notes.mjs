// Writes a note on the real program's notes page as a user would: a title
// with no body first, then the body under it. Prints what it saw as one
// JSON object; with SHOTS_DIR set, it leaves a screenshot of each answer.
//   node drive_notes.mjs http://127.0.0.1:PORT TOKEN
import path from "node:path";
import { launch, report, signedInTab } from "./harness.mjs";

const [base, token] = process.argv.slice(2);
const shots = process.env.SHOTS_DIR;
const browser = await launch();
const seen = { problems: [] };
const T = { timeout: 30000 };

await report(browser, seen, async () => {
  const context = await browser.newContext();
  const tab = await signedInTab(context, seen.problems, base, token);
  await tab.goto(base + "/notes.html");
  await tab.locator("#no-notes").waitFor(T);
  const status = tab.locator("#new-note-status");
  await tab.getByLabel("Title (leave empty to take the first line)").fill("Venue");
  await tab.getByRole("button", { name: "Save note" }).press("Enter");
  await status.filter({ hasText: /\S/ }).waitFor(T);
  seen.titleOnly = await status.textContent();
  seen.focusAfterTitleOnly = await tab.evaluate(() => document.activeElement.id);
  if (shots) await tab.screenshot({ path: path.join(shots, "notes-title-only.png") });
  await tab.keyboard.type("Call Dana about the venue");
  await tab.getByRole("button", { name: "Save note" }).press("Enter");
  await status.filter({ hasText: "Saved." }).waitFor(T);
  seen.saved = await status.textContent();
  seen.listed = await tab.locator("#notes li").count();
  if (shots) await tab.screenshot({ path: path.join(shots, "notes-saved.png") });
  await context.close();
});
