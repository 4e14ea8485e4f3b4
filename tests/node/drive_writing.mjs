// Looks at the real program's writing page in dark at twice the text size,
// then drives it in light by keyboard alone: reaches it from the main
// window's rail, reads the lessons as the page shows them, avoids a phrase
// and removes it again, switches writing in the user's voice off, switches
// word learning off, adds a word, switches it off and on, and reloads to see
// what stayed. Prints what it saw as one JSON object. With SHOTS_DIR set, it
// leaves a screenshot of each look.
//   node drive_writing.mjs http://127.0.0.1:PORT TOKEN
import path from "node:path";
import { launch, openFromRail, watchedTab, tabTo, report } from "./harness.mjs";

const [base, token] = process.argv.slice(2);
const shots = process.env.SHOTS_DIR;
const browser = await launch();
const seen = { problems: [] };

const shot = async (tab, name) => {
  if (shots) await tab.screenshot({ path: path.join(shots, name + ".png"), fullPage: true });
};
const texts = (tab, selector) => tab.locator(selector).allTextContents();
const pressed = (tab, id) => tab.locator("#" + id).getAttribute("aria-pressed");
const press = async (tab, selector, key = "Enter") => {
  await tabTo(tab, selector);
  await tab.keyboard.press(key);
};

await report(browser, seen, async () => {
  {
    // Dark, and 200 % zoom: a 550-pixel-wide window at twice the scale.
    const context = await browser.newContext({ colorScheme: "dark", viewport: { width: 550, height: 800 }, deviceScaleFactor: 2 });
    const tab = await watchedTab(context, seen.problems);
    await tab.goto(base + "/?token=" + token);
    await tab.evaluate(() => quillet.ready);
    await tab.goto(base + "/writing.html");
    await tab.locator("body[data-ready]").waitFor({ timeout: 30000 });
    seen.dark = await tab.evaluate(() => getComputedStyle(document.body).backgroundColor);
    seen.overflowsAtZoom = await tab.evaluate(() => document.documentElement.scrollWidth > document.documentElement.clientWidth);
    await shot(tab, "writing-dark-zoomed");
    await context.close();
  }
  {
    const context = await browser.newContext({ colorScheme: "light", viewport: { width: 1100, height: 900 } });
    const tab = await openFromRail(context, seen.problems, base, token, "writing.html");
    await tab.locator("body[data-ready]").waitFor({ timeout: 30000 });
    seen.light = await tab.evaluate(() => getComputedStyle(document.body).backgroundColor);
    seen.lessons = await texts(tab, "#lessons .item-title");
    seen.lessonScopes = await texts(tab, "#lessons .item-meta");
    seen.images = await tab.locator("img").count();
    seen.avoidCount = await tab.locator("#avoid li").count();
    seen.voiceOn = await pressed(tab, "voice-on");
    await shot(tab, "writing-light");

    // Nothing typed: it says so under the field and adds nothing.
    await tabTo(tab, "#avoid-text");
    await tab.keyboard.type("   ");
    await tab.keyboard.press("Enter");
    seen.emptyAvoidStatus = await tab.locator("#avoid-problem").textContent();
    seen.emptyAvoidCount = await tab.locator("#avoid li").count();
    // Avoid a phrase by typing it and pressing Enter.
    await tab.keyboard.type("  per my last email ");
    await tab.keyboard.press("Enter");
    await tab.waitForFunction(() => [...document.querySelectorAll("#avoid .item-title")].some((n) => n.textContent === "per my last email"));
    seen.avoidFirst = (await texts(tab, "#avoid .item-title"))[0];
    seen.avoidFocus = await tab.evaluate(() => document.activeElement.id);
    seen.avoidStatus = await tab.locator("#status").textContent();
    seen.avoidProblemHidden = await tab.locator("#avoid-problem").isHidden();
    // A phrase longer than the core keeps is pasted whole, refused with its
    // sentence under the field and left in it; nothing is added, and the
    // line of the phrase before no longer stands.
    const long = "a phrase that goes on ".repeat(12).trim();
    await tab.locator("#avoid-text").fill(long);
    await tab.keyboard.press("Enter");
    await tab.locator("#avoid-problem:not([hidden])").waitFor({ timeout: 30000 });
    seen.longAvoidNotice = await tab.locator("#avoid-problem").textContent();
    seen.longAvoidStatus = await tab.locator("#status").textContent();
    seen.longAvoidTopNoticeHidden = await tab.locator("#notice").isHidden();
    seen.longAvoidKept = (await tab.locator("#avoid-text").inputValue()) === long;
    seen.longAvoidLength = long.length;
    seen.longAvoidCount = await tab.locator("#avoid li").count();
    await shot(tab, "writing-avoid-too-long");
    await press(tab, '#avoid button[aria-label="Remove “per my last email”"]');
    await tab.waitForFunction(() => ![...document.querySelectorAll("#avoid .item-title")].some((n) => n.textContent === "per my last email"));
    seen.avoidAfterRemove = await tab.locator("#avoid li").count();
    // Allow a built-in phrase.
    await press(tab, '#avoid button[aria-label="Allow it “delve”"]');
    await tab.waitForFunction(() => ![...document.querySelectorAll("#avoid .item-title")].some((n) => n.textContent === "delve"));
    seen.avoidAfterAllow = await tab.locator("#avoid li").count();

    // Switch writing in the user's voice off.
    await press(tab, "#voice-on");
    await tab.waitForFunction(() => document.getElementById("voice-on").getAttribute("aria-pressed") === "false");
    seen.voiceAfter = await pressed(tab, "voice-on");
    seen.voiceState = await tab.locator("#voice-state").textContent();

    // Words: learning off, then a word added through the form.
    seen.learning = await pressed(tab, "words-learning");
    await press(tab, "#words-learning");
    await tab.waitForFunction(() => document.getElementById("words-learning").getAttribute("aria-pressed") === "false");
    seen.learningAfter = await pressed(tab, "words-learning");
    await tabTo(tab, "#word-text");
    await tab.keyboard.type("<b>x</b>");
    await tab.keyboard.press("Enter");
    await tab.waitForFunction(() => [...document.querySelectorAll("#words .item-title")].some((n) => n.textContent === "<b>x</b>"));
    seen.words = await texts(tab, "#words .item-title");
    seen.bold = await tab.locator("#words b").count();
    await press(tab, '#words button[aria-label="Switch “<b>x</b>” off"]');
    await tab.locator('#words li[data-state="off"]').waitFor({ timeout: 30000 });
    seen.wordOffFocus = await tab.evaluate(() => document.activeElement.getAttribute("aria-label"));
    seen.wordsOff = await tab.locator('#words li[data-state="off"]').count();
    await tab.keyboard.press("Enter");
    await tab.waitForFunction(() => document.querySelectorAll('#words li[data-state="off"]').length === 0);
    seen.wordsOnAgain = await texts(tab, '#words li[data-state="on"] .item-title');
    // A shortcut needs what the user says: the field shows for that kind.
    await tabTo(tab, "#word-kind");
    for (let i = 0; i < 3; i++) await tab.keyboard.press("ArrowDown");
    seen.kindPicked = await tab.locator("#word-kind").inputValue();
    seen.heardShown = await tab.locator("#word-heard-label").isVisible();
    await tabTo(tab, "#word-text");
    await tab.keyboard.type("Best, Ana");
    await tab.keyboard.press("Enter");
    await tab.locator("#word-notice:not([hidden])").waitFor({ timeout: 30000 });
    seen.wordNotice = await tab.locator("#word-notice").textContent();
    await shot(tab, "writing-light-after");

    await tab.reload();
    await tab.locator("body[data-ready]").waitFor({ timeout: 30000 });
    seen.voiceAfterReload = await pressed(tab, "voice-on");
    seen.learningAfterReload = await pressed(tab, "words-learning");
    seen.wordsAfterReload = await texts(tab, "#words .item-title");
    await context.close();
  }
});
