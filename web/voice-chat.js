// The voice chat button of the chats view: starts listening into a new
// voice conversation and stops it; a refusal (the guard is paused, say) is
// shown as the chat's notice. While it is on, each spoken turn is tidied,
// asked in that conversation (whose turns the chat log then shows), read
// aloud, and when Nimbo has finished speaking it listens again.
import { errorText, askError } from "./lists.js";

// `openChat(id)` shows a conversation's turns in the chat log.
export function voiceChat(buttonNode, showNotice, { openChat = () => {} } = {}) {
  let session = null;
  // Busy rather than disabled: a disabled button would drop the focus.
  let busy = false;
  // A turn being asked or spoken: the next one waits for it.
  let turn = null;
  let speaking = false;
  const draw = () => {
    buttonNode.textContent = session ? "Stop voice chat" : "Voice chat";
    buttonNode.setAttribute("aria-pressed", String(Boolean(session)));
  };
  // The listener failing (no microphone, no sound server) ends the chat:
  // its sentence is shown and the button starts again.
  // An error while the start is on its way ends the chat it opens.
  let early = "";
  const end = (message) => {
    const id = session;
    session = null;
    turn = null;
    speaking = false;
    draw();
    showNotice(message);
    quillet.invoke("stop_voice_listening", { sessionId: id }).catch(() => {});
  };
  quillet.listen("voice-error", (e) => {
    const message = e && typeof e === "object" ? e.message : e;
    if (typeof message !== "string" || !message) return;
    if (session && !busy) end(message);
    else if (busy) early = message;
  });

  // The next spoken turn, unless the chat ended or moved on meanwhile.
  const listenAgain = async (mine) => {
    if (!session || turn !== mine) return;
    turn = null;
    speaking = false;
    try {
      await quillet.invoke("listen_again");
    } catch (e) {
      if (session) end(errorText(e));
    }
  };
  const tidied = async (text) => {
    try {
      const t = await quillet.invoke("clean_voice_transcript", { text });
      return typeof t === "string" && t.trim() ? t : text;
    } catch {
      return text;
    }
  };
  quillet.listen("voice-transcript", async (t) => {
    if (!session || turn || !t || t.is_final !== true || typeof t.text !== "string" || !t.text.trim()) return;
    const id = session;
    const mine = {};
    turn = mine;
    try {
      const question = await tidied(t.text);
      const r = await quillet.invoke("ask_nimbo_in_session", { question, sessionId: id });
      if (session !== id || turn !== mine) return;
      showNotice("");
      openChat(id);
      const answer = r && typeof r.answer === "string" ? r.answer.trim() : "";
      if (!answer) return listenAgain(mine);
      speaking = true;
      await quillet.invoke("speak_continuous", { text: answer });
    } catch (e) {
      if (session !== id || turn !== mine) return;
      showNotice(askError(e));
      listenAgain(mine);
    }
  });
  quillet.listen("nimbo-finished-speaking", () => {
    if (speaking && turn) listenAgain(turn);
  });

  // Without the on-device recogniser nothing would hear the chat; a check
  // that cannot be made leaves it to the listener's own error.
  const canHear = async () => {
    try {
      return (await quillet.invoke("check_voice_available")) !== false;
    } catch {
      return true;
    }
  };
  buttonNode.addEventListener("click", async () => {
    if (busy) return;
    busy = true;
    buttonNode.setAttribute("aria-busy", "true");
    try {
      if (session) {
        const id = session;
        session = null;
        turn = null;
        speaking = false;
        await quillet.invoke("stop_voice_listening", { sessionId: id });
      } else if (!(await canHear())) {
        showNotice("Speech recognition isn't available right now.");
      } else {
        early = "";
        session = await quillet.invoke("start_voice_listening");
        showNotice("");
      }
    } catch (e) {
      session = null;
      showNotice(errorText(e));
    } finally {
      busy = false;
      buttonNode.removeAttribute("aria-busy");
      draw();
      if (session && early) end(early);
      early = "";
    }
  });
  draw();
}
