// The Connections section's services: Google with what it has read, coding
// tools and their project folders, cloud coding with its repositories,
// Supermemory, connectors with their tools' permissions, AI tools that read
// the memory over MCP, Calendly, git watch and texting Nimbo from a phone.
// Sign-ins that open the browser say so while they wait and say how they
// ended. What a service or a server sent (names, addresses, tool texts,
// codes) goes in as text.
import { el, errorText, when, isAbsent } from "./lists.js";
import { outsideLink } from "./markdown.js";
import { read, switchFor, statusLine, problem, said, hearSaid, plural, fieldId, str, box, button } from "./settings-kit.js";
import { linkedPhone } from "./settings-line.js";

// Where a Google client is made: the README's steps for Google apps start
// there.
const GOOGLE_CONSOLE = "https://console.cloud.google.com/apis/credentials";

// The user's own Google client (id and secret), for a build that has none
// of its own. `onSaved` runs once one is saved. Not a form of its own: it
// also sits inside the first run's step form, where Enter in its fields
// saves the client rather than going on.
export function googleClientForm(onSaved = () => {}) {
  const box = el("div", "setting-text google-client");
  box.setAttribute("role", "group");
  box.setAttribute("aria-label", "Your own Google client");
  const idField = el("input");
  idField.type = "text";
  idField.setAttribute("aria-label", "Google client id");
  idField.placeholder = "Client id";
  const secret = el("input");
  secret.type = "password";
  secret.setAttribute("aria-label", "Google client secret");
  secret.placeholder = "Client secret";
  const save = el("button", "act", "Save client");
  save.type = "button";
  const line = statusLine();
  box.append(idField, secret, save, line);
  const send = async () => {
    try {
      await quillet.invoke("set_google_client", { clientId: idField.value.trim(), clientSecret: secret.value.trim() });
      secret.value = "";
      said(line, "Saved.");
      await onSaved();
    } catch (err) {
      problem(line, err);
    }
  };
  save.addEventListener("click", send);
  for (const field of [idField, secret])
    field.addEventListener("keydown", (e) => {
      if (e.key !== "Enter") return;
      e.preventDefault();
      send();
    });
  return box;
}

// What a build without a Google client of its own says before the form.
export function googleClientHelp() {
  const p = el("p", "google-client-help", "Google connects through a client of your own: make one of type “Desktop app” as the README’s steps for Google apps say (");
  p.append(outsideLink(document, GOOGLE_CONSOLE, "Google Cloud console"), "), then enter its id and secret here.");
  return p;
}

// Runs `work` with the button held down and the wait worded on `line`;
// answers what `work` answered, or undefined after showing the refusal.
async function busy(b, line, waiting, work) {
  b.disabled = true;
  said(line, waiting);
  try {
    return await work();
  } catch (e) {
    problem(line, e);
    return undefined;
  } finally {
    b.disabled = false;
  }
}

// A labelled text field inside `form`; answers the input. Keys, tokens and
// secrets have no length here: a field would cut an over-long paste and
// send the rest, where the core refuses it whole.
function field(form, label, { type = "text", value = "", max = 0, mode = "", complete = "" } = {}) {
  const id = fieldId();
  const lab = el("label", null, label);
  lab.htmlFor = id;
  const input = el("input");
  input.type = type;
  input.id = id;
  if (max) input.maxLength = max;
  input.value = value;
  if (type === "password") input.autocomplete = "off";
  if (complete) input.autocomplete = complete;
  if (mode) input.inputMode = mode;
  form.append(lab, input);
  return input;
}

// What each part last told the user ({ text, error } by the part's class),
// and the body it is drawn in now. Settings is drawn afresh whenever a
// sign-in brings the window forward, often before the sign-in's answer
// arrives: the answer then lands on the new drawing, and every drawing
// starts with what was said last.
const lastSaid = new Map();
const drawnIn = new Map();

const mainLine = (body) => [...body.querySelectorAll(".setting-status")].pop();

function tell(line, { text, error }) {
  line.textContent = text;
  line.classList.toggle("error", error);
}

// A part that draws itself again from `load` whenever asked; null when its
// command is absent.
// `event` draws it again when the core says it changed, unless a field
// in it is being filled.
async function redrawing(cls, title, load, draw, event) {
  const got = await load();
  if (!got) return null;
  const b = box(cls, title);
  const body = el("div", "setting-body");
  b.append(body);
  drawnIn.set(cls, body);
  const heard = (line) => {
    const now = { text: line.textContent, error: line.classList.contains("error") };
    lastSaid.set(cls, now);
    const shown = drawnIn.get(cls);
    const current = shown && mainLine(shown);
    if (current && current !== line) tell(current, now);
  };
  // Drawn again, `message` goes on the new drawing's status line (an empty
  // one clears it); without one, what the part said last stays on it.
  const again = async (fresh, message) => {
    const now = fresh || (await load());
    if (!now) return;
    body.replaceChildren(...[].concat(now.error ? el("p", "error", errorText(now.error)) : draw(now.value, again)).filter(Boolean));
    const line = mainLine(body);
    if (!line) return;
    hearSaid(line, heard);
    if (typeof message === "string") said(line, message);
    else if (lastSaid.has(cls)) tell(line, lastSaid.get(cls));
  };
  await again(got);
  // Not while the user fills something in: a field or a form has the
  // focus, or a form holds what was typed and not yet sent. Asked again
  // once the reading is back, as the user may have begun meanwhile.
  const filling = () => {
    const a = document.activeElement;
    if (b.contains(a) && (a.matches("input, textarea, select") || a.closest("form"))) return true;
    return [...b.querySelectorAll("form input, form textarea")].some(
      (i) => i.type !== "checkbox" && i.type !== "radio" && i.value !== i.defaultValue);
  };
  if (event)
    quillet.listen(event, async () => {
      if (!b.isConnected || filling()) return;
      const fresh = await load();
      if (fresh && b.isConnected && !filling()) await again(fresh);
    });
  return b;
}

// ---- Coding tools on this computer, and their project folders ----

let whyLine = null;
let whyText = "";

// A job wanted a coding tool and none is set up: say so where they are set up.
export function codingSetupNeeded(payload) {
  whyText = payload && typeof payload.why === "string" ? payload.why : "Set up a coding tool for Nimbo's agents.";
  if (whyLine) {
    whyLine.textContent = whyText;
    whyLine.hidden = false;
  }
}

function toolLine(t) {
  const name = str(t.name) || "A coding tool";
  if (!t.found) return name + ": not on this computer." + (str(t.install) ? " " + t.install : "");
  const version = str(t.version) ? " " + t.version : "";
  if (t.signed_in === true) return name + version + ": signed in" + (str(t.plan) ? " (" + t.plan + ")" : "") + ".";
  if (t.signed_in === false) return name + version + ": not signed in." + (str(t.sign_in) ? " " + t.sign_in : "");
  return name + version + ": found.";
}

// Opens the repository choice for one cloud service (its row's button).
let chooseRepos = null;

// The repositories a cloud service may work on, as boxes to tick; fed by
// the service's own list. A saved choice the list no longer holds stays
// ticked, so saving does not drop it unseen.
function repoPicker(setup) {
  const box = el("fieldset", "setting setting-list coding-repos");
  box.append(el("legend", null, "Repositories the cloud service may work on"));
  const list = el("div", "coding-repo-list");
  box.append(list);
  let asked = 0;
  const api = {
    box,
    chosen: () => [...list.querySelectorAll("input[type=checkbox]:checked")].map((c) => c.value),
    async load(service, name) {
      const mine = ++asked;
      list.replaceChildren(el("p", "muted", "Reading the repositories of " + name + "…"));
      let got;
      try {
        got = await quillet.invoke("coding_cloud_repos", { service });
      } catch (e) {
        if (mine === asked) list.replaceChildren(el("p", "error", errorText(e)));
        return;
      }
      if (mine !== asked) return;
      const kept = setup.cloud === service && Array.isArray(setup.repos) ? setup.repos.filter((r) => typeof r === "string") : [];
      const names = (Array.isArray(got) ? got.filter((r) => typeof r === "string" && r) : []);
      for (const r of kept) if (!names.some((n) => n.toLowerCase() === r.toLowerCase())) names.push(r);
      if (!names.length) {
        list.replaceChildren(el("p", "empty", "No repositories are connected to " + name + " yet."));
        return;
      }
      list.replaceChildren(
        ...names.map((r) => {
          const id = fieldId();
          const row = el("div", "setting-check");
          const c = el("input");
          c.type = "checkbox";
          c.id = id;
          c.value = r;
          c.checked = kept.some((k) => k.toLowerCase() === r.toLowerCase());
          const lab = el("label", null, r);
          lab.htmlFor = id;
          row.append(c, lab);
          return row;
        }),
      );
    },
  };
  return api;
}

function setupForm(setup, tools, cloud, line) {
  const form = el("form", "setting setting-coding-setup");
  const where = el("select");
  where.id = fieldId();
  where.dataset.setting = "coding_setup_get";
  const whereLab = el("label", null, "Where coding agents work");
  whereLab.htmlFor = where.id;
  for (const [v, t] of [["mac", "On this computer"], ["cloud", "In the cloud"]]) {
    const o = el("option", null, t);
    o.value = v;
    where.append(o);
  }
  where.value = setup.where === "cloud" ? "cloud" : "mac";
  const tool = el("select");
  tool.id = fieldId();
  const toolLab = el("label", null, "With");
  toolLab.htmlFor = tool.id;
  const picker = repoPicker(setup);
  const nameOf = (id) => str((cloud.find((c) => c.id === id) || {}).name) || id;
  const fillRepos = () => {
    picker.box.hidden = where.value !== "cloud" || !tool.value;
    if (!picker.box.hidden) picker.load(tool.value, nameOf(tool.value));
  };
  const fillTools = () => {
    const rows = where.value === "cloud" ? cloud.map((c) => [str(c.id), str(c.name)]) : tools.map((t) => [str(t.id), str(t.name)]);
    tool.replaceChildren(...rows.filter(([v]) => v).map(([v, t]) => Object.assign(el("option", null, t || v), { value: v })));
    const kept = where.value === "cloud" ? setup.cloud : setup.tool;
    if (kept && rows.some(([v]) => v === kept)) tool.value = kept;
    fillRepos();
  };
  fillTools();
  where.addEventListener("change", fillTools);
  tool.addEventListener("change", fillRepos);
  chooseRepos = (service) => {
    where.value = "cloud";
    fillTools();
    tool.value = service;
    fillRepos();
    picker.box.scrollIntoView?.({ block: "nearest" });
    where.focus();
  };
  const save = el("button", "act", "Save");
  save.type = "submit";
  form.append(whereLab, where, toolLab, tool, picker.box, save);
  form.addEventListener("submit", async (e) => {
    e.preventDefault();
    const cloudSide = where.value === "cloud";
    const repos = cloudSide ? picker.chosen() : Array.isArray(setup.repos) ? setup.repos : [];
    const next = { done: true, where: where.value, tool: cloudSide ? setup.tool ?? null : tool.value || null, cloud: cloudSide ? tool.value || null : setup.cloud ?? null, repos };
    const kept = await busy(save, line, "Saving…", () => quillet.invoke("coding_setup_save", { setup: next }));
    if (kept) {
      Object.assign(setup, kept);
      const on = Array.isArray(kept.repos) ? kept.repos : [];
      // The reason the steps were opened for is answered now.
      if ((kept.where !== "cloud" || on.length) && whyLine) {
        whyText = "";
        whyLine.hidden = true;
      }
      // The tool kept for this computer must be there and signed in before a job can start.
      const local = tools.find((t) => t && t.id === kept.tool);
      const named = local ? str(local.name) || str(local.id) : "";
      if (kept.where !== "cloud" && local && local.found !== true) said(line, "Saved, but " + named + " isn't installed on this computer yet: install it, then coding jobs can start.");
      else if (kept.where !== "cloud" && local && local.signed_in === false) said(line, "Saved, but " + named + " isn't signed in yet: sign in to it, then coding jobs can start.");
      else if (kept.where !== "cloud") said(line, "Saved: coding agents work on this computer.");
      else if (!on.length) said(line, "Saved: coding agents work in the cloud, but no repository is chosen, so a cloud job has none to work on yet.");
      else said(line, "Saved: coding agents work in the cloud on " + on.join(", ") + ".");
    }
  });
  return form;
}

function folderList(folders, redraw, line) {
  if (!folders.length) return el("p", "empty", "No project folders yet. Agents work only in the folders you add here.");
  const ul = el("ul", "setting-items coding-folders");
  for (const f of folders) {
    const li = el("li");
    li.append(el("span", "folder-name", str(f.name) || str(f.path)), " ", el("span", "muted", str(f.path)), " ");
    li.append(
      button("Remove", async (e) => {
        const now = await busy(e.currentTarget, line, "Removing…", () => quillet.invoke("coding_remove_folder", { path: str(f.path) }));
        if (now) redraw({ value: now }).then(() => said(line, "Removed " + (str(f.name) || str(f.path)) + "."));
      }, "Remove " + (str(f.name) || str(f.path))),
    );
    ul.append(li);
  }
  return ul;
}

async function coding() {
  const got = await read("coding_status");
  if (!got) return null;
  const setup = await read("coding_setup_get");
  const b = box("setting-coding", "Coding agents");
  b.id = "settings-coding";
  whyLine = el("p", "setting-why");
  whyLine.setAttribute("role", "alert");
  whyLine.textContent = whyText;
  whyLine.hidden = !whyText;
  const line = statusLine();
  const body = el("div", "setting-body");
  const draw = async (now) => {
    if (now.error) {
      body.replaceChildren(el("p", "error", errorText(now.error)));
      return;
    }
    const v = now.value || {};
    const tools = Array.isArray(v.tools) ? v.tools.filter((t) => t && typeof t === "object") : [];
    const folders = Array.isArray(v.folders) ? v.folders.filter((f) => f && typeof f.path === "string") : [];
    const cloud = Array.isArray(v.cloud) ? v.cloud.filter((c) => c && typeof c.id === "string") : [];
    const parts = [];
    if (setup && !setup.error && setup.value) parts.push(setupForm(setup.value, tools, cloud, line));
    const tl = el("ul", "setting-items coding-tools");
    for (const t of tools) tl.append(el("li", null, toolLine(t)));
    parts.push(tools.length ? tl : el("p", "empty", "No coding tool is known to this build."));
    parts.push(el("h4", "setting-sub", "Project folders"), folderList(folders, draw, line));
    parts.push(
      button("Add a project folder…", async (e) => {
        const after = await busy(e.currentTarget, line, "Choose the folder in the window that opened…", () => quillet.invoke("coding_add_folder"));
        if (after) draw({ value: after }).then(() => said(line, "Folders saved."));
      }),
    );
    parts.push(cloudServices(cloud, () => read("coding_status").then((n) => n && draw(n))));
    // One service's sign-in ending draws the list again: another's step
    // (a key half pasted, a code not yet entered) stays as it was.
    const open = new Map([...body.querySelectorAll("li[data-service] > .cloud-step")].map((w) => [w.parentElement.dataset.service, w]));
    body.replaceChildren(...parts.filter(Boolean));
    for (const li of body.querySelectorAll("li[data-service]")) {
      const w = open.get(li.dataset.service);
      const s = cloud.find((c) => c.id === li.dataset.service);
      if (w && s && !s.connected) li.insertBefore(w, li.lastElementChild);
    }
  };
  await draw(got);
  b.append(whyLine, body, line);
  return b;
}

// ---- Cloud coding services ----

// A service's own page, as a link the browser opens.
function pageLink(url) {
  const a = el("a", "cloud-link", url);
  a.href = url;
  a.addEventListener("click", async (e) => {
    e.preventDefault();
    try {
      await quillet.invoke("coding_open_url", { url });
    } catch (err) {
      problem(a.closest(".cloud-step").querySelector(".setting-status"), err);
    }
  });
  return a;
}

// One step of a cloud sign-in, drawn under its service: a code to enter,
// a key to paste, an environment id, a command to run, or how it ended.
// `shown` is the code step a "waiting" answer still stands for: the code
// and its address stay on the page until the sign-in ends.
function stepView(service, step, after, shown = null) {
  const wrap = el("div", "cloud-step");
  wrap.setAttribute("role", "status");
  const line = statusLine();
  const text = str(step && step.text);
  const state = str(step && step.state);
  const code = state === "code" ? step : state === "waiting" ? shown : null;
  const again = (label, cmd) =>
    button(label, async (e) => {
      const next = await busy(e.currentTarget, line, "Checking…", () => quillet.invoke(cmd, { service }));
      if (next) wrap.replaceWith(stepView(service, next, after, code));
    });
  if (state === "code" || state === "waiting") {
    if (code && str(code.user_code)) wrap.append(el("p", null, "Enter this code: "), el("p", "cloud-code", code.user_code));
    if (code && str(code.verification_uri)) {
      const at = el("p", "muted", "at ");
      at.append(pageLink(code.verification_uri));
      wrap.append(at);
    }
    const said = text || str(code && code.text);
    if (said) wrap.append(el("p", null, said));
    if (state === "waiting") wrap.append(el("p", "muted", "Waiting for the sign-in to finish."));
    wrap.append(again("Check again", "coding_cloud_connect_poll"));
    // Keeps asking by itself while the code is shown.
    setTimeout(async () => {
      if (!wrap.isConnected) return;
      try {
        const next = await quillet.invoke("coding_cloud_connect_poll", { service });
        if (wrap.isConnected) wrap.replaceWith(stepView(service, next, after, code));
      } catch (e) {
        problem(line, e);
      }
    }, 5000);
  } else if (state === "paste") {
    const form = el("form", "setting setting-key");
    const key = field(form, "Key", { type: "password" });
    const save = el("button", "act", "Save key");
    save.type = "submit";
    form.append(save);
    form.addEventListener("submit", async (e) => {
      e.preventDefault();
      if (!key.value.trim()) {
        problem(line, "Paste the key first.");
        key.focus();
        return;
      }
      const next = await busy(save, line, "Checking the key…", () => quillet.invoke("coding_cloud_save_key", { service, key: key.value.trim() }));
      key.value = "";
      if (next) wrap.replaceWith(stepView(service, next, after));
    });
    if (text) wrap.append(el("p", null, text));
    wrap.append(form);
  } else if (state === "env") {
    const form = el("form", "setting");
    const env = field(form, "Codex environment id", { max: 100 });
    const save = el("button", "act", "Save");
    save.type = "submit";
    form.append(save);
    form.addEventListener("submit", async (e) => {
      e.preventDefault();
      const done = await busy(save, line, "Saving…", () => quillet.invoke("coding_cloud_set_env", { envId: env.value }));
      if (done) {
        said(line, "Saved.");
        after();
      }
    });
    if (text) wrap.append(el("p", null, text));
    wrap.append(form);
  } else if (state === "terminal" || state === "install") {
    if (text) wrap.append(el("p", null, text));
    if (str(step.verification_uri)) {
      const at = el("p", null);
      at.append(pageLink(step.verification_uri));
      wrap.append(at);
    }
    if (str(step.command)) wrap.append(el("pre", "cloud-command", step.command));
    wrap.append(again("Check again", "coding_cloud_connect_start"));
  } else {
    const ended = { connected: "Connected.", denied: "The sign-in was refused. Nothing was connected.", expired: "The sign-in ran out of time. Start it again." };
    wrap.append(el("p", state === "connected" ? null : "error", text || ended[state] || "The sign-in ended."));
    if (state === "connected") after();
  }
  wrap.append(line);
  return wrap;
}

function cloudServices(cloud, refresh) {
  if (!cloud.length) return null;
  const wrap = el("div", "setting-cloud");
  wrap.append(el("h4", "setting-sub", "Coding in the cloud"));
  const ul = el("ul", "setting-items cloud-services");
  for (const s of cloud) {
    const li = el("li");
    li.dataset.service = s.id;
    const line = statusLine();
    const name = str(s.name) || "A cloud service";
    li.append(el("p", "cloud-name", name + (s.connected ? ": connected" + (str(s.account) ? " as " + s.account : "") + "." : ": not connected.")));
    if (str(s.needs)) li.append(el("p", "muted", "You need: " + s.needs));
    if (str(s.setup)) li.append(el("p", null, s.setup));
    if (s.connected) {
      li.append(
        // The choice itself is made in the setup above, where it is saved.
        button("Choose repositories", () => {
          if (chooseRepos) chooseRepos(s.id);
        }, "Choose repositories for " + name),
        " ",
        button("Disconnect", async (e) => {
          const done = await busy(e.currentTarget, line, "Disconnecting…", () => quillet.invoke("coding_cloud_disconnect", { service: s.id }));
          if (done !== undefined) refresh();
        }, "Disconnect " + name),
      );
    } else {
      li.append(
        button("Connect", async (e) => {
          const step = await busy(e.currentTarget, line, "Starting…", () => quillet.invoke("coding_cloud_connect_start", { service: s.id }));
          if (step) {
            said(line, "");
            li.querySelector(".cloud-step")?.remove();
            li.insertBefore(stepView(s.id, step, refresh), line);
          }
        }, "Connect " + name),
      );
    }
    li.append(line);
    ul.append(li);
  }
  wrap.append(ul);
  return wrap;
}

// ---- Supermemory ----

function supermemoryLines(v, again) {
  const line = statusLine();
  if (!v.connected) {
    const connect = button("Connect Supermemory", async (e) => {
      const who = await busy(e.currentTarget, line, "Finish signing in in your browser…", () => quillet.invoke("connect_supermemory"));
      if (who !== undefined) again(undefined, "Connected" + (str(who) ? " as " + who : "") + ".");
    });
    const parts = [el("p", null, "Not connected. Connect to let Nimbo search your Supermemory too.")];
    if (str(v.trouble)) parts.push(el("p", "error", v.trouble));
    return [...parts, connect, line];
  }
  const parts = [el("p", "connected-as", "Connected as " + (str(v.email) || "your account") + (v.permission === "read" ? " (read only)." : "."))];
  const synced = Number.isFinite(v.last_sync) ? "last synced " + when(v.last_sync) : "not synced yet";
  parts.push(el("p", "muted", plural(Number.isInteger(v.documents) ? v.documents : 0, "document", "documents") + " read, " + synced + (v.syncing ? "; syncing now." : ".")));
  if (str(v.trouble)) parts.push(el("p", "error", v.trouble));
  const copy = switchFor("Keep a copy of the memory in Supermemory", v.copy_on === true, async (on) => {
    await quillet.invoke("set_supermemory_copy", { on });
    return on;
  }, "supermemory_copy");
  parts.push(copy.wrap);
  if (v.copy_on && Number.isInteger(v.copy_items)) parts.push(el("p", "muted", plural(v.copy_items, "item", "items") + " copied" + (Number.isFinite(v.copy_last) ? ", last " + when(v.copy_last) : "") + "."));
  parts.push(
    button("Sync now", async (e) => {
      const n = await busy(e.currentTarget, line, "Syncing…", () => quillet.invoke("sync_supermemory_now"));
      if (n !== undefined) again(undefined, Number.isInteger(n) ? plural(n, "document", "documents") + " read." : "Synced.");
    }),
    " ",
    button("Disconnect", async (e) => {
      const done = await busy(e.currentTarget, line, "Disconnecting…", () => quillet.invoke("disconnect_supermemory"));
      if (done !== undefined) again(undefined, "Disconnected.");
    }, "Disconnect Supermemory"),
    line,
  );
  return parts;
}

const supermemory = async () => {
  const b = await redrawing("setting-supermemory", "Supermemory", () => read("supermemory_status"), supermemoryLines);
  // Its sign-in brings Settings back here.
  if (b) b.id = "settings-supermemory";
  return b;
};

// ---- Connectors ----

const PERMS = [["ask", "Ask first"], ["allow", "Always allow"], ["never", "Never"]];

// A tool without a choice of its own: read-only tools run, others ask.
const permOf = (c, t) => {
  const p = c.perms && typeof c.perms === "object" ? c.perms[t.name] : undefined;
  return PERMS.some(([v]) => v === p) ? p : t.read_only ? "allow" : "ask";
};

// `mixed` names the choice shown while the tools it covers differ.
function permSelect(label, value, send, mixed = "") {
  const wrap = el("span", "setting-perm");
  const id = fieldId();
  const lab = el("label", "visually-hidden", label);
  lab.htmlFor = id;
  const sel = el("select");
  sel.id = id;
  if (mixed && !value) sel.append(Object.assign(el("option", null, mixed), { value: "", disabled: true }));
  for (const [v, t] of PERMS) sel.append(Object.assign(el("option", null, t), { value: v }));
  sel.value = value;
  let last = value;
  sel.addEventListener("change", async () => {
    if (await send(sel.value)) last = sel.value;
    else sel.value = last;
  });
  wrap.append(lab, sel);
  return wrap;
}

function connectorItem(c, show) {
  const li = el("li", "connector");
  li.dataset.connector = str(c.name);
  const line = statusLine();
  const name = str(c.name) || "This connector";
  const head = el("p", "connector-head");
  head.append(el("span", "connector-name", name), " · ", el("span", "muted", str(c.url)), " · ", el("span", "connector-state", c.connected ? "Connected" : "Not signed in"));
  li.append(head);
  const tools = Array.isArray(c.tools) ? c.tools.filter((t) => t && typeof t.name === "string") : [];
  // The list is not drawn again: the focus stays on the choice just made.
  const perm = (tool, value) =>
    quillet.invoke("connector_set_perm", { id: c.id, tool, group: "", value }).then(
      () => (said(line, "Saved."), true),
      (e) => (problem(line, e), false),
    );
  if (tools.length) {
    // A whole group at once: every tool that only reads, or every tool that
    // changes things. The list comes back with each tool's new choice.
    const groups = el("div", "connector-groups");
    for (const [group, label, ofGroup] of [["read", "Tools that only read", (t) => t.read_only === true], ["write", "Tools that change things", (t) => t.read_only !== true]]) {
      const members = tools.filter(ofGroup);
      if (!members.length) continue;
      const values = [...new Set(members.map((t) => permOf(c, t)))];
      const sel = permSelect(label + " of " + name, values.length === 1 ? values[0] : "", async (value) => {
        try {
          const l = await quillet.invoke("connector_set_perm", { id: c.id, tool: "", group, value });
          show(l);
          const again = document.querySelector(`.connector[data-connector="${CSS.escape(str(c.name))}"]`);
          if (again) {
            said(again.querySelector(".setting-status"), "Saved. " + label + ": " + (PERMS.find(([v]) => v === value) || [, value])[1] + ".");
            again.querySelector(`[data-group="${group}"] select`)?.focus();
          }
          return true;
        } catch (e) {
          problem(line, e);
          return false;
        }
      }, "Each as set below");
      sel.dataset.group = group;
      sel.prepend(el("span", "connector-group-name", label + ": "));
      groups.append(sel);
    }
    li.append(groups);
    const table = el("table", "setting-table connector-tools");
    const cap = el("caption", "visually-hidden", "Tools of " + name);
    const hr = el("tr");
    for (const h of ["Tool", "What it does", "May Nimbo use it"]) hr.append(el("th", null, h));
    table.append(cap, hr);
    for (const t of tools) {
      const tr = el("tr");
      tr.dataset.tool = t.name;
      const title = str(t.title) || t.name;
      const cell = el("td");
      cell.append(permSelect("May Nimbo use " + title, permOf(c, t), (v) => perm(t.name, v)));
      tr.append(el("td", null, title), el("td", null, str(t.about)), cell);
      table.append(tr);
    }
    li.append(table);
  } else li.append(el("p", "empty", c.connected ? "It offers no tools." : "Its tools show once it is signed in."));
  li.append(
    // "Connect", as the sign-in's own sentences name it ("Press Connect to try again.").
    button(c.connected ? "Connect again" : "Connect", async (e) => {
      const l = await busy(e.currentTarget, line, "Finish signing in in your browser…", () => quillet.invoke("connector_connect", { id: c.id }));
      if (l) {
        show(l);
        const after = document.querySelector(`.connector[data-connector="${CSS.escape(name)}"] .setting-status`);
        if (after) said(after, "Connected.");
      }
    }, "Connect " + name + (c.connected ? " again" : "")),
    " ",
    button("Remove", async (e) => {
      const l = await busy(e.currentTarget, line, "Removing…", () => quillet.invoke("connector_remove", { id: c.id }));
      if (l) show(l);
    }, "Remove " + name),
    line,
  );
  return li;
}

function addConnectorForm(show) {
  const form = el("form", "setting setting-add-connector");
  form.setAttribute("aria-label", "Add a connector");
  const name = field(form, "Name", { max: 60 });
  const url = field(form, "Address (the remote MCP server URL)", { type: "url", max: 2000 });
  const more = el("details", "connector-client");
  more.append(el("summary", null, "It gave you a client id"));
  const inner = el("div", "setting");
  const clientId = field(inner, "Client id");
  const secret = field(inner, "Client secret", { type: "password" });
  more.append(inner);
  const add = el("button", "act", "Add");
  add.type = "submit";
  const line = statusLine();
  form.append(more, add, line);
  form.noValidate = true;
  form.addEventListener("submit", async (e) => {
    e.preventDefault();
    const args = { name: name.value, url: url.value };
    if (clientId.value.trim()) args.clientId = clientId.value.trim();
    if (secret.value.trim()) args.clientSecret = secret.value.trim();
    const l = await busy(add, line, "Asking the server for its tools…", () => quillet.invoke("connector_add", args));
    secret.value = "";
    if (l) {
      name.value = url.value = clientId.value = "";
      show(l);
      said(line, "Added.");
    }
  });
  return form;
}

async function connectors() {
  const got = await read("connectors_list");
  if (!got) return null;
  const b = box("setting-connectors", "Connectors");
  const list = el("div", "connector-list");
  const show = (l) => {
    const rows = Array.isArray(l) ? l.filter((c) => c && typeof c.id === "string") : [];
    if (!rows.length) {
      list.replaceChildren(el("p", "empty", "No connectors yet. Add a service's remote MCP server to let Nimbo use its tools."));
      return;
    }
    const ul = el("ul", "setting-items connectors");
    for (const c of rows) ul.append(connectorItem(c, show));
    list.replaceChildren(ul);
  };
  if (got.error) list.replaceChildren(el("p", "error", errorText(got.error)));
  else show(got.value);
  quillet.listen("connectors-changed", async () => {
    if (!list.isConnected || list.contains(document.activeElement)) return;
    const now = await read("connectors_list");
    if (now && !now.error) show(now.value);
  });
  b.append(list, addConnectorForm(show));
  return b;
}

// ---- AI tools over MCP ----

function mcpLines(v, again) {
  const line = statusLine();
  const clients = Array.isArray(v.clients) ? v.clients.filter((c) => c && typeof c.id === "string") : [];
  const ul = el("ul", "setting-items mcp-clients");
  for (const c of clients) {
    const li = el("li");
    li.dataset.client = c.id;
    const name = str(c.name) || "This tool";
    const state = c.state === "connected" ? "connected" + (Number.isFinite(c.seen_at) ? ", last asked " + when(c.seen_at) : "") : c.state === "added" ? "added to its settings. " + str(c.after) : c.installed ? "not connected" : "not installed on this computer. Install " + name + ", then open this page again to connect it.";
    li.append(el("span", "mcp-name", name), ": ", el("span", "mcp-state", state), " ");
    const run = (label, cmd, waiting, done) =>
      button(label, async (e) => {
        const r = await busy(e.currentTarget, line, waiting, () => quillet.invoke(cmd, { id: c.id }));
        if (r !== undefined) again(undefined, done);
      }, label + " " + name);
    if (c.connected) {
      if (c.can_reopen) li.append(run("Reopen", "reopen_mcp_client", "Reopening…", "Reopened."), " ");
      li.append(run("Disconnect", "disconnect_mcp_client", "Disconnecting…", "Disconnected."));
    } else if (c.installed) li.append(run("Connect", "connect_mcp_client", "Adding Quillet to its settings…", str(c.after) || "Added."));
    ul.append(li);
  }
  const parts = [clients.length ? ul : el("p", "empty", "No AI tool Quillet knows how to connect."), line];
  if (str(v.snippet)) {
    parts.push(el("p", "muted", "For another tool, add this to its MCP settings:"));
    parts.push(el("pre", "mcp-snippet", v.snippet));
  }
  return parts;
}

const mcpClients = () => redrawing("setting-mcp-clients", "AI tools that read the memory", () => read("mcp_clients"), mcpLines);

// ---- Calendly ----

function calendlyLines(v, again) {
  const line = statusLine();
  if (!v.connected) {
    if (v.available === false) return [el("p", null, "Calendly can't be connected from this build right now.")];
    return [
      el("p", null, "Not connected."),
      str(v.trouble) ? el("p", "error", v.trouble) : null,
      button("Connect Calendly", async (e) => {
        const who = await busy(e.currentTarget, line, "Finish signing in in your browser…", () => quillet.invoke("connect_calendly"));
        if (who !== undefined) again(undefined, "Connected" + (str(who) ? " as " + who : "") + ".");
      }),
      line,
    ];
  }
  const parts = [el("p", "connected-as", "Connected as " + (str(v.email) || "your account") + ".")];
  parts.push(el("p", "muted", Number.isFinite(v.last_sync) ? "Last synced " + when(v.last_sync) + "." : "Not synced yet."));
  if (str(v.trouble)) parts.push(el("p", "error", v.trouble));
  const upcoming = Array.isArray(v.upcoming) ? v.upcoming.filter((u) => u && typeof u === "object") : [];
  if (upcoming.length) {
    const ul = el("ul", "setting-items");
    for (const u of upcoming) ul.append(el("li", null, (str(u.event_name) || "A booking") + " with " + (str(u.name) || "someone") + (Number.isFinite(u.start_ts) ? ", " + when(u.start_ts) : "")));
    parts.push(ul);
  }
  parts.push(
    button("Sync now", async (e) => {
      const n = await busy(e.currentTarget, line, "Syncing…", () => quillet.invoke("sync_calendly_now"));
      if (n !== undefined) again(undefined, Number.isInteger(n) ? plural(n, "booking", "bookings") + " read." : "Synced.");
    }, "Sync Calendly now"),
    " ",
    button("Disconnect", async (e) => {
      const done = await busy(e.currentTarget, line, "Disconnecting…", () => quillet.invoke("disconnect_calendly"));
      if (done !== undefined) again(undefined, "Disconnected.");
    }, "Disconnect Calendly"),
    line,
  );
  return parts;
}

const calendly = () => redrawing("setting-calendly", "Calendly", () => read("calendly_status"), calendlyLines);

// ---- Git watch ----

function gitLines(v) {
  const folders = Array.isArray(v.folders) ? v.folders.filter((f) => typeof f === "string") : [];
  const list = el("div", "git-folders");
  const drawFolders = (fs) => {
    if (!fs.length) list.replaceChildren(el("p", "empty", "No repository folder is open to watch yet."));
    else {
      const ul = el("ul", "setting-items");
      for (const f of fs) ul.append(el("li", null, f));
      list.replaceChildren(el("p", "muted", "Watching:"), ul);
    }
  };
  const sw = switchFor("Suggest loops done from my git commits", v.state === "on", async (on) => {
    const now = await quillet.invoke("set_git_watch", { on });
    if (now && Array.isArray(now.folders)) drawFolders(now.folders.filter((f) => typeof f === "string"));
    list.hidden = !on;
    return now && typeof now.state === "string" ? now.state === "on" : on;
  }, "get_git_watch");
  drawFolders(folders);
  list.hidden = v.state !== "on";
  return [sw.wrap, list];
}

const gitWatch = () => redrawing("setting-git-watch", "Git commits", () => read("get_git_watch"), gitLines);

// ---- Texting Nimbo from a phone ----

function phoneLines(v, again) {
  const line = statusLine();
  const step = (label, cmd, args, waiting, done, name) =>
    button(label, async (e) => {
      const s = await busy(e.currentTarget, line, waiting, () => quillet.invoke(cmd, args));
      // The drawing says what changed; the waiting text goes.
      if (s) again({ value: s }, done || "");
    }, name);
  if (!v.signed_in) return [el("p", null, "Sign in under Account to text Nimbo from your phone.")];
  if (v.state !== "linked") {
    const parts = [];
    if (str(v.code)) {
      parts.push(el("p", null, "Text this code" + (str(v.number) ? " to " + v.number : "") + " from your phone:"), el("p", "cloud-code phone-code", v.code));
      parts.push(step("Check again", "line_status", undefined, "Checking…", null));
    } else {
      parts.push(el("p", null, "Not linked. Link your phone to text Nimbo and have it act for you."));
      parts.push(step("Link my phone", "line_link", undefined, "Linking…", null));
    }
    return [...parts, line];
  }
  const parts = [el("p", "connected-as", "Linked" + (str(v.phone_masked) ? " to " + v.phone_masked : "") + (str(v.number) ? "; Nimbo's number is " + v.number : "") + ".")];
  parts.push(el("p", "muted", plural(Number.isInteger(v.messages) ? v.messages : 0, "message", "messages") + (Number.isFinite(v.last_sync_ms) ? "; copy sent " + when(v.last_sync_ms) : "") + "."));
  const cloud = switchFor("Keep a copy of what the phone needs in the cloud", v.cloud_on === true, async (on) => {
    const s = await quillet.invoke("line_set_cloud", { on });
    return s && typeof s.cloud_on === "boolean" ? s.cloud_on : on;
  }, "line_cloud");
  parts.push(cloud.wrap);
  const logins = Array.isArray(v.logins) ? v.logins.filter((l) => l && typeof l.site === "string") : [];
  if (logins.length) {
    parts.push(el("p", "muted", "Sites the phone's agent is signed in to:"));
    const ul = el("ul", "setting-items line-logins");
    for (const l of logins) {
      const li = el("li", null, l.site + " ");
      li.append(step("Sign out", "line_sign_out", { site: l.site }, "Signing out…", "Signed out of " + l.site + ".", "Sign out of " + l.site));
      ul.append(li);
    }
    parts.push(ul);
  }
  parts.push(step("Sync now", "line_sync_now", undefined, "Syncing…", "Synced.", "Sync the phone's copy now"), " ", step("Unlink", "line_unlink", undefined, "Unlinking…", "Unlinked.", "Unlink my phone"));
  parts.push(...linkedPhone(v, again, { step, line, field }), line);
  return parts;
}

// Linked from the phone, the relay says so: the part is drawn again then.
const phone = () => redrawing("setting-phone", "Texting Nimbo from your phone", () => read("line_status"), phoneLines, "line-status-changed");

// ---- Google ----

const GOOGLE_APPS = [
  ["gmail", "Gmail", "email", "emails"],
  ["calendar", "Google Calendar", "event", "events"],
  ["contacts", "Contacts", "contact", "contacts"],
  ["drive", "Drive", "document", "documents"],
];

const count = (v, key) => (v.counts && Number.isInteger(v.counts[key]) ? v.counts[key] : 0);

function googleApp(v, [key, name, one, many]) {
  const a = v.apps && typeof v.apps === "object" && v.apps[key] && typeof v.apps[key] === "object" ? v.apps[key] : {};
  if (a.granted !== true) return el("li", "muted", name + ": not allowed when you signed in to Google.");
  const here = name + ": " + plural(count(v, key), one, many) + " here";
  // With the access gone every read fails for that one reason, said above.
  if (str(a.error) && str(v.trouble)) return el("li", "error", here + "; not read since Google access ended.");
  if (str(a.error)) return el("li", "error", here + "; the last read stopped: " + a.error);
  return el("li", null, here + (Number.isFinite(a.at) ? ", read " + when(a.at) : "") + ".");
}

const joined = (list) => (list.length > 1 ? list.slice(0, -1).join(", ") + " and " + list[list.length - 1] : list[0] || "");

// What a pass did, worded from the status it left: what was read and what
// could not be. Its own lines are the log's.
function googleSynced(lines, v) {
  const list = Array.isArray(lines) ? lines.filter((l) => typeof l === "string") : [];
  if (list.length === 1 && !GOOGLE_APPS.some(([key]) => list[0].startsWith(key + ":"))) return list[0];
  const granted = GOOGLE_APPS.filter(([key]) => v.apps && v.apps[key] && v.apps[key].granted === true);
  const read = granted.filter(([key]) => !str(v.apps[key].error));
  const stopped = granted.filter(([key]) => str(v.apps[key].error)).map(([, name]) => name);
  const have = read.map(([key, , one, many]) => plural(count(v, key), one, many));
  if (!stopped.length) return have.length ? "Synced: " + joined(have) + " here now." : "Synced.";
  // The access that ended is said once, above the apps.
  if (!read.length && str(v.trouble)) return "Nothing was read: Google access ended.";
  const why = str(v.trouble) ? " since Google access ended." : "; the reason is beside " + (stopped.length > 1 ? "each." : "it.");
  const readPart = read.length ? "Read " + joined(read.map(([, name]) => name)) + ": " + joined(have) + " here now. " : "Nothing was read: ";
  return readPart + joined(stopped) + " couldn't be read" + why;
}

function googleLines(v, again) {
  const line = statusLine();
  const parts = [];
  const connectButton = (label) =>
    button(label, async (e) => {
      const who = await busy(e.currentTarget, line, "Finish signing in in your browser…", () => quillet.invoke("connect_google"));
      if (who !== undefined) again(undefined, "Connected" + (str(who) ? " as " + who : "") + ". Nimbo is reading your Google apps now.");
    });
  if (str(v.trouble)) parts.push(el("p", "error google-trouble", v.trouble));
  if (!v.connected) {
    parts.push(el("p", null, "Not connected."));
    const connect = connectButton("Connect Google");
    // Without a client there is nothing to connect with until one is saved.
    if (v.available === false) {
      connect.hidden = true;
      parts.push(googleClientHelp());
    }
    parts.push(googleClientForm(() => again(undefined, "Saved. Connect Google to sign in with it.")), connect, line);
    return parts;
  }
  // Access removed or expired: the sign-in is kept, but Google no longer
  // answers for it until the user connects again.
  if (str(v.trouble)) parts.push(el("p", "connected-as", "Last connected as " + (str(v.email) || "your account") + "."), connectButton("Connect again"));
  else parts.push(el("p", "connected-as", "Connected as " + (str(v.email) || "your account") + "."));
  const ul = el("ul", "setting-items google-apps");
  for (const app of GOOGLE_APPS) ul.append(googleApp(v, app));
  parts.push(ul);
  parts.push(el("p", "muted", (Number.isFinite(v.last_sync) ? "Last synced " + when(v.last_sync) : "Not synced yet") + (v.syncing ? "; syncing now." : ".")));
  const confirm = el("div", "google-forget-confirm");
  confirm.setAttribute("role", "group");
  confirm.setAttribute("aria-label", "Forget my Google data");
  confirm.hidden = true;
  const forget = button("Disconnect and forget my Google data", () => {
    confirm.hidden = false;
    no.focus();
  });
  const yes = button("Disconnect and forget", async (e) => {
    const done = await busy(e.currentTarget, line, "Disconnecting and forgetting…", () => quillet.invoke("disconnect_google", { forget: true }));
    if (done !== undefined) again(undefined, "Disconnected. The mail, events, contacts and documents read from Google are gone from this computer.");
  });
  const keep = () => {
    confirm.hidden = true;
    forget.focus();
  };
  // The safe choice takes the focus, and Escape is the same as it.
  const no = button("Keep it", keep, "Keep my Google data");
  confirm.addEventListener("keydown", (e) => {
    if (e.key !== "Escape") return;
    e.preventDefault();
    e.stopPropagation();
    keep();
  });
  confirm.append(el("p", null, "Disconnect Google and delete every email, event, contact and document read from it from this computer?"), yes, " ", no);
  parts.push(
    button("Sync Google now", async (e) => {
      const lines = await busy(e.currentTarget, line, "Syncing…", () => quillet.invoke("sync_google_now"));
      if (lines === undefined) return;
      const now = await read("google_status");
      const fresh = now && !now.error ? now.value : v;
      again(now, googleSynced(lines, fresh || {}));
    }),
    " ",
    button("Disconnect", async (e) => {
      const done = await busy(e.currentTarget, line, "Disconnecting…", () => quillet.invoke("disconnect_google", { forget: false }));
      if (done !== undefined) again(undefined, "Disconnected. What was read from Google stays on this computer.");
    }, "Disconnect Google"),
    " ",
    forget,
    confirm,
    line,
  );
  return parts;
}

async function google() {
  const b = await redrawing("setting-google", "Google", () => read("google_status"), googleLines, "google-synced");
  if (b) b.id = "settings-google";
  return b;
}

// Each part is null when its command is absent; failures of one part stay
// in it.
export async function moreConnections() {
  const parts = [];
  for (const build of [google, connectors, supermemory, mcpClients, calendly, coding, gitWatch, phone]) {
    try {
      parts.push(await build());
    } catch (e) {
      if (!isAbsent(e)) parts.push(el("p", "error", errorText(e)));
    }
  }
  return parts.filter(Boolean);
}
