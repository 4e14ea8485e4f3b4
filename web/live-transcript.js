// The call being noted now, above the past calls: which call it is and its
// transcript as it is heard, read when the view opens and kept current by
// the capture's own events. Spoken words go in as text.
import { el, writtenCase } from "./lists.js";

const str = (v) => (typeof v === "string" ? v : "");

export function liveTranscript(box) {
  const head = writtenCase(el("h2", "section-head", "This call"));
  head.id = "live-call-title";
  const state = el("p", "muted");
  const lines = el("ol", "live-lines");
  lines.setAttribute("aria-live", "polite");
  const partial = el("p", "muted live-partial");
  box.append(head, state, lines, partial);
  let listening = false;
  const draw = (snap) => {
    const got = snap && typeof snap === "object" ? snap : {};
    const list = (Array.isArray(got.lines) ? got.lines : []).filter((l) => l && typeof l.text === "string" && l.text.trim());
    lines.replaceChildren(
      ...list.map((l) => {
        const who = l.speaker === "me" ? "You" : Number.isInteger(l.speaker_index) ? "Speaker " + (l.speaker_index + 1) : "Them";
        const li = el("li");
        li.append(el("span", "live-who", who + ": "), l.text);
        return li;
      }),
    );
    const now = [str(got.partial_me), str(got.partial_others)].filter((t) => t.trim()).join(" … ");
    partial.textContent = now;
    partial.hidden = !now;
    if (!list.length && !now) lines.replaceChildren(el("li", "empty", "Nothing heard yet."));
  };
  const show = (on, service) => {
    listening = on;
    box.hidden = !on;
    state.textContent = on ? "Taking notes" + (service ? " of your " + service + " call" : "") + "." : "";
  };
  const read = async () => {
    try {
      draw(await quillet.invoke("get_live_transcript"));
    } catch {
      draw(null);
    }
  };
  quillet.listen("meeting-state", (s) => {
    const on = !!s && s.listening === true;
    show(on, s && typeof s.service === "string" ? s.service : "");
    if (on) read();
  });
  quillet.listen("meeting-transcript", (snap) => {
    if (listening) draw(snap);
  });
  show(false, "");
  // Opening the view during a call shows what was heard so far.
  return {
    async refresh() {
      let audio = null;
      try {
        audio = await quillet.invoke("get_meeting_audio");
      } catch {
        audio = null;
      }
      const on = !!audio && audio.running === true;
      if (on !== listening) show(on, "");
      if (on) await read();
    },
  };
}
