// The voice chat button of the chats view: starts listening into a new
// voice conversation and stops it; a refusal (the guard is paused, say) is
// shown as the chat's notice.
import { errorText } from "./lists.js";

export function voiceChat(buttonNode, showNotice) {
  let session = null;
  // Busy rather than disabled: a disabled button would drop the focus.
  let busy = false;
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
  buttonNode.addEventListener("click", async () => {
    if (busy) return;
    busy = true;
    buttonNode.setAttribute("aria-busy", "true");
    try {
      if (session) {
        const id = session;
        session = null;
        await quillet.invoke("stop_voice_listening", { sessionId: id });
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
