// The tour of what Quillet can do, over the main window: one feature at a
// time, the part of the window it lives in marked, each step's line handed
// to the program so a running voice conversation says it. Back, Next and
// Done (or Escape) move through it; closing it ends the tour's lines.

// Each step: what is said and shown, and the part of the window it marks.
export const TOUR_STEPS = [
  { text: "Today: questions that fit the moment, your calendar and your chats with Nimbo.", mark: '.rail [data-view="today"]' },
  { text: "Ask anything here, by typing or by holding Super+Alt to talk: your week, a person, a decision, a document.", mark: "#question" },
  { text: "Loops: what you promised and what you are owed, found in your chats and calls, closed when it happens.", mark: '.rail [data-view="tasks"]' },
  { text: "Inbox: the mail and messages that need you now.", mark: '.rail [data-view="inbox"]' },
  { text: "Meetings: what is likely to come up before a call, and notes after it, with no bot in the call.", mark: '.rail [data-view="meetings"]' },
  { text: "People and World: who you work with and what you work on, each with where Nimbo learned it.", mark: '.rail a[href="people.html"]' },
  { text: "Settings: pause Nimbo, choose what it may read, and forget anything.", mark: '.rail [data-view="settings"]' },
];

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

let shown = null;

// Shows the tour from its first step; a tour already up starts again.
export function startTour(doc = document) {
  if (shown) shown.close();
  const box = el("section", "feature-tour");
  box.setAttribute("role", "dialog");
  box.setAttribute("aria-labelledby", "feature-tour-title");
  const title = el("h2", null, "What Quillet can do");
  title.id = "feature-tour-title";
  const count = el("p", "feature-tour-count");
  const line = el("p", "feature-tour-line");
  line.setAttribute("aria-live", "polite");
  const back = el("button", null, "Back");
  const next = el("button", "primary", "Next");
  const done = el("button", null, "Done");
  for (const b of [back, next, done]) b.type = "button";
  const actions = el("div", "feature-tour-actions");
  actions.append(back, next, done);
  box.append(title, count, line, actions);
  doc.body.append(box);

  let at = 0;
  const unmark = () => {
    for (const m of doc.querySelectorAll(".tour-here")) m.classList.remove("tour-here");
  };
  const show = (i) => {
    at = i;
    const step = TOUR_STEPS[i];
    count.textContent = "Step " + (i + 1) + " of " + TOUR_STEPS.length;
    line.textContent = step.text;
    unmark();
    doc.querySelector(step.mark)?.classList.add("tour-here");
    back.disabled = i === 0;
    next.hidden = i === TOUR_STEPS.length - 1;
    quillet.invoke("tour_say", { text: step.text }).catch(() => {});
  };
  const close = () => {
    if (shown !== tour) return;
    shown = null;
    unmark();
    box.remove();
    quillet.invoke("tour_closed").catch(() => {});
  };
  back.addEventListener("click", () => at > 0 && show(at - 1));
  next.addEventListener("click", () => {
    if (at < TOUR_STEPS.length - 1) show(at + 1);
    if (next.hidden) done.focus();
  });
  done.addEventListener("click", close);
  box.addEventListener("keydown", (e) => {
    if (e.key !== "Escape") return;
    e.preventDefault();
    close();
  });
  const tour = { close };
  shown = tour;
  // Leaving the page ends the tour: no line of it is said later.
  window.addEventListener("pagehide", close, { once: true });
  show(0);
  next.focus();
  return tour;
}
