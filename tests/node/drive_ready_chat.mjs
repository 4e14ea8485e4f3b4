// Drives the ready item of the open chat in the real program's main
// window: the chat in the address shows its item with Later and Dismiss,
// Later puts it off and says until when (it leaves Today's list), a reload
// says it again, and Dismiss ends it. Prints what it saw as one JSON
// object; with SHOTS_DIR set, it leaves a screenshot after each press.
//   node drive_ready_chat.mjs http://127.0.0.1:PORT TOKEN CHAT_ID
import path from "node:path";
import { launch, report, signedInTab } from "./harness.mjs";

const [base, token, chatId] = process.argv.slice(2);
const shots = process.env.SHOTS_DIR;
const browser = await launch();
const seen = { problems: [] };

const shot = async (tab, name) => {
  if (shots) await tab.screenshot({ path: path.join(shots, name + ".png"), fullPage: true });
};
// The chat's item as the user sees it.
const item = async (tab) => {
  const box = tab.locator(".chat-ready");
  return {
    badge: await box.locator(".badge").textContent(),
    buttons: await box.locator("button").allTextContents(),
    line: await box.locator(".setting-status").textContent().catch(() => null),
  };
};

await report(browser, seen, async () => {
  const context = await browser.newContext();
  const tab = await signedInTab(context, seen.problems, base, token);
  await tab.goto(base + "/index.html#chat=" + encodeURIComponent(chatId));
  await tab.locator(".chat-ready").waitFor({ timeout: 30000 });
  await tab.locator("#ready li").first().waitFor({ timeout: 30000 });
  seen.todayBefore = await tab.locator("#ready li").count();
  seen.before = await item(tab);

  await tab.locator(".chat-ready").getByRole("button", { name: "Later" }).click();
  await tab.locator(".chat-ready .badge", { hasText: "Later" }).waitFor({ timeout: 30000 });
  await tab.locator(".chat-ready .setting-status", { hasText: "Put off" }).waitFor({ timeout: 30000 });
  seen.later = await item(tab);
  await tab.waitForFunction(() => document.querySelectorAll("#ready li").length === 0, null, { timeout: 30000 });
  seen.todayAfter = await tab.locator("#ready li").count();
  await shot(tab, "chat-ready-later");

  await tab.reload();
  await tab.locator(".chat-ready .setting-status", { hasText: "Put off" }).waitFor({ timeout: 30000 });
  seen.reloaded = await item(tab);

  await tab.locator(".chat-ready").getByRole("button", { name: "Dismiss" }).click();
  await tab.locator(".chat-ready .badge", { hasText: "Dismissed" }).waitFor({ timeout: 30000 });
  seen.dismissed = await item(tab);
  await shot(tab, "chat-ready-dismissed");
  await context.close();
});
