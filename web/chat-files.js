// Files attached to the next question in the chat: picked with the attach
// button or dropped on the chat, turned into text here (the program takes
// each file as its name and its text), shown as chips that can be removed,
// and sent with the question. Only text files can be read; a file's name
// and text go in as text, never as markup.
import { el, showNotice } from "./lists.js";

// The answer shows a file's first 150,000 characters and says the rest is
// not shown; a character takes at most four bytes, so more than these
// bytes never reach the model and are not read.
const KEPT_BYTES = 4 * 150001;

// The encoding a byte order mark names; UTF-8 without one.
function encodingOf(bytes) {
  if (bytes[0] === 0xff && bytes[1] === 0xfe) return "utf-16le";
  if (bytes[0] === 0xfe && bytes[1] === 0xff) return "utf-16be";
  return "utf-8";
}

// The text of `file`, or an error whose message is the sentence to show.
export async function fileText(file) {
  let bytes;
  try {
    bytes = new Uint8Array(await file.slice(0, KEPT_BYTES).arrayBuffer());
  } catch {
    throw new Error(`Nimbo could not read ${file.name}. Check that it opens, then attach it again.`);
  }
  let text;
  try {
    // A character cut at the end of what was read is no fault of the file.
    text = new TextDecoder(encodingOf(bytes), { fatal: true }).decode(bytes, { stream: file.size > KEPT_BYTES });
  } catch {
    text = null;
  }
  if (text === null || text.includes("\0")) throw new Error(`Nimbo can only read text files, and ${file.name} is not one.`);
  return text;
}

// `pick`: the attach button; `input`: its file input; `chips`: the list
// the attached files show in; `zone`: where files can be dropped; `line`:
// where a file that cannot be read is said. `take()` gives the files
// attached now as {name, text} for a question, and its `sent()` takes
// exactly those off once the question was answered: after a failed send
// they stay attached, and a file attached meanwhile stays for the next.
export function chatFiles({ pick, input, chips, zone, line }) {
  let files = [];

  function draw(focusAt = -1) {
    chips.replaceChildren(
      ...files.map((f, i) => {
        const li = el("li", "chat-file");
        const name = el("span", "chat-file-name", f.name);
        // A long name is cut short in the row; the whole of it shows on hover.
        name.title = f.name;
        li.append(name);
        const remove = el("button", "chat-file-remove", "×");
        remove.type = "button";
        remove.setAttribute("aria-label", "Remove " + f.name);
        remove.addEventListener("click", () => {
          files = files.filter((x) => x !== f);
          draw(i);
        });
        li.append(remove);
        return li;
      }),
    );
    chips.hidden = files.length === 0;
    if (focusAt < 0) return;
    // The focus stays in the row of files, or goes back to the button.
    const buttons = chips.querySelectorAll("button");
    (buttons[Math.min(focusAt, buttons.length - 1)] || pick).focus();
  }

  async function add(list) {
    const refused = [];
    for (const file of list) {
      try {
        files.push({ name: file.name, text: await fileText(file) });
      } catch (e) {
        refused.push(e.message);
      }
    }
    draw();
    showNotice(line, refused.join(" "));
  }

  pick.addEventListener("click", () => input.click());
  input.addEventListener("change", async () => {
    const list = [...(input.files || [])];
    // The same file can be picked again after it was removed.
    input.value = "";
    await add(list);
    pick.focus();
  });
  const carriesFiles = (e) => e.dataTransfer && [...e.dataTransfer.types].includes("Files");
  zone.addEventListener("dragover", (e) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = "copy";
    zone.classList.add("dropping");
  });
  zone.addEventListener("dragleave", (e) => {
    if (!zone.contains(e.relatedTarget)) zone.classList.remove("dropping");
  });
  zone.addEventListener("drop", (e) => {
    zone.classList.remove("dropping");
    if (!carriesFiles(e)) return;
    e.preventDefault();
    add([...e.dataTransfer.files]);
  });
  draw();
  return {
    take() {
      const taken = files.slice();
      return {
        files: taken.map((f) => ({ name: f.name, text: f.text })),
        sent() {
          files = files.filter((f) => !taken.includes(f));
          draw();
          showNotice(line, "");
        },
      };
    },
  };
}
