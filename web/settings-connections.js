// The Connections section's services beyond Google: coding tools and their
// project folders, cloud coding, Supermemory, connectors with their tools'
// permissions, AI tools that read the memory over MCP, Calendly, git watch
// and texting Nimbo from a phone. Sign-ins that open the browser say so
// while they wait and say how they ended. What a service or a server sent
// (names, addresses, tool texts, codes) goes in as text.
import { el, errorText, when, isAbsent } from "./lists.js";
import { read, switchFor, action, statusLine, problem, said, plural, fieldId } from "./settings.js";
import { linkedPhone } from "./settings-line.js";

export const str = (v) => (typeof v === "string" ? v : "");

// A titled part of a section.
export function box(cls, title) {
  const b = el("div", "setting setting-info " + cls);
  b.append(el("h3", "setting-sub", title));
  return b;
}

// `name` is what a screen reader says when the label alone is not enough.
export function button(label, onClick, name) {
  const b = el("button", "act", label);
  b.type = "button";
  if (name) b.setAttribute("aria-label", name);
  b.addEventListener("click", onClick);
  return b;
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

// A labelled text field inside `form`; answers the input.
function field(form, label, { type = "text", value = "", max = 400, mode = "", complete = "" } = {}) {
  const id = fieldId();
  const lab = el("label", null, label);
  lab.htmlFor = id;
  const input = el("input");
  input.type = type;
  input.id = id;
  input.maxLength = max;
  input.value = value;
  if (type === "password") input.autocomplete = "off";
  if (complete) input.autocomplete = complete;
  if (mode) input.inputMode = mode;
  form.append(lab, input);
  return input;
}

// A part that draws itself again from `load` whenever asked; null when its
// command is absent.
async function redrawing(cls, title, load, draw) {
  const got = await load();
  if (!got) return null;
  const b = box(cls, title);
  const body = el("div", "setting-body");
  b.append(body);
  // Drawn again, `message` goes on the new drawing's status line.
  const again = async (fresh, message) => {
    const now = fresh || (await load());
    if (!now) return;
    body.replaceChildren(...[].concat(now.error ? el("p", "error", errorText(now.error)) : draw(now.value, again)).filter(Boolean));
    const line = body.querySelectorAll(".setting-status");
    if (message && line.length) said(line[line.length - 1], message);
  };
  await again(got);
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
  const fillTools = () => {
    const rows = where.value === "cloud" ? cloud.map((c) => [str(c.id), str(c.name)]) : tools.map((t) => [str(t.id), str(t.name)]);
    tool.replaceChildren(...rows.filter(([v]) => v).map(([v, t]) => Object.assign(el("option", null, t || v), { value: v })));
    const kept = where.value === "cloud" ? setup.cloud : setup.tool;
    if (kept && rows.some(([v]) => v === kept)) tool.value = kept;
  };
  fillTools();
  where.addEventListener("change", fillTools);
  const save = el("button", "act", "Save");
  save.type = "submit";
  form.append(whereLab, where, toolLab, tool, save);
  form.addEventListener("submit", async (e) => {
    e.preventDefault();
    const cloudSide = where.value === "cloud";
    const next = { done: true, where: where.value, tool: cloudSide ? setup.tool ?? null : tool.value || null, cloud: cloudSide ? tool.value || null : setup.cloud ?? null, repos: Array.isArray(setup.repos) ? setup.repos : [] };
    const kept = await busy(save, line, "Saving…", () => quillet.invoke("coding_setup_save", { setup: next }));
    if (kept) {
      Object.assign(setup, kept);
      said(line, "Saved: coding agents work " + (kept.where === "cloud" ? "in the cloud." : "on this computer."));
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
    body.replaceChildren(...parts.filter(Boolean));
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
      if (!key.value.trim()) return;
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
        button("Repositories", async (e) => {
          const list = await busy(e.currentTarget, line, "Reading…", () => quillet.invoke("coding_cloud_repos", { service: s.id }));
          if (Array.isArray(list)) said(line, list.length ? "Repositories: " + list.map(String).join(", ") : "No repositories are connected to it yet.");
        }, "Repositories of " + name),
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

function permSelect(label, value, send) {
  const wrap = el("span", "setting-perm");
  const id = fieldId();
  const lab = el("label", "visually-hidden", label);
  lab.htmlFor = id;
  const sel = el("select");
  sel.id = id;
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
    button(c.connected ? "Sign in again" : "Sign in", async (e) => {
      const l = await busy(e.currentTarget, line, "Finish signing in in your browser…", () => quillet.invoke("connector_connect", { id: c.id }));
      if (l) {
        show(l);
        const after = document.querySelector(`.connector[data-connector="${CSS.escape(name)}"] .setting-status`);
        if (after) said(after, "Connected.");
      }
    }, "Sign in to " + name),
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
    const state = c.state === "connected" ? "connected" + (Number.isFinite(c.seen_at) ? ", last asked " + when(c.seen_at) : "") : c.state === "added" ? "added to its settings. " + str(c.after) : c.installed ? "not connected" : "not installed on this computer";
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
      if (s) again({ value: s }, done);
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

const phone = () => redrawing("setting-phone", "Texting Nimbo from your phone", () => read("line_status"), phoneLines);

// ---- Google: a pass now ----

async function googleSync() {
  const got = await read("google_status");
  if (!got || got.error || !got.value || !got.value.connected) return null;
  return action("Sync Google now", "sync_google_now", (lines) => (Array.isArray(lines) && lines.length ? lines.map(String).join(" ") : "Google is synced."));
}

// Each part is null when its command is absent; failures of one part stay
// in it.
export async function moreConnections() {
  const parts = [];
  for (const build of [googleSync, connectors, supermemory, mcpClients, calendly, coding, gitWatch, phone]) {
    try {
      parts.push(await build());
    } catch (e) {
      if (!isAbsent(e)) parts.push(el("p", "error", errorText(e)));
    }
  }
  return parts.filter(Boolean);
}
