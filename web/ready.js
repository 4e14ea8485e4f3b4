// What Nimbo has ready, as the inbox panel and Today list it: each item's
// title, why, who it is about and the lines it rests on, with the card its
// chat holds; Open takes it to its chat in the main window, Later puts it
// off an hour, Later until… to a chosen time, Dismiss drops it. Letters
// act on the focused item: o open, l later, u later until, x dismiss.
import { el, button, row, fill, walkable, choices, laterChoices, showNotice, errorText, afterward, ListView } from "./lists.js";
import { actionCard } from "./action-card.js";
import { sourceWord } from "./words.js";

const str = (v) => (typeof v === "string" ? v : "");
const KINDS = { followup: "Follow-up", brief: "Brief", nudge: "Nudge", clash: "Clash", info: "Note" };

// `list`, `empty` (said when nothing is ready) and `notice` (failures) are
// the page's nodes; `title` takes the focus while the list is empty.
// `events` are the reload events it listens to itself (none when the page
// reads it again on its own).
export class ReadyList extends ListView {
  constructor({ list, empty, notice, title, events = [] }) {
    super(list, title, events);
    this.list = list;
    this.empty = empty;
    this.notice = notice;
    walkable(list, {
      open: (r) => this.open(r.dataset.chat),
      act: (r, key) => this.letter(r, key),
    });
  }

  async read() {
    let items;
    try {
      items = await quillet.invoke("ready_list");
    } catch (e) {
      showNotice(this.notice, "What Nimbo has ready could not be read: " + errorText(e));
      return;
    }
    showNotice(this.notice, "");
    items = Array.isArray(items) ? items.filter((it) => it && typeof it.id === "string") : [];
    // The cards of each item's chat, read side by side; a chat whose cards
    // cannot be read shows its item without them.
    const cards = await Promise.all(
      items.map((it) =>
        typeof it.chat_id === "string" && it.chat_id
          ? quillet.invoke("pending_actions", { sessionId: it.chat_id }).then((c) => (Array.isArray(c) ? c : []), () => [])
          : [],
      ),
    );
    fill(this.list, items.map((it, i) => this.itemRow(it, cards[i])));
    this.empty.hidden = items.length > 0;
  }

  itemRow(it, cards) {
    const r = row(it.id);
    r.classList.add("ready-item");
    if (typeof it.chat_id === "string" && it.chat_id) r.dataset.chat = it.chat_id;
    const main = el("div", "loop-main");
    const head = el("p", "mail-head");
    head.append(el("span", "ready-title", str(it.title) || "Untitled"));
    if (KINDS[it.kind]) head.append(el("span", "badge", KINDS[it.kind]));
    main.append(head);
    if (it.why) main.append(el("p", "ready-why", str(it.why)));
    const meta = [str(it.contact), sourceWord(it.source)].filter(Boolean);
    if (meta.length) main.append(el("p", "loop-meta", meta.join(" · ")));
    for (const q of Array.isArray(it.quotes) ? it.quotes : []) {
      if (!q || !q.text) continue;
      const quote = el("blockquote", "loop-quote");
      if (q.who) quote.append(el("span", "quote-who", str(q.who) + ": "));
      quote.append(str(q.text));
      main.append(quote);
    }
    r.append(main);
    for (const card of cards) {
      if (!card || typeof card.id !== "string" || card.state === "cancelled") continue;
      r.append(actionCard(card, { changed: () => this.load() }));
    }
    const box = el("div", "actions");
    if (r.dataset.chat) box.append(button("Open", "o", () => this.open(r.dataset.chat)));
    box.append(
      button("Later", "l", () => this.run("ready_later", { id: it.id })),
      button("Later until…", "u", () => this.laterUntil(r)),
      button("Dismiss", "x", () => this.run("ready_dismiss", { id: it.id })),
    );
    r.append(box);
    r.dataset.name = str(it.title);
    r.setAttribute("aria-label", str(it.title) + (it.why ? ". " + str(it.why) : ""));
    return r;
  }

  letter(r, key) {
    const id = r.dataset.key;
    if (key === "o" && r.dataset.chat) this.open(r.dataset.chat);
    else if (key === "l") this.run("ready_later", { id });
    else if (key === "u") this.laterUntil(r);
    else if (key === "x") this.run("ready_dismiss", { id });
    else return false;
    return true;
  }

  // This evening, tomorrow 9:00 or Monday 9:00; an hour is what Later does.
  laterUntil(r) {
    choices(r, laterChoices().slice(1), (until) => {
      r.focus();
      this.run("ready_later_until", { id: r.dataset.key, until });
    });
  }

  async open(chatId) {
    if (!chatId) return;
    try {
      await quillet.invoke("open_chat_in_main", { chatId });
      showNotice(this.notice, "");
    } catch (e) {
      showNotice(this.notice, errorText(e));
    }
  }

  async run(cmd, args) {
    await afterward(() => quillet.invoke(cmd, args), () => this.load(), this.notice);
  }
}
