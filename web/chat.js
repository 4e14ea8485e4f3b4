// The conversation shown by the chat pages: stored turns with their
// sources, and one question at a time asked into a chat, its answer drawn
// from "chat-stream" as it grows and its progress from "chat-status"; the
// chat's action cards after each answer, redrawn on "action-changed"; an
// answer can be stopped while it is written, read aloud once written, and
// the offer Nimbo makes after it shows under the last answer. A question
// can carry files the page turned into text. What Nimbo
// prepared in the chat (its newest ready item) heads the turns.
import { renderMarkdown, safeHref, outsideLink } from "./markdown.js";
import { actionCard } from "./action-card.js";
import { offerCard } from "./offer-card.js";

const timeFormat = new Intl.DateTimeFormat(undefined, { hour: "2-digit", minute: "2-digit" });
const dayFormat = new Intl.DateTimeFormat(undefined, { day: "numeric", month: "short" });
const yearFormat = new Intl.DateTimeFormat(undefined, { day: "numeric", month: "short", year: "numeric" });

// "14:05" today, "12 May, 14:05" this year, "12 May 2024" before.
export function formatTime(ms, now = Date.now()) {
  if (!Number.isFinite(ms) || ms <= 0) return "";
  const d = new Date(ms);
  const today = new Date(now);
  if (d.toDateString() === today.toDateString()) return timeFormat.format(d);
  if (d.getFullYear() === today.getFullYear()) return dayFormat.format(d) + ", " + timeFormat.format(d);
  return yearFormat.format(d);
}

const READY_STATES = { ready: "Ready", done: "Done", dismissed: "Dismissed", skipped: "Not needed", replaced: "Replaced" };

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// The sources under an answer: app, title and time; an address opens in
// the desktop's browser.
export function sourceList(sources) {
  const box = el("section", "sources");
  box.setAttribute("aria-label", "Sources");
  box.appendChild(el("h3", "sources-head", "Sources"));
  const list = el("ol", "source-list");
  for (const s of sources) {
    const li = el("li", "source");
    const href = typeof s.url === "string" ? safeHref(s.url) : null;
    const title = s.title && String(s.title).trim() ? String(s.title) : s.app || "Untitled";
    const main = href ? outsideLink(document, href, title) : el("span", "source-title", title);
    main.classList.add("source-title");
    li.appendChild(main);
    const meta = el("span", "source-meta");
    const parts = [];
    if (s.app) parts.push(String(s.app));
    const when = formatTime(Number(s.ts));
    if (when) parts.push(when);
    meta.textContent = parts.join(" · ");
    li.appendChild(meta);
    list.appendChild(li);
  }
  box.appendChild(list);
  return box;
}

function userTurn(text) {
  const turn = el("article", "turn turn-user");
  turn.setAttribute("aria-label", "You");
  turn.appendChild(el("p", "turn-text", text));
  return turn;
}

function nimboTurn() {
  const turn = el("article", "turn turn-nimbo");
  turn.setAttribute("aria-label", "Nimbo");
  const status = el("p", "status");
  status.setAttribute("role", "status");
  const body = el("div", "answer");
  turn.append(status, body);
  return { turn, status, body };
}

// "Good answer" and "Not good" under an answer; pressing the chosen one
// again takes the rating back.
function rating(chatId, question, answer) {
  const box = el("div", "rating");
  box.setAttribute("role", "group");
  box.setAttribute("aria-label", "Rate this answer");
  const status = el("span", "rating-status");
  status.setAttribute("role", "status");
  const buttons = [];
  for (const [label, good] of [["Good answer", true], ["Not good", false]]) {
    const b = el("button", "act", label);
    b.type = "button";
    b.setAttribute("aria-pressed", "false");
    b.addEventListener("click", async () => {
      const taking = b.getAttribute("aria-pressed") === "true";
      const args = { chatId, question, answer };
      if (!taking) args.good = good;
      try {
        await quillet.invoke("rate_answer", args);
        for (const x of buttons) x.setAttribute("aria-pressed", String(!taking && x === b));
        status.textContent = taking ? "" : "Thanks.";
      } catch (e) {
        status.textContent = e && e.message ? e.message : String(e);
      }
    });
    buttons.push(b);
  }
  box.append(...buttons, status);
  return box;
}

// "Read aloud" under an answer; while Nimbo speaks, the button that started
// it stops it.
const readButtons = new Set();
let reading = null;
function readAloud(text) {
  const b = el("button", "act", "Read aloud");
  b.type = "button";
  b.addEventListener("click", async () => {
    try {
      if (reading === b) await quillet.invoke("stop_speaking");
      else {
        reading = b;
        await quillet.invoke("speak_answer", { text });
      }
    } catch (e) {
      if (reading === b) reading = null;
      b.textContent = "Read aloud";
      b.title = e && e.message ? e.message : String(e);
    }
  });
  readButtons.add(b);
  return b;
}
// The row under an answer: reading it aloud, then rating it.
function answerTools(text, rated) {
  const box = el("div", "answer-tools");
  box.append(readAloud(text));
  if (rated) box.append(rated);
  return box;
}
function heardSpeaking(on) {
  for (const b of readButtons) {
    if (!b.isConnected) readButtons.delete(b);
    else b.textContent = on && b === reading ? "Stop reading" : "Read aloud";
  }
  if (!on) reading = null;
}

function fillAnswer(body, text) {
  body.replaceChildren(renderMarkdown(text));
}

// What the program answers, and keeps in the chat, for a question it could
// not answer: no rating, reading aloud or offer goes under these.
const NOT_ANSWERED = new Set([
  "Nimbo needs you to sign in first. Sign in under Settings \u203a Account, or add your own OpenAI key under Settings \u203a Keys.",
  "Nimbo couldn't write an answer just now. Try asking again in a moment.",
  "Sign in to ask about this.",
]);
const NOT_ANSWERED_BEFORE = ["Something went wrong: ", "That did not go through: "];
export function notAnswered(text) {
  return NOT_ANSWERED.has(text) || NOT_ANSWERED_BEFORE.some((p) => text.startsWith(p));
}
// Whether `reply` (what "send_chat" answered, null when the send failed)
// answers the question: not when it failed, was stopped or says why not.
export function answeredBy(reply) {
  return Boolean(reply) && reply.kind !== "stopped" && typeof reply.answer === "string" && reply.answer !== "" &&
    !notAnswered(reply.answer);
}
// `live`: just said, so a screen reader reads it out.
function fillFailure(body, text, live) {
  const msg = el("p", "error", text);
  if (live) msg.setAttribute("role", "alert");
  body.replaceChildren(msg);
}
// An answer that failed after part of it was shown: the part stays in
// sight, marked as cut short, above why.
function fillCutShort(body, part, why) {
  const kept = el("div", "cut-short");
  kept.setAttribute("aria-label", "Cut short");
  kept.append(renderMarkdown(part), el("p", "cut-short-note", "The answer was cut short here."));
  fillFailure(body, why, true);
  body.prepend(kept);
}

export class Conversation {
  // `log` holds the turns; `onBusy(busy)` hears when an answer starts and
  // ends; `offers` ({ask, openChat}) shows the offer after an answer.
  // `withScreen()` says whether a question goes with what is in front.
  constructor(log, { onBusy = () => {}, offers = null, withScreen = () => false } = {}) {
    this.log = log;
    this.onBusy = onBusy;
    this.withScreen = withScreen;
    this.offers = offers;
    this.chatId = null;
    this.pending = null;
    this.frame = 0;
    this.cards = new Map();
    quillet.listen("chat-stream", (p) => this.heardStream(p));
    quillet.listen("chat-status", (p) => this.heardStatus(p));
    quillet.listen("nimbo-started-speaking", () => heardSpeaking(true));
    quillet.listen("nimbo-finished-speaking", () => heardSpeaking(false));
    quillet.listen("action-changed", (c) => {
      if (c && typeof c === "object" && this.chatId && c.session_id === this.chatId) this.drawCard(c);
    });
    quillet.listen("ready-changed", () => this.showReady());
  }

  // The newest ready item posted in the open chat, in whatever state it is;
  // one still waiting can be put off an hour or dismissed here. Put off, it
  // says until when, and can still be dismissed. Every press is followed by
  // "ready-changed", which draws the item afresh: what the press answered is
  // kept for that drawing.
  async showReady() {
    const chatId = this.chatId;
    if (!chatId) return;
    let it;
    try {
      it = await quillet.invoke("ready_for_chat", { chatId });
    } catch {
      return;
    }
    if (this.chatId !== chatId) return;
    this.log.querySelector(".chat-ready")?.remove();
    if (!it || typeof it.id !== "string") return;
    const box = el("section", "chat-ready");
    box.setAttribute("aria-label", "Nimbo has this ready");
    const head = el("p", "chat-ready-head");
    head.append(el("strong", null, typeof it.title === "string" && it.title ? it.title : "Untitled"));
    const putOff = it.state === "ready" && Number.isFinite(it.later_until) && it.later_until > Date.now();
    const state = putOff ? "Later" : READY_STATES[it.state];
    if (state) head.append(" ", el("span", "badge", state));
    box.append(head);
    if (typeof it.why === "string" && it.why) box.append(el("p", "chat-ready-why", it.why));
    if (it.state === "ready") {
      const line = el("p", "setting-status");
      line.setAttribute("role", "status");
      const kept = this.readySaid && this.readySaid.id === it.id ? this.readySaid.text : "";
      if (kept) line.textContent = kept;
      else if (putOff) {
        const at = new Date(it.later_until);
        const time = new Intl.DateTimeFormat(undefined, { hour: "2-digit", minute: "2-digit" }).format(at);
        line.textContent = at.toDateString() === new Date().toDateString()
          ? "Put off until " + time + ": it comes back to Today then."
          : "Put off until " + at.toDateString() + ", " + time + ": it comes back to Today then.";
      }
      this.readySaid = null;
      const act = (label, command) => {
        const b = el("button", "act", label);
        b.type = "button";
        b.addEventListener("click", async () => {
          try {
            const changed = await quillet.invoke(command, { id: it.id });
            const text = changed ? "" : "That item has already changed.";
            this.readySaid = text ? { id: it.id, text } : null;
            line.textContent = text;
          } catch (e) {
            line.textContent = e && e.message ? e.message : String(e);
          }
        });
        return b;
      };
      if (!putOff) box.append(act("Later", "ready_later"), " ");
      box.append(act("Dismiss", "ready_dismiss"), line);
    }
    this.log.prepend(box);
  }

  // A card in place of its earlier drawing, or after the last turn.
  drawCard(card) {
    if (!card || typeof card.id !== "string") return;
    const drawn = actionCard(card, { changed: (c) => c && this.drawCard(c) });
    const old = this.cards.get(card.id);
    const focused = old && old.contains(document.activeElement);
    if (old && old.isConnected) old.replaceWith(drawn);
    else this.log.appendChild(drawn);
    this.cards.set(card.id, drawn);
    if (focused) (drawn.querySelector("button") || drawn).focus();
  }

  // The open chat's cards, drawn anew; a failed read leaves them as they are.
  async showCards() {
    if (!this.chatId) return;
    let cards;
    try {
      cards = await quillet.invoke("pending_actions", { sessionId: this.chatId });
    } catch {
      return;
    }
    if (!Array.isArray(cards)) return;
    for (const c of cards) if (c && !(c.state === "cancelled" && !this.cards.has(c.id))) this.drawCard(c);
  }

  // The offer under the chat's last answer: weighed once when `make`,
  // else only one already shown. The decision is kept by the answer's turn.
  async showOffer(make) {
    const chatId = this.chatId;
    if (!this.offers || !chatId) return;
    let reply;
    try {
      reply = await quillet.invoke("answer_offer", { chatId, make });
    } catch {
      return;
    }
    if (this.chatId !== chatId || !Array.isArray(reply) || reply.length !== 2) return;
    const [turn, offer] = reply;
    if (!Number.isInteger(turn) || !offer || typeof offer.question !== "string") return;
    this.log.querySelector(".offer-card")?.remove();
    const decide = (state) => quillet.invoke("offer_done", { chatId, turn, state });
    this.log.appendChild(offerCard(offer, { ...this.offers, decide }));
  }

  get busy() {
    return this.pending !== null;
  }

  clear() {
    this.log.replaceChildren();
    this.cards.clear();
  }

  // Stored turns: {speaker, text, created_at, sources}.
  showTurns(turns) {
    this.clear();
    let question = "";
    for (const t of turns) {
      if (t.speaker === "user") {
        question = t.text;
        this.log.appendChild(userTurn(t.text));
      } else {
        const { turn, status, body } = nimboTurn();
        status.remove();
        const failed = notAnswered(t.text);
        if (failed) fillFailure(body, t.text, false);
        else fillAnswer(body, t.text);
        if (!failed && Array.isArray(t.sources) && t.sources.length) turn.appendChild(sourceList(t.sources));
        if (t.text && !failed) turn.appendChild(answerTools(t.text, this.chatId && question ? rating(this.chatId, question, t.text) : null));
        this.log.appendChild(turn);
      }
    }
    this.showOffer(false);
    this.showReady();
  }

  scrollToEnd() {
    const last = this.log.lastElementChild;
    if (last) last.scrollIntoView({ block: "end" });
  }

  // The reply has come: what the stream draws no longer changes the turn.
  settle() {
    if (this.frame) cancelAnimationFrame(this.frame);
    this.frame = 0;
    this.pending.settled = true;
  }

  heardStream(p) {
    if (!this.pending || this.pending.settled || !p || p.chat_id !== this.pending.chatId) return;
    this.pending.text = typeof p.text === "string" ? p.text : "";
    // Each event holds the whole text so far: draw the latest once a frame.
    if (!this.frame) {
      this.frame = requestAnimationFrame(() => {
        this.frame = 0;
        if (!this.pending || this.pending.settled) return;
        fillAnswer(this.pending.body, this.pending.text);
        this.pending.turn.classList.toggle("streaming", this.pending.text !== "");
        this.scrollToEnd();
      });
    }
  }

  heardStatus(p) {
    if (!this.pending || !p || p.chat_id !== this.pending.chatId) return;
    this.pending.status.textContent = typeof p.text === "string" ? p.text : "";
  }

  // Asks `question` in the chat (`ensureChat()` gives its id the first
  // time), with the files attached to it ({name, text}); resolves with the
  // reply, or null when the ask failed (`lost` then says whether the
  // program stopped answering).
  async ask(question, ensureChat, attachments = []) {
    if (this.pending) return null;
    this.log.appendChild(userTurn(question));
    const { turn, status, body } = nimboTurn();
    turn.setAttribute("aria-busy", "true");
    status.textContent = "Thinking…";
    const stop = el("button", "act", "Stop");
    stop.type = "button";
    stop.setAttribute("aria-label", "Stop this answer");
    stop.addEventListener("click", () => {
      if (!this.pending || !this.pending.chatId) return;
      stop.disabled = true;
      quillet.invoke("stop_chat", { chatId: this.pending.chatId }).catch(() => (stop.disabled = false));
    });
    turn.appendChild(stop);
    this.log.appendChild(turn);
    this.scrollToEnd();
    this.pending = { chatId: null, turn, status, body, text: "" };
    this.lost = false;
    this.onBusy(true);
    let reply = null;
    try {
      // Events sent before the page's event stream is open would be lost.
      await quillet.ready;
      if (!this.chatId) this.chatId = await ensureChat();
      this.pending.chatId = this.chatId;
      const args = { chatId: this.chatId, question: question };
      if (this.withScreen()) args.withScreen = true;
      if (attachments.length) args.attachments = attachments;
      reply = await quillet.invoke("send_chat", args);
      this.settle();
      status.remove();
      const answer = reply && typeof reply.answer === "string" ? reply.answer : this.pending.text;
      const answered = Boolean(answer) && !notAnswered(answer);
      if (answered) fillAnswer(body, answer);
      else if (answer && this.pending.text && reply?.kind !== "stopped") fillCutShort(body, this.pending.text, answer);
      else if (answer) fillFailure(body, answer, true);
      else turn.remove();
      if (reply && reply.kind) turn.classList.add("kind-" + reply.kind);
      // A failed answer drew on nothing: no sources show under it.
      if (answered && reply && Array.isArray(reply.sources) && reply.sources.length) turn.appendChild(sourceList(reply.sources));
      stop.remove();
      if (answered) turn.appendChild(answerTools(answer, rating(this.chatId, question, answer)));
      await this.showCards();
      if (answered) await this.showOffer(true);
    } catch (e) {
      this.settle();
      status.remove();
      const why = e && e.message ? e.message : String(e);
      if (this.pending.text) fillCutShort(body, this.pending.text, why);
      else fillFailure(body, why, true);
      // Nothing came back: the question is the user's to send again.
      this.lost = Boolean(e && e.lost);
      reply = null;
    } finally {
      stop.remove();
      if (this.frame) cancelAnimationFrame(this.frame);
      this.frame = 0;
      turn.classList.remove("streaming");
      turn.removeAttribute("aria-busy");
      this.pending = null;
      this.onBusy(false);
      this.scrollToEnd();
    }
    return reply;
  }
}

// The ask box: Enter asks, Shift+Enter starts a new line; the field grows
// with its text.
export function askBox(form, field, onAsk) {
  const fit = () => {
    field.style.height = "auto";
    field.style.height = Math.min(field.scrollHeight + 2, window.innerHeight * 0.4) + "px";
  };
  const submit = () => {
    const q = field.value.trim();
    if (!q) return;
    if (onAsk(q) === false) return;
    field.value = "";
    fit();
  };
  field.addEventListener("keydown", (e) => {
    if (e.key === "Enter" && !e.shiftKey && !e.isComposing) {
      e.preventDefault();
      submit();
    }
  });
  field.addEventListener("input", fit);
  form.addEventListener("submit", (e) => {
    e.preventDefault();
    submit();
  });
  fit();
}
