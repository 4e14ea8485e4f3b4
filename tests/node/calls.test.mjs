// The voice chat button of the chats view against scripted replies: a
// start gives the stop button, a stop gives the start button back, and the
// guard's refusal is shown as the chat's notice, as text, by keyboard; a
// spoken turn is asked, read aloud and listened for again.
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
  const failure = { message: "The microphone could not start: the sound service (PipeWire or PulseAudio) did not answer; check that it is running and try again." };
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

test("a spoken turn is tidied, asked in the voice conversation, shown, read aloud, and then Nimbo listens again", async () => {
  const answer = "Two calls and the Atlas review. <img src=x onerror=\"window.__pwned=1\">";
  const { tab, context, problems } = await servedPage(browser, "index.html", {
    replies: {
      list_chats: [], home_feed: { suggestions: [], calendar_today: [] }, start_voice_listening: "session-1", stop_voice_listening: null,
      check_voice_available: true, clean_voice_transcript: "What's on today?", speak_continuous: null, listen_again: null,
      ask_nimbo_in_session: { answer, sources: [], model: "m" },
      get_session_turns: [{ speaker: "user", text: "What's on today?", created_at: 1, sources: [] }, { speaker: "nimbo", text: answer, created_at: 2, sources: [] }],
    },
  });
  const sent = async (cmd) => (await calls(tab)).filter((c) => c.cmd === cmd).map((c) => c.args);
  await tab.locator("#voice-chat").focus();
  await tab.keyboard.press("Enter");
  await tab.waitForFunction(() => document.getElementById("voice-chat").getAttribute("aria-pressed") === "true");
  // Words still being heard are not asked.
  await emit(tab, "voice-transcript", { text: "um what's", is_final: false });
  await emit(tab, "voice-transcript", { text: "um what's on on today", is_final: true });
  await tab.waitForFunction(() => window.__calls.some((c) => c.cmd === "speak_continuous"));
  assert.deepEqual(await sent("clean_voice_transcript"), [{ text: "um what's on on today" }]);
  assert.deepEqual(await sent("ask_nimbo_in_session"), [{ question: "What's on today?", sessionId: "session-1" }]);
  assert.deepEqual(await sent("speak_continuous"), [{ text: answer.trim() }]);
  await tab.locator(".turn-nimbo").last().waitFor();
  assert.equal(await tab.locator(".turn-nimbo img").count(), 0);
  // Nimbo listens again only once it has finished speaking.
  assert.deepEqual(await sent("listen_again"), []);
  await emit(tab, "nimbo-started-speaking", null);
  await emit(tab, "nimbo-finished-speaking", null);
  await tab.waitForFunction(() => window.__calls.some((c) => c.cmd === "listen_again"));
  // A turn that cannot be listened for again ends the chat with its sentence.
  await tab.evaluate(() => (window.__replies.listen_again = "hold"));
  await emit(tab, "voice-transcript", { text: "and tomorrow", is_final: true });
  await tab.waitForFunction(() => window.__calls.filter((c) => c.cmd === "speak_continuous").length === 2);
  await emit(tab, "nimbo-finished-speaking", null);
  await tab.waitForFunction(() => window.__held && window.__held.listen_again);
  await refuse(tab, "listen_again", "Nimbo is currently paused -- voice input is paused too.");
  await tab.waitForFunction(() => document.getElementById("voice-chat").getAttribute("aria-pressed") === "false");
  assert.equal(await tab.locator("#notice").textContent(), "Nimbo is currently paused -- voice input is paused too.");
  assert.deepEqual(await sent("stop_voice_listening"), [{ sessionId: "session-1" }]);
  assert.deepEqual(problems, []);
  await context.close();
});

test("without speech recognition the voice chat does not start and says so", async () => {
  const { tab, context, problems } = await servedPage(browser, "index.html", {
    replies: { list_chats: [], home_feed: { suggestions: [], calendar_today: [] }, check_voice_available: false, start_voice_listening: "session-1" },
  });
  await tab.locator("#voice-chat").focus();
  await tab.keyboard.press("Enter");
  await tab.waitForFunction(() => !document.getElementById("notice").hidden);
  assert.equal(await tab.locator("#notice").textContent(), "Speech recognition isn't available right now.");
  assert.equal((await calls(tab)).filter((c) => c.cmd === "start_voice_listening").length, 0);
  assert.equal(await tab.locator("#voice-chat").getAttribute("aria-pressed"), "false");
  assert.deepEqual(problems, []);
  await context.close();
});
