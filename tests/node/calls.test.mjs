// The voice chat button of the chats view against scripted replies: a
// start gives the stop button, a stop gives the start button back, and the
// guard's refusal is shown as the chat's notice, as text, by keyboard.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, servedPage, calls, release, refuse, emit } from "./harness.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser.close();
});

test("voice chat starts, stops and shows a refusal as the notice", async () => {
  const { tab, context, problems } = await servedPage(browser, "index.html", {
    replies: { list_chats: [], home_feed: { suggestions: [], calendar_today: [] }, start_voice_listening: "hold", stop_voice_listening: null },
  });
  const voice = tab.locator("#voice-chat");
  await voice.focus();
  await tab.keyboard.press("Enter");
  await release(tab, "start_voice_listening", "session-1");
  await tab.waitForFunction(() => document.getElementById("voice-chat").getAttribute("aria-pressed") === "true");
  assert.equal(await voice.textContent(), "Stop voice chat");
  await tab.keyboard.press("Enter");
  await tab.waitForFunction(() => document.getElementById("voice-chat").getAttribute("aria-pressed") === "false");
  const stops = (await calls(tab)).filter((c) => c.cmd === "stop_voice_listening");
  assert.deepEqual(stops.map((c) => c.args), [{ sessionId: "session-1" }]);

  await tab.keyboard.press("Enter");
  const refusal = 'Nimbo is currently paused -- voice input is paused too. <img src=x onerror="window.__pwned=1">';
  await refuse(tab, "start_voice_listening", refusal);
  await tab.waitForFunction(() => !document.getElementById("notice").hidden);
  assert.equal(await tab.locator("#notice").textContent(), refusal);
  assert.equal(await tab.locator("#notice img").count(), 0);
  assert.equal(await voice.textContent(), "Voice chat");
  assert.deepEqual(problems, []);
  await context.close();
});

test("an audio failure ends the voice chat: its sentence is the notice and the button starts again", async () => {
  const { tab, context, problems } = await servedPage(browser, "index.html", {
    replies: { list_chats: [], home_feed: { suggestions: [], calendar_today: [] }, start_voice_listening: "hold", stop_voice_listening: null },
  });
  const voice = tab.locator("#voice-chat");
  const failure = { message: "couldn't start the audio engine: the sound server did not answer" };
  const pressed = () => tab.evaluate(() => document.getElementById("voice-chat").getAttribute("aria-pressed"));
  // Once the chat runs, and while its start is still on its way.
  for (const early of [false, true]) {
    await voice.click();
    if (early) await emit(tab, "voice-error", failure);
    await release(tab, "start_voice_listening", early ? "session-early" : "session-late");
    if (!early) {
      await tab.waitForFunction(() => document.getElementById("voice-chat").getAttribute("aria-pressed") === "true");
      await emit(tab, "voice-error", failure);
    }
    await tab.waitForFunction(() => document.getElementById("voice-chat").getAttribute("aria-pressed") === "false");
    assert.equal(await voice.textContent(), "Voice chat", String(early));
    assert.equal(await pressed(), "false");
    assert.equal(await tab.locator("#notice").textContent(), failure.message);
  }
  const stops = (await calls(tab)).filter((c) => c.cmd === "stop_voice_listening");
  assert.deepEqual(stops.map((c) => c.args), [{ sessionId: "session-late" }, { sessionId: "session-early" }]);
  assert.deepEqual(problems, []);
  await context.close();
});
