// The Today view's home: the chips of the home feed (choosing one asks its
// question in a new chat), what Nimbo has ready (the inbox panel's list)
// and today's calendar with who comes and the meeting link; a brief can be
// heard whenever the user asks.
import { safeHref, outsideLink } from "./markdown.js";
import { el, clockTime, row, fill, walkable } from "./lists.js";
import { ReadyList } from "./ready.js";

const dateFormat = new Intl.DateTimeFormat(undefined, { weekday: "long", day: "numeric", month: "long" });

export class Today {
  // `ask(question)` starts a new chat that asks it.
  constructor({ ask }) {
    this.ask = ask;
    this.chips = document.getElementById("chips");
    this.events = document.getElementById("events");
    this.noEvents = document.getElementById("no-events");
    this.date = document.getElementById("today-date");
    const play = document.getElementById("play-brief");
    const said = document.getElementById("brief-status");
    play.addEventListener("click", async () => {
      play.disabled = true;
      said.textContent = "Nimbo is writing your brief…";
      try {
        await quillet.invoke("play_briefing");
        said.textContent = "";
      } catch (e) {
        said.textContent = e && e.message ? e.message : String(e);
      } finally {
        play.disabled = false;
      }
    });
    this.ready = new ReadyList({
      list: document.getElementById("ready"),
      empty: document.getElementById("no-ready"),
      notice: document.getElementById("ready-notice"),
      title: document.getElementById("today-title"),
      events: ["ready-changed", "action-changed"],
    });
    // A meeting's row opens the meetings view; only its Join joins the call.
    walkable(this.events, {
      open: () => quillet.invoke("open_main_view", { view: "meetings" }).catch(() => {}),
    });
  }

  hide() {
    this.ready.hide();
  }

  async load() {
    this.date.textContent = dateFormat.format(new Date());
    this.ready.show(false);
    let feed;
    try {
      feed = await quillet.invoke("home_feed");
    } catch (_) {
      feed = null;
    }
    const suggestions = feed && Array.isArray(feed.suggestions) ? feed.suggestions : [];
    const calendar = feed && Array.isArray(feed.calendar_today) ? feed.calendar_today : [];
    this.drawChips(suggestions);
    this.drawCalendar(calendar);
  }

  drawChips(suggestions) {
    this.chips.replaceChildren();
    for (const s of suggestions.slice(0, 4)) {
      if (!s || typeof s.ask !== "string" || !s.ask) continue;
      const li = el("li");
      const b = el("button", "chip");
      b.type = "button";
      b.dataset.source = typeof s.source === "string" ? s.source : "memory";
      b.append(el("span", "chip-ask", s.ask), el("span", "chip-why", typeof s.why === "string" ? s.why : ""));
      b.addEventListener("click", () => this.ask(s.ask));
      li.appendChild(b);
      this.chips.appendChild(li);
    }
  }

  drawCalendar(calendar) {
    const rows = [];
    for (const e of calendar) {
      if (!e || typeof e !== "object") continue;
      const r = row(String(e.id));
      r.classList.add("event");
      const time = e.all_day ? "All day" : clockTime(Number(e.start_ms)) + "–" + clockTime(Number(e.end_ms));
      const body = el("span", "event-body");
      body.appendChild(el("span", "event-time", time));
      body.appendChild(el("span", "event-title", typeof e.title === "string" && e.title ? e.title : "Untitled"));
      const who = Array.isArray(e.with) ? e.with.filter((w) => typeof w === "string" && w) : [];
      if (who.length) body.appendChild(el("span", "event-with", "with " + who.join(", ")));
      r.appendChild(body);
      const href = typeof e.link === "string" ? safeHref(e.link) : null;
      if (href) {
        const a = outsideLink(document, href, "Join");
        a.classList.add("event-link");
        a.setAttribute("aria-label", "Join: " + (typeof e.title === "string" && e.title ? e.title : "Untitled"));
        r.appendChild(a);
      }
      rows.push(r);
    }
    fill(this.events, rows);
    this.noEvents.hidden = rows.length > 0;
  }
}
