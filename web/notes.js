// The notes page: the notes written here or by Nimbo, newest first; a new
// note, an edit in place, a note's first line made an open loop, and a
// delete that asks once more. A note's text is
// the user's or a model's: it goes in as text.
import { el, showNotice, errorText, when } from "./lists.js";
import { leaveWhenOff } from "./features.js";

leaveWhenOff("screen_notepad");

const $ = (id) => document.getElementById(id);
const list = $("notes"), notice = $("notice");
const str = (v) => (typeof v === "string" ? v : "");

function editor(n, li) {
  const form = el("form", "note-form");
  const title = el("input");
  title.type = "text";
  title.maxLength = 200;
  title.value = str(n.title);
  title.setAttribute("aria-label", "Title");
  const body = el("textarea");
  body.rows = 5;
  body.value = str(n.body);
  body.setAttribute("aria-label", "Note");
  const save = el("button", "act", "Save");
  save.type = "submit";
  const cancel = el("button", "act", "Cancel");
  cancel.type = "button";
  const line = el("p", "setting-status");
  line.setAttribute("role", "status");
  form.append(title, body, save, cancel, line);
  cancel.addEventListener("click", () => li.replaceWith(item(n)));
  form.addEventListener("keydown", (e) => {
    if (e.key === "Escape") li.replaceWith(item(n));
  });
  form.addEventListener("submit", async (e) => {
    e.preventDefault();
    try {
      const kept = await quillet.invoke("update_nimbo_note", { id: n.id, title: title.value, body: body.value });
      if (!kept) {
        line.textContent = "A note needs some text; nothing was changed.";
        return;
      }
      const fresh = item(kept);
      li.replaceWith(fresh);
      fresh.querySelector("button").focus();
    } catch (err) {
      line.textContent = errorText(err);
    }
  });
  return form;
}

function item(n) {
  const li = el("li", "note");
  li.dataset.note = n.id;
  const head = el("h3", "note-title", str(n.title) || "Untitled");
  const meta = el("p", "muted", (n.origin === "written" ? "You wrote it" : "Nimbo noted it") + " · " + when(n.created_at) + (Number.isFinite(n.edited_at) ? " · edited " + when(n.edited_at) : ""));
  const body = el("p", "note-body", str(n.body));
  const edit = el("button", "act", "Edit");
  edit.type = "button";
  edit.setAttribute("aria-label", "Edit " + (str(n.title) || "this note"));
  const del = el("button", "act", "Delete");
  del.type = "button";
  del.setAttribute("aria-label", "Delete " + (str(n.title) || "this note"));
  const loop = el("button", "act", "Add as a loop");
  loop.type = "button";
  loop.setAttribute("aria-label", "Add " + (str(n.title) || "this note") + " as a loop");
  const line = el("p", "setting-status");
  line.setAttribute("role", "status");
  li.append(head, meta, body, edit, " ", loop, " ", del, line);
  // The note's first line becomes one open loop, as it is written.
  loop.addEventListener("click", async () => {
    loop.disabled = true;
    try {
      const got = await quillet.invoke("note_to_loops", { text: str(n.body), mode: "as_written" });
      const added = Array.isArray(got && got.added) ? got.added : [];
      const open = Array.isArray(got && got.already_open) ? got.already_open : [];
      if (added.length) line.textContent = "Added to your loops: " + str(added[0].description);
      else if (open.length) line.textContent = "Already an open loop: " + str(open[0]);
      else line.textContent = "Nothing was added.";
    } catch (err) {
      line.textContent = errorText(err);
    }
    loop.disabled = false;
  });
  edit.addEventListener("click", () => {
    li.replaceChildren(editor(n, li));
    li.querySelector("input").focus();
  });
  del.addEventListener("click", async () => {
    if (del.dataset.armed !== "1") {
      del.dataset.armed = "1";
      del.textContent = "Delete it for good";
      return;
    }
    try {
      await quillet.invoke("delete_nimbo_note", { id: n.id });
      const next = li.nextElementSibling || li.previousElementSibling;
      li.remove();
      $("no-notes").hidden = list.children.length > 0;
      (next ? next.querySelector("button") : $("new-note-body")).focus();
    } catch (err) {
      showNotice(notice, "The note could not be deleted: " + errorText(err));
    }
  });
  return li;
}

async function load() {
  try {
    const notes = await quillet.invoke("list_nimbo_notes");
    const rows = Array.isArray(notes) ? notes.filter((n) => n && typeof n.id === "string") : [];
    list.replaceChildren(...rows.map(item));
    $("no-notes").hidden = rows.length > 0;
    showNotice(notice, "");
  } catch (e) {
    showNotice(notice, "The notes could not be read: " + errorText(e));
  }
}

$("new-note").addEventListener("submit", async (e) => {
  e.preventDefault();
  const status = $("new-note-status");
  // A note is kept for its body: a title alone is not stored.
  if (!$("new-note-body").value.trim()) {
    status.textContent = $("new-note-title").value.trim() ? "Write the note itself under its title: a title alone is not kept." : "Write something first.";
    $("new-note-body").focus();
    return;
  }
  try {
    const made = await quillet.invoke("write_nimbo_note", { title: $("new-note-title").value, body: $("new-note-body").value });
    // With a body, no answer means another note was stored between this
    // one and its read-back: this one is kept all the same.
    if (!made) {
      $("new-note-title").value = $("new-note-body").value = "";
      status.textContent = "Saved.";
      await load();
      return;
    }
    $("new-note-title").value = $("new-note-body").value = "";
    status.textContent = "Saved.";
    list.prepend(item(made));
    $("no-notes").hidden = true;
  } catch (err) {
    status.textContent = errorText(err);
  }
});

quillet.ready.then(load, load);
$("notes-title").focus();
