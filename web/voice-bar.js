// What the voice overlay and the notch island share: the bar that follows a
// voice conversation (its state line, what was heard, the answer to a
// question asked with the wake phrase, errors and the level meter). Every
// text goes in as text. `answers` says whether this page answers a wake
// question, so that one of the two pages asks and not both.
import { errorText } from "./lists.js";

// `changed` runs after the state line or the answer changed.
export function followVoice(nodes, { answers = () => true, opened = () => {}, closed = () => {}, changed = () => {} } = {}) {
  const { state, transcript, answer, error, level } = nodes;
  const show = (node, text) => {
    node.textContent = text || "";
    node.hidden = !text;
  };
  const setState = (text) => {
    state.textContent = text;
    changed();
  };
  // A fresh turn: nothing heard, nothing answered, no error.
  const fresh = (text = "Listening…") => {
    setState(text);
    show(transcript, "");
    show(answer, "");
    show(error, "");
  };
  const heard = (t) => {
    if (!t || typeof t.text !== "string") return;
    show(transcript, t.text);
    transcript.classList.toggle("partial", t.is_final !== true);
  };
  // The listener sends {message}; older emitters send the text alone.
  const failed = (e) => {
    const message = e && typeof e === "object" ? e.message : e;
    if (typeof message === "string" && message) show(error, message);
  };
  const meter = (v) => {
    const n = typeof v === "number" ? v : v && typeof v.level === "number" ? v.level : null;
    if (n === null || !Number.isFinite(n) || !level) return;
    level.style.transform = "scaleX(" + Math.min(Math.max(n, 0), 1) + ")";
  };
  let asking = 0;
  const ask = async (question) => {
    if (typeof question !== "string" || !question.trim()) return;
    const mine = ++asking;
    fresh("Thinking…");
    show(transcript, question);
    transcript.classList.remove("partial");
    try {
      const r = await quillet.invoke("ask_nimbo", { question });
      if (mine !== asking) return;
      show(answer, r && typeof r.answer === "string" ? r.answer : "");
      setState("Nimbo answered");
    } catch (e) {
      if (mine !== asking) return;
      show(error, "Nimbo could not answer: " + errorText(e));
      setState("Listening…");
    }
  };

  quillet.listen("voice-transcript", heard);
  quillet.listen("voice-error", failed);
  quillet.listen("live-error", failed);
  quillet.listen("voice-level", meter);
  quillet.listen("live-level", meter);
  quillet.listen("nimbo-started-speaking", () => setState("Nimbo is speaking…"));
  quillet.listen("nimbo-finished-speaking", () => setState("Listening…"));
  quillet.listen("live-reconnecting", () => setState("Reconnecting…"));
  quillet.listen("wake-heard", () => {
    fresh();
    opened();
  });
  quillet.listen("wake-question", (q) => {
    if (answers()) ask(q);
  });
  quillet.listen("overlay-toggled", (open) => {
    if (open === true) {
      fresh();
      opened();
    } else if (open === false) {
      closed();
    }
  });
  return { setState };
}

// "notch" and "floating": the notch island shows the conversation and the
// overlay stays away.
export function islandCarries(layout) {
  return !!layout && (layout.mode === "notch" || layout.mode === "floating");
}
