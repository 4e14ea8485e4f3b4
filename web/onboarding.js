// The first run: while the first run is not complete the main window shows
// these steps over everything else, one at a time, and records the step
// the user is on so that a restart (or the way back from the meeting tour)
// resumes there. Welcome, permissions, what Nimbo reads, about you, where
// the user heard of Quillet, Google, launch at login, the meeting tour and
// done. A step whose commands this build lacks is passed over. Keyboard
// first: each step's heading takes the focus, Enter on Continue goes on.
import { el, showNotice, errorText, isAbsent } from "./lists.js";
import { reading } from "./settings.js";
import { toggle } from "./settings-kit.js";
import { googleClientForm, googleClientHelp } from "./settings-connections.js";

export const STEPS = ["welcome", "permissions", "reading", "about", "source", "google", "login", "tour", "done"];

const PERMISSIONS = [
  // Allowed already, its button stays: the bus may have been on before the
  // desktop told its toolkits, and only a press tells them (nothing is
  // written while the step is only shown).
  ["Accessibility", "check_accessibility", "request_accessibility", "lets Nimbo read the text of the window in front",
   { again: "Set up apps for reading", done: "Allowed, and apps set up for reading", what: accessibilityWhat }],
  ["Microphone", "check_microphone", "request_microphone", "for meeting notes and talking to Nimbo",
   // Nothing to allow here: the sound server either has a microphone or not.
   { unknown: "No microphone found", after: "No microphone found: plug one in or choose one in the sound settings, then ask again." }],
  ["Speech recognition", "check_speech_recognition", "request_speech_recognition", "turns what is said into text on this computer"],
  ["Screen pictures", "check_screen_recording", "allow_screen_recording", "for windows whose text cannot be read"],
];

// What allowing Accessibility changes, and when each kind of app is read
// afterwards: GTK 3, GTK 4 and Qt 5 apps follow the desktop's switch while
// they run; a GTK 2 app takes the bridge only from what started it.
function accessibilityWhat() {
  const box = el("div", "onb-what");
  box.append(el("p", "muted", "Pressing it turns on the desktop's accessibility switch and its toolkit setting, and gives QT_ACCESSIBILITY=1 and GTK_MODULES with atk-bridge to the session and, under openbox, to ~/.config/openbox/environment. Then:"));
  const ul = el("ul", "muted");
  for (const line of [
    "GTK 3, GTK 4 and Qt 5 apps are read at once, those running now too.",
    "GTK 2 apps (Pidgin, HexChat) started from the window manager's menu, a terminal or at log-in are read once started after your next log-in under openbox; on another desktop, once its session starts them with GTK_MODULES holding atk-bridge.",
    "GTK 2 apps the session starts on its own (through its bus) are read once started after it.",
    "A GTK 2 app running now is read once you quit it and start it again as above.",
  ]) ul.append(el("li", null, line));
  box.append(ul);
  return box;
}

// A check answers true or false, or the platform's status text
// ("authorized", "denied", "restricted", "not_determined", "unknown");
// true, false or null (not known) here.
function allowed(answer) {
  if (typeof answer === "boolean") return answer;
  if (answer === "authorized") return true;
  if (answer === "denied" || answer === "restricted" || answer === "not_determined") return false;
  return null;
}

const HELP = [
  ["notes", "Taking notes"],
  ["planning", "Planning my day"],
  ["writing", "Writing documents and decks"],
  ["replies", "Replying to messages and mail"],
  ["recall", "Finding past work and conversations"],
  ["promises", "Keeping track of promises"],
  ["people", "Remembering people"],
  ["meetings", "Meetings"],
];

const SOURCES = [
  ["friend", "A friend or colleague"],
  ["search", "A web search"],
  ["social", "Social media"],
  ["article", "An article or a video"],
  ["other", "Somewhere else"],
];

// A labelled field of the about-you form.
function field(form, label, node) {
  const id = "onb-" + label.toLowerCase().replace(/[^a-z]+/g, "-");
  node.id = id;
  const lab = el("label", null, label);
  lab.htmlFor = id;
  form.append(lab, node);
  return node;
}

function textInput(max) {
  const i = el("input");
  i.type = "text";
  i.maxLength = max;
  return i;
}

function choiceList(legend, name, items, type) {
  const box = el("fieldset", "onb-choices");
  box.append(el("legend", null, legend));
  for (const [value, label] of items) {
    const id = "onb-" + name + "-" + value;
    const line = el("div", "setting-toggle");
    const c = el("input");
    c.type = type;
    c.name = name;
    c.value = value;
    c.id = id;
    const lab = el("label", null, label);
    lab.htmlFor = id;
    line.append(c, lab);
    box.append(line);
  }
  return box;
}

const checked = (box) => Array.from(box.querySelectorAll("input:checked")).map((c) => c.value);

export class Onboarding {
  constructor(onDone) {
    this.box = document.getElementById("onboarding");
    this.shell = document.querySelectorAll("body.shell > :not(#onboarding)");
    this.onDone = onDone;
    this.at = 0;
    this.dir = 1;
    // Escape closes the steps for now; the step reached is kept, so they
    // come back there at the next start.
    this.box.addEventListener("keydown", (e) => {
      if (this.box.hidden || e.defaultPrevented) return;
      if (e.key === "Tab") return this.keepFocus(e);
      if (e.key !== "Escape") return;
      e.preventDefault();
      this.close();
    });
  }

  // Tab stays inside the steps while they are open: past the last control
  // it comes back to the first, and Shift+Tab before the first goes to the
  // last (the rest of the window is inert, so it would leave the page).
  keepFocus(e) {
    const all = Array.from(this.box.querySelectorAll("button, input, select, textarea, a[href], [tabindex]:not([tabindex='-1'])"))
      .filter((n) => !n.disabled && n.getClientRects().length > 0);
    if (!all.length) return;
    const first = all[0];
    const last = all[all.length - 1];
    const at = document.activeElement;
    const outside = !all.includes(at);
    if (e.shiftKey && (at === first || outside)) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && (at === last || (outside && !this.box.contains(at)))) {
      e.preventDefault();
      first.focus();
    }
  }

  // Runs the first run when it is not complete; answers whether it did.
  async start() {
    let complete;
    try {
      complete = await quillet.invoke("get_first_run_complete");
    } catch (_) {
      return false;
    }
    if (complete !== false) return false;
    await quillet.invoke("set_onboarding_window", { active: true }).catch(() => {});
    let step = "";
    try {
      step = await quillet.invoke("get_onboarding_step");
    } catch (_) {}
    this.at = Math.max(0, STEPS.indexOf(typeof step === "string" ? step.trim() : ""));
    for (const n of this.shell) n.inert = true;
    this.box.hidden = false;
    await this.enter();
    return true;
  }

  async enter() {
    const name = STEPS[this.at];
    if (name !== "done") quillet.invoke("set_onboarding_step", { step: name }).catch(() => {});
    let parts;
    try {
      parts = await this[name]();
    } catch (e) {
      parts = isAbsent(e) ? null : [el("p", "error", errorText(e))];
    }
    // A step this build cannot do is passed over.
    if (parts === null) return this.go(this.dir);
    this.draw(name, parts);
  }

  go(by) {
    this.dir = by;
    this.at = Math.min(Math.max(this.at + by, 0), STEPS.length - 1);
    return this.enter();
  }

  // `next` runs before moving on; a failure it reports keeps the step.
  draw(name, { title, body, next, nextLabel = "Continue", skip }) {
    const h = el("h1", "onb-title", title);
    h.id = "onboarding-title";
    h.tabIndex = -1;
    const error = el("p", "notice");
    error.setAttribute("role", "alert");
    error.hidden = true;
    const bar = el("div", "onb-bar");
    if (this.at > 0 && name !== "done") {
      const back = el("button", null, "Back");
      back.type = "button";
      back.addEventListener("click", () => this.go(-1));
      bar.append(back);
    }
    if (skip) {
      const s = el("button", null, "Skip");
      s.type = "button";
      s.addEventListener("click", () => this.go(1));
      bar.append(s);
    }
    const go = el("button", "primary", nextLabel);
    go.type = "submit";
    bar.append(go);
    const form = el("form", "onb-step");
    form.dataset.step = name;
    form.append(h, ...[].concat(body).filter(Boolean), error, bar);
    form.addEventListener("submit", async (e) => {
      e.preventDefault();
      go.disabled = true;
      try {
        if (next) await next();
      } catch (err) {
        showNotice(error, errorText(err));
        go.disabled = false;
        return;
      }
      if (name === "done") return this.finish();
      this.go(1);
    });
    this.box.replaceChildren(form);
    h.focus();
  }

  welcome() {
    return {
      title: "Welcome to Quillet",
      body: [
        el("p", null, "Quillet keeps a private memory of your work on this computer: what you read, write and hear in calls. Nimbo, its assistant, hands the right piece back when you need it."),
        el("p", null, "A few steps set it up. You can change every choice later in Settings."),
      ],
      nextLabel: "Get started",
    };
  }

  async permissions() {
    const list = el("ul", "onb-permissions");
    let any = false;
    for (const [label, check, ask, why, says = {}] of PERMISSIONS) {
      let granted;
      try {
        granted = await quillet.invoke(check);
      } catch (e) {
        if (isAbsent(e)) continue;
        granted = null;
      }
      any = true;
      const li = el("li", "onb-permission");
      const state = el("span", "onb-state");
      const b = el("button", "act", "Allow " + label.toLowerCase());
      b.type = "button";
      // `asked`: the user asked for it, and a state still not known says why.
      const show = (answer, asked = false) => {
        const g = allowed(answer);
        state.textContent = g === true ? (asked && says.done) || "Allowed" : g === false && !says.unknown ? "Not allowed yet"
          : (asked ? says.after : says.unknown) || "Unknown";
        b.hidden = g === true && (!says.again || asked);
        if (g === true && says.again) b.textContent = says.again;
      };
      show(granted);
      b.addEventListener("click", async () => {
        try {
          const g = await quillet.invoke(ask);
          show(g === true ? g : await quillet.invoke(check).catch(() => null), true);
          // A granted button hides under the keyboard's focus: hand it on to
          // the next permission still to allow, else to the step's own button.
          if (b.hidden) {
            const form = b.closest("form");
            const rest = [...list.querySelectorAll("button.act")].filter((x) => !x.hidden);
            const to = rest.find((x) => b.compareDocumentPosition(x) & Node.DOCUMENT_POSITION_FOLLOWING) || rest[0] ||
              (form && form.querySelector("button.primary"));
            if (to) to.focus();
          }
        } catch (e) {
          state.textContent = errorText(e);
        }
      });
      const head = el("p");
      head.append(el("strong", null, label), " ", el("span", "muted", "– " + why));
      const line = el("div", "onb-perm-line");
      line.append(state, b);
      li.append(head, line);
      if (says.what) li.append(says.what());
      list.append(li);
    }
    if (!any) return null;
    return { title: "Permissions", body: [el("p", null, "Nimbo needs these to read and listen. Each stays on this computer."), list] };
  }

  async reading() {
    const part = await reading();
    if (!part) return null;
    return { title: "What Nimbo reads", body: [el("p", null, "Choose the apps and websites Nimbo may read. Password managers and banking are never read."), part] };
  }

  async about() {
    const body = el("div", "onb-about");
    let name = "";
    try {
      name = await quillet.invoke("get_user_name");
    } catch (_) {}
    const nameField = field(body, "Your name", textInput(40));
    nameField.value = typeof name === "string" ? name : "";
    nameField.autocomplete = "given-name";
    const work = field(body, "What you do", textInput(200));
    const days = field(body, "What your days look like", textInput(200));
    const style = field(body, "How Nimbo should answer", el("select"));
    for (const [v, t] of [["brief", "Short and direct"], ["warm", "Warm and friendly"], ["detailed", "Detailed"]]) {
      const o = el("option", null, t);
      o.value = v;
      style.append(o);
    }
    const help = choiceList("What you want help with", "help", HELP, "checkbox");
    body.append(help);
    const more = field(body, "Anything else Nimbo should know", el("textarea"));
    more.rows = 2;
    return {
      title: "About you",
      body,
      skip: true,
      next: () =>
        quillet.invoke("save_about_you", {
          about: { name: nameField.value.trim(), work: work.value.trim(), days: days.value.trim(), style: style.value, help: checked(help), more: more.value.trim() },
        }),
    };
  }

  async source() {
    const list = choiceList("Where did you hear of Quillet?", "source", SOURCES, "radio");
    const detail = textInput(200);
    detail.setAttribute("aria-label", "More about where, if you like");
    detail.placeholder = "More, if you like";
    return {
      title: "One question",
      body: [list, detail],
      skip: true,
      next: async () => {
        const [source] = checked(list);
        if (!source) return;
        await quillet.invoke("set_signup_source", { source, detail: detail.value.trim() || null });
      },
    };
  }

  async google() {
    const status = await quillet.invoke("google_status");
    const line = el("p", null, status && status.connected ? "Connected as " + (status.email || "your account") + "." : "Not connected.");
    const connect = el("button", "act", "Connect Google");
    connect.type = "button";
    connect.hidden = Boolean(status && status.connected);
    connect.addEventListener("click", async () => {
      try {
        await quillet.invoke("connect_google");
        line.textContent = "Finish in your browser, then continue here.";
      } catch (e) {
        line.textContent = errorText(e);
      }
    });
    const body = [el("p", null, "With your Google account Nimbo can read your calendar, mail, contacts and documents to prepare meetings and answer questions."), line];
    // A build without a Google client of its own connects with the user's.
    if (status && status.available === false && !status.connected) {
      connect.hidden = true;
      body.push(googleClientHelp(), googleClientForm(() => (connect.hidden = false)));
    }
    body.push(connect);
    return { title: "Google", body, skip: true };
  }

  async login() {
    const t = await toggle("Start Quillet when you log in", "get_launch_at_login", "set_launch_at_login", "enabled");
    if (!t) return null;
    return { title: "Launch at login", body: [el("p", null, "Quillet works best when it runs from the start of your day."), t] };
  }

  tour() {
    const link = el("a", "onb-tour", "Watch the meeting tour");
    link.href = "tour.html?from=onboarding";
    return {
      title: "A meeting with Nimbo",
      body: [el("p", null, "A short pretend call shows what Nimbo does in a meeting: notes on both sides, a helper card, and the promise it notices. The tour brings you back here."), link],
    };
  }

  done() {
    return { title: "You're all set", body: [el("p", null, "Nimbo starts learning as you work. Ask it anything from the Today view.")], nextLabel: "Start using Quillet" };
  }

  async finish() {
    await quillet.invoke("set_first_run_complete").catch(() => {});
    await this.close();
  }

  async close() {
    await quillet.invoke("set_onboarding_window", { active: false }).catch(() => {});
    this.box.hidden = true;
    this.box.replaceChildren();
    for (const n of this.shell) n.inert = false;
    if (this.onDone) this.onDone();
  }
}
