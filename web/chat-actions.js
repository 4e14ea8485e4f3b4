// Renaming and deleting the open chat from its header. Renaming swaps the
// title for a field (Enter saves, Escape puts it back); deleting asks once
// more in words before anything goes (Escape keeps the chat).
import { el, errorText } from "./lists.js";

// `open()` answers the open chat ({ id, title }) or null; `deleted()` runs
// once a chat is gone; `say(text)` shows a problem.
export function chatActions(head, title, { open, deleted, say }) {
  const bar = el("div", "chat-actions");
  const rename = el("button", "act", "Rename");
  rename.type = "button";
  const remove = el("button", "act", "Delete");
  remove.type = "button";
  const confirm = el("div", "chat-confirm");
  confirm.setAttribute("role", "group");
  confirm.hidden = true;
  bar.append(rename, remove, confirm);
  title.after(bar);

  const form = el("form", "chat-rename");
  form.hidden = true;
  const field = el("input");
  field.type = "text";
  field.maxLength = 80;
  field.setAttribute("aria-label", "New name of this chat");
  const save = el("button", "act", "Save");
  save.type = "submit";
  form.append(field, save);
  bar.before(form);

  const back = () => {
    form.hidden = true;
    title.hidden = false;
    rename.focus();
  };
  rename.addEventListener("click", () => {
    const chat = open();
    if (!chat) return;
    field.value = chat.title || "";
    title.hidden = true;
    form.hidden = false;
    field.focus();
    field.select();
  });
  field.addEventListener("keydown", (e) => {
    if (e.key !== "Escape") return;
    e.preventDefault();
    back();
  });
  form.addEventListener("submit", async (e) => {
    e.preventDefault();
    const chat = open();
    const name = field.value.trim();
    if (!chat || !name) return back();
    try {
      await quillet.invoke("rename_chat", { chatId: chat.id, title: name });
      // The list is read again on "chats-changed"; the title shows now.
      title.textContent = name.slice(0, 80);
      say("");
    } catch (err) {
      say("The chat could not be renamed: " + errorText(err));
    }
    back();
  });

  remove.addEventListener("click", () => {
    const chat = open();
    if (!chat) return;
    const yes = el("button", "act", "Delete it");
    yes.type = "button";
    const no = el("button", "act", "Keep it");
    no.type = "button";
    confirm.replaceChildren(el("span", null, "Delete “" + (chat.title || "this chat") + "” and all its turns?"), " ", yes, " ", no);
    confirm.hidden = false;
    remove.hidden = rename.hidden = true;
    no.focus();
    const done = () => {
      confirm.hidden = true;
      remove.hidden = rename.hidden = false;
    };
    const keep = () => {
      done();
      remove.focus();
    };
    no.addEventListener("click", keep);
    // Escape keeps the chat, as "Keep it" does.
    confirm.onkeydown = (e) => {
      if (e.key !== "Escape" || confirm.hidden) return;
      e.preventDefault();
      keep();
    };
    yes.addEventListener("click", async () => {
      try {
        const gone = await quillet.invoke("delete_chat", { chatId: chat.id });
        done();
        if (gone === false) say("That chat was already gone.");
        deleted();
      } catch (err) {
        done();
        say("The chat could not be deleted: " + errorText(err));
      }
    });
  });

  // Shown only while a stored chat is open.
  return {
    update() {
      bar.hidden = !open();
      if (bar.hidden) {
        form.hidden = confirm.hidden = true;
        title.hidden = false;
        remove.hidden = rename.hidden = false;
      }
    },
  };
}
