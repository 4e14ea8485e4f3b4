// Drives the real program's page "What Nimbo learned" by keyboard alone:
// reaches it from the main window's rail, reads the traits as the page
// shows them, confirms one, teaches a procedure and finds it listed,
// compiles a voice skill and opens it once it appears; then the page in
// dark. Takes a picture of each scheme. Prints what it saw as one JSON
// object.
//   node drive_learned.mjs http://127.0.0.1:PORT TOKEN
import path from "node:path";
import { launch, openFromRail, watchedTab, tabTo, report } from "./harness.mjs";
import { screens } from "./fixtures.mjs";

const [base, token] = process.argv.slice(2);
const browser = await launch();
const seen = { problems: [] };

const texts = (tab, selector) => tab.locator(selector).allTextContents();

await report(browser, seen, async () => {
  {
    const context = await browser.newContext({ colorScheme: "light", viewport: { width: 900, height: 900 } });
    const tab = await openFromRail(context, seen.problems, base, token, "learned.html");
    await tab.locator("#traits li.item").first().waitFor({ timeout: 30000 });
    seen.traits = await texts(tab, "#traits .item-title");
    seen.markupNodes = await tab.locator("#traits b, #procedures b, #skills b").count();
    seen.light = await tab.evaluate(() => getComputedStyle(document.body).backgroundColor);

    // Confirm the trait about late mail.
    await tabTo(tab, 'button[aria-label="Confirm: Answers mail late at night"]');
    await tab.keyboard.press("Enter");
    await tab.locator("#traits .item-meta", { hasText: "you confirmed" }).first().waitFor({ timeout: 30000 });
    seen.confirmedMeta = await tab.locator("#traits li.item", { hasText: "Answers mail late at night" }).locator(".item-meta").textContent();

    // Teach a procedure: the form opens on its first field.
    await tabTo(tab, "#teach-open");
    await tab.keyboard.press("Enter");
    await tab.waitForFunction(() => document.activeElement && document.activeElement.id === "teach-kind");
    await tabTo(tab, "#teach-scope");
    await tab.keyboard.type("mail");
    await tabTo(tab, "#teach-name");
    await tab.keyboard.type("Send the weekly notes on Friday");
    await tabTo(tab, "#teach-steps");
    await tab.keyboard.type("Open the notes\nSend them to the team");
    await tabTo(tab, "#teach-save");
    await tab.keyboard.press("Enter");
    await tab.locator("#procedures .item-title", { hasText: "Send the weekly notes on Friday" }).waitFor({ timeout: 30000 });
    seen.procedures = await texts(tab, "#procedures .item-title");
    seen.steps = await tab.locator("#procedures li.item", { hasText: "Send the weekly notes on Friday" }).locator(".steps li").allTextContents();
    seen.teachHidden = await tab.locator("#teach-form").isHidden();

    // Compile a voice skill from the user's own posts; it appears when done.
    await tabTo(tab, "#compile-go");
    await tab.keyboard.press("Enter");
    await tab.locator("#skills li.item").first().waitFor({ timeout: 90000 });
    await tab.waitForFunction(() => /is ready/.test(document.getElementById("status").textContent), null, { timeout: 90000 });
    seen.skills = await texts(tab, "#skills .item-title");
    seen.status = await tab.locator("#status").textContent();
    await tabTo(tab, 'button[aria-label^="Open: "]');
    await tab.keyboard.press("Enter");
    await tab.locator("#skill:not([hidden])").waitFor({ timeout: 30000 });
    seen.skillMd = await tab.locator("#skill-md").textContent();
    seen.sections = await texts(tab, "#section-pick option");
    await tab.screenshot({ path: path.join(screens, "learned-light.png"), fullPage: true });
    await context.close();
  }
  {
    const context = await browser.newContext({ colorScheme: "dark", viewport: { width: 900, height: 900 } });
    const tab = await watchedTab(context, seen.problems);
    await tab.goto(base + "/?token=" + token);
    await tab.evaluate(() => quillet.ready);
    await tab.goto(base + "/learned.html");
    await tab.locator("#traits li.item").first().waitFor({ timeout: 30000 });
    seen.dark = await tab.evaluate(() => getComputedStyle(document.body).backgroundColor);
    await tab.screenshot({ path: path.join(screens, "learned-dark.png"), fullPage: true });
    await context.close();
  }
});
