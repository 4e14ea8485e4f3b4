// The day view: one day at a time (Left and Right go a day back or on),
// its story written by Nimbo on request, the day's episodes with what was
// said in them (a click or Enter opens one), the day's sessions, and how many ended
// sessions still wait to be sorted into episodes. Every title, summary and
// story is put in as text.
import { el, button, row, fill, walkable, showNotice, errorText, clockTime, ListView } from "./lists.js";
import { activityWord, sessionState } from "./words.js";

const DAY_MS = 86400000;
const dateLabel = new Intl.DateTimeFormat(undefined, { weekday: "long", day: "numeric", month: "long", year: "numeric" });

function midnight(d) {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

// The next or previous local midnight, whatever the day's length.
function shiftDay(start, by) {
  const d = new Date(start);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + by).getTime();
}

function minutes(n) {
  return Number.isFinite(n) ? (n === 1 ? "1 min" : n + " min") : "";
}

export class Sessions extends ListView {
  constructor() {
    super(document.getElementById("day-episodes"), document.getElementById("day-title"), ["episodes-changed"]);
    this.view = document.getElementById("view-sessions");
    this.episodes = document.getElementById("day-episodes");
    this.sessions = document.getElementById("day-sessions");
    this.notice = document.getElementById("day-notice");
    this.story = document.getElementById("day-story");
    this.dateNode = document.getElementById("day-date");
    this.pending = document.getElementById("day-pending");
    this.start = midnight(new Date());
    this.storyFor = null;
    const write = document.getElementById("day-write");
    write.addEventListener("click", () => this.writeStory(write));
    walkable(this.episodes, { open: (r) => this.toggleTurns(r) });
    walkable(this.sessions);
    // Anywhere in the view, unless the focus is in a field.
    document.addEventListener("keydown", (e) => {
      if (!this.visible || e.defaultPrevented) return;
      if (e.ctrlKey || e.altKey || e.metaKey || e.shiftKey) return;
      if (e.target.closest && e.target.closest("input, textarea, select")) return;
      if (e.key === "ArrowLeft") this.moveDay(e, -1);
      else if (e.key === "ArrowRight") this.moveDay(e, 1);
    });
  }

  moveDay(e, by) {
    const next = shiftDay(this.start, by);
    if (next > midnight(new Date())) return;
    e.preventDefault();
    this.start = next;
    this.story.replaceChildren();
    this.storyFor = null;
    this.load();
  }

  async read() {
    const start = this.start;
    const end = shiftDay(start, 1);
    let episodes, sessions, pending;
    try {
      [episodes, sessions, pending] = await Promise.all([
        quillet.invoke("list_episodes"),
        quillet.invoke("list_sessions"),
        quillet.invoke("episodes_pending").catch(() => null),
      ]);
    } catch (e) {
      if (start !== this.start) return;
      // The date and the lists change together, so no day is shown under another's date.
      this.dateNode.textContent = dateLabel.format(new Date(start));
      fill(this.episodes, []);
      fill(this.sessions, []);
      showNotice(this.notice, "Your day could not be read: " + errorText(e));
      return;
    }
    if (start !== this.start) return;
    this.dateNode.textContent = dateLabel.format(new Date(start));
    showNotice(this.notice, "");
    const inDay = (ms) => Number.isFinite(ms) && ms >= start && ms < end;
    const days = (Array.isArray(episodes) ? episodes : []).filter((e) => e && typeof e.id === "string" && inDay(e.started_at));
    days.sort((a, b) => a.started_at - b.started_at);
    fill(this.episodes, days.map((e) => this.episodeRow(e)));
    document.getElementById("day-no-episodes").hidden = days.length > 0;

    const list = (Array.isArray(sessions) ? sessions : []).filter((s) => s && typeof s.id === "string" && inDay(s.started_at));
    list.sort((a, b) => a.started_at - b.started_at);
    fill(this.sessions, list.map((s) => this.sessionRow(s)));
    document.getElementById("day-no-sessions").hidden = list.length > 0;

    const n = Number(pending);
    this.pending.textContent = !Number.isFinite(n) || n <= 0 ? "" :
      n === 1 ? "1 session waits to be sorted into episodes." : n + " sessions wait to be sorted into episodes.";
    this.pending.hidden = !this.pending.textContent;
  }

  episodeRow(e) {
    const r = row(e.id);
    r.classList.add("episode");
    r.setAttribute("aria-expanded", "false");
    const head = el("p", "episode-head");
    head.append(el("span", "muted", clockTime(e.started_at)), " ", el("span", "muted", Number.isFinite(e.duration_minutes) ? "(" + minutes(Math.max(1, e.duration_minutes)) + ")" : ""), " ",
      el("span", "tag", activityWord(e.activity)), " ", el("strong", null, e.title));
    if (typeof e.subject === "string" && e.subject) head.append(" — ", el("span", "episode-subject", e.subject));
    r.append(head);
    if (typeof e.summary === "string" && e.summary.trim()) r.append(el("p", "episode-summary", e.summary.trim()));
    return r;
  }

  sessionRow(s) {
    const r = row(s.id);
    r.append(el("span", "muted", clockTime(s.started_at)), " ", el("strong", null, s.title || s.source_app), " ",
      el("span", "muted", [s.source_app, minutes(s.duration_minutes), sessionState(s.status)].filter(Boolean).join(" · ")));
    return r;
  }

  async toggleTurns(r) {
    const open = r.querySelector(".turns");
    if (open) {
      open.remove();
      r.setAttribute("aria-expanded", "false");
      return;
    }
    const box = el("ol", "turns");
    box.dataset.rowDetail = "";
    box.setAttribute("aria-label", "What was said");
    r.append(box);
    r.setAttribute("aria-expanded", "true");
    let turns;
    try {
      turns = await quillet.invoke("get_episode_turns", { episodeId: r.dataset.key });
    } catch (e) {
      box.replaceChildren(el("li", "muted", "What was said could not be read: " + errorText(e)));
      return;
    }
    const items = [];
    for (const t of Array.isArray(turns) ? turns : []) {
      if (!t) continue;
      const li = el("li", "turn");
      li.append(el("strong", null, t.speaker === "user" ? "You" : "Nimbo"), ": ", el("span", null, t.text));
      items.push(li);
    }
    box.replaceChildren(...(items.length ? items : [el("li", "muted", "Nothing was said in this episode.")]));
  }

  async writeStory(b) {
    const start = this.start;
    b.disabled = true;
    this.story.replaceChildren(el("p", "muted", "Writing…"));
    this.story.setAttribute("aria-busy", "true");
    let text;
    try {
      text = await quillet.invoke("day_narrative", { dayStart: start });
    } catch (e) {
      if (start === this.start) {
        this.story.replaceChildren();
        showNotice(this.notice, "The story was not written: " + errorText(e));
      }
      return;
    } finally {
      b.disabled = false;
      this.story.removeAttribute("aria-busy");
    }
    if (start !== this.start) return;
    showNotice(this.notice, "");
    const paragraphs = String(text || "").split(/\n\s*\n/).map((p) => p.trim()).filter(Boolean);
    this.story.replaceChildren(...(paragraphs.length ? paragraphs.map((p) => el("p", null, p))
      : [el("p", "muted", "Nothing was captured on this day, so there is no story to tell.")]));
    this.storyFor = start;
  }
}
