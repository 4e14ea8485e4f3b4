// The audio part of Settings: the microphone test (live words and the
// seconds left, from "probe-transcript") and the comparison of transcription
// languages ("language-probe"). Heard words are put in as text.
import { el, showNotice, errorText } from "./lists.js";

function words(snapshot) {
  if (!snapshot || !Array.isArray(snapshot.lines)) return "";
  const parts = snapshot.lines.filter((l) => l && typeof l.text === "string").map((l) => l.text);
  if (typeof snapshot.partial_me === "string" && snapshot.partial_me) parts.push(snapshot.partial_me);
  return parts.join(" ");
}

export class AudioSettings {
  constructor() {
    this.title = document.getElementById("settings-title");
    this.notice = document.getElementById("settings-notice");
    this.micButton = document.getElementById("mic-test-start");
    this.micSeconds = document.getElementById("mic-test-seconds");
    this.micLeft = document.getElementById("mic-test-left");
    this.micWords = document.getElementById("mic-test-words");
    this.langButton = document.getElementById("language-start");
    this.langLeft = document.getElementById("language-left");
    this.langResults = document.getElementById("language-results");
    this.micButton.addEventListener("click", () => this.startMicTest());
    this.langButton.addEventListener("click", () => this.startComparison());
    quillet.listen("probe-transcript", (p) => this.onProbe(p));
    quillet.listen("language-probe", (p) => this.onLanguage(p));
  }

  show(fresh) {
    if (fresh) this.title.focus();
  }
  hide() {}

  seconds() {
    const n = Number(this.micSeconds.value);
    return Number.isInteger(n) && n >= 0 ? n : 10;
  }

  async startMicTest() {
    showNotice(this.notice, "");
    this.micWords.textContent = "";
    try {
      await quillet.invoke("probe_transcription", { seconds: this.seconds() });
    } catch (e) {
      showNotice(this.notice, errorText(e));
    }
  }

  onProbe(p) {
    if (!p || typeof p !== "object") return;
    const left = Number.isInteger(p.remaining) ? Math.max(p.remaining, 0) : 0;
    this.micLeft.textContent = p.running ? left + " s left" : "Done";
    this.micWords.textContent = words(p.transcript) || (p.running ? "Listening…" : "No words were heard.");
  }

  async startComparison() {
    showNotice(this.notice, "");
    this.langResults.replaceChildren();
    try {
      await quillet.invoke("probe_languages", { seconds: 8 });
    } catch (e) {
      showNotice(this.notice, errorText(e));
    }
  }

  onLanguage(p) {
    if (!p || typeof p !== "object") return;
    if (typeof p.error === "string") {
      this.langLeft.textContent = "";
      showNotice(this.notice, p.error);
      return;
    }
    if (Number.isInteger(p.remaining)) this.langLeft.textContent = p.remaining + " s left";
    if (!Array.isArray(p.results)) return;
    this.langLeft.textContent = "Done";
    const items = [];
    for (const r of p.results) {
      if (!r) continue;
      const li = el("li");
      // 0 is the figure of a transcriber that gives none (every cloud one).
      const confidence = r.usable && Number.isFinite(r.confidence) && r.confidence > 0 ? " (" + Math.round(Math.min(r.confidence, 1) * 100) + "%)" : "";
      li.append(el("strong", null, String(r.label || "") + confidence), " ", el("span", null, r.usable ? r.text || "" : "not available"));
      items.push(li);
    }
    this.langResults.replaceChildren(...items);
  }
}
