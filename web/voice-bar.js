// What the voice overlay and the notch island share: the bar that follows a
// voice conversation (its state line, what was heard, the answer to a
// question asked with the wake phrase, errors and the level meter). Every
// text goes in as text. `answers` says whether this page answers a wake
// question, so that one of the two pages asks and not both.
import { askError } from "./lists.js";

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
  // A fresh turn: nothing heard, nothing answered, no error. The bar says
  // it listens only once something does: a conversation says so through
  // its level ("listening"), the wake phrase's listener by being heard.
  const fresh = (text = "Starting…") => {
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
  // The listener sends {message}; older emitters send the text alone. A
  // conversation's error ends it: nothing listens any more.
  const failed = (ended) => (e) => {
    const message = e && typeof e === "object" ? e.message : e;
    if (typeof message === "string" && message) show(error, message);
    if (ended) setState("Not listening");
  };
  const WAITING = new Set(["Starting…", "Reconnecting…"]);
  const meter = (v) => {
    if (v && v.state === "listening" && WAITING.has(state.textContent)) setState("Listening…");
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
    // The recogniser's words are tidied first (punctuation, "um", repeats);
    // its raw words serve when the tidy step gives nothing back.
    try {
      const tidy = await quillet.invoke("clean_voice_transcript", { text: question });
      if (mine !== asking) return;
      if (typeof tidy === "string" && tidy.trim()) {
        question = tidy;
        show(transcript, question);
      }
    } catch {
      // the raw words are asked
    }
    try {
      // A question about the user's own list is answered from the loops at
      // once, without a model.
      const list = await quillet.invoke("try_task_summary", { question }).catch(() => null);
      if (mine !== asking) return;
      if (list && Number.isInteger(list.open_count)) {
        show(answer, summaryText(list));
        setState("Nimbo answered");
        return;
      }
      const r = await quillet.invoke("ask_nimbo", { question });
      if (mine !== asking) return;
      show(answer, r && typeof r.answer === "string" ? r.answer : "");
      setState("Nimbo answered");
    } catch (e) {
      if (mine !== asking) return;
      show(error, askError(e));
      setState("Not listening");
    }
  };

  quillet.listen("voice-transcript", heard);
  quillet.listen("voice-error", failed(false));
  quillet.listen("live-error", failed(true));
  quillet.listen("voice-level", meter);
  quillet.listen("live-level", meter);
  quillet.listen("nimbo-started-speaking", () => setState("Nimbo is speaking…"));
  quillet.listen("nimbo-finished-speaking", () => setState("Listening…"));
  quillet.listen("live-reconnecting", () => setState("Reconnecting…"));
  quillet.listen("live-ended", () => setState("Not listening"));
  quillet.listen("wake-heard", () => {
    fresh("Listening…");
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

// The loops' summary as one answer: the counts, then the first few loops.
export function summaryText(s) {
  const n = s.open_count;
  const late = Number.isInteger(s.overdue_count) && s.overdue_count > 0 ? ", " + s.overdue_count + " overdue" : "";
  const head = n === 0 ? "Nothing is open on your plate." : "You have " + (n === 1 ? "1 open loop" : n + " open loops") + late + ".";
  const names = (Array.isArray(s.tasks) ? s.tasks : []).map((t) => (t && typeof t.description === "string" ? t.description : "")).filter(Boolean);
  return names.length ? head + " " + names.join("; ") + "." : head;
}

// "notch" and "floating": the notch island shows the conversation and the
// overlay stays away.
export function islandCarries(layout) {
  return !!layout && (layout.mode === "notch" || layout.mode === "floating");
}
