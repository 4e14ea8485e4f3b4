// Files attached to the next question in the chat: picked with the attach
// button or dropped on the chat, turned into text here (the program takes
// each file as its name and its text), shown as chips that can be removed,
// and sent with the question. Text files are read in the page; the text of
// pictures and PDFs is read by the program. A file's name and text go in as
// text, never as markup.
import { el, showNotice } from "./lists.js";

// The answer shows a file's first 150,000 characters and says the rest is
// not shown: one more than that keeps the note, and the rest never reaches
// the model. A character takes at most four bytes, so more than these
// bytes are not read.
const KEPT_CHARS = 150001;
const KEPT_BYTES = 4 * KEPT_CHARS;
// The program takes a question's call up to 1 MiB; the files of one
// question leave room in it for the question itself.
const CALL_BYTES = 1 << 20;
const FILES_BYTES = CALL_BYTES - (64 << 10);
// Pictures and PDFs go to the program whole, up to this size.
const MOST_DOCUMENT_BYTES = 16 * 1000 * 1000;

// Whether `bytes` are plainly UTF-16 without a byte order mark: nine in
// ten of their characters (of the first 4,096) are the ASCII letters,
// digits, signs and line breaks, each with its other byte zero. `low` is
// the place of a character's low byte: 0 for little-endian, 1 for big.
function plainUtf16(bytes, low) {
  const pairs = Math.min(bytes.length >> 1, 4096);
  if (pairs < 2 || bytes.length % 2) return false;
  let ascii = 0;
  for (let p = 0; p < pairs; p++) {
    const lo = bytes[2 * p + low];
    if (bytes[2 * p + 1 - low] === 0 && (lo === 9 || lo === 10 || lo === 13 || (lo >= 0x20 && lo < 0x7f))) ascii++;
  }
  return ascii * 10 >= pairs * 9;
}

// The encoding a byte order mark names, or plain UTF-16 shows; else UTF-8.
function encodingOf(bytes) {
  if (bytes[0] === 0xff && bytes[1] === 0xfe) return "utf-16le";
  if (bytes[0] === 0xfe && bytes[1] === 0xff) return "utf-16be";
  if (plainUtf16(bytes, 0)) return "utf-16le";
  if (plainUtf16(bytes, 1)) return "utf-16be";
  return "utf-8";
}

// What the program reads instead of the page: a picture or a PDF, by its
// first bytes or, for the formats without a plain mark, by its type.
function isDocument(file, bytes) {
  const starts = (...mark) => mark.every((b, i) => bytes[i] === b);
  const ascii = (at, text) => [...text].every((c, i) => bytes[at + i] === c.charCodeAt(0));
  if (starts(0x89, 0x50, 0x4e, 0x47) || starts(0xff, 0xd8, 0xff) || ascii(0, "GIF8") || ascii(0, "%PDF-")) return true;
  if (ascii(0, "RIFF") && ascii(8, "WEBP")) return true;
  if (starts(0x49, 0x49, 0x2a, 0x00) || starts(0x4d, 0x4d, 0x00, 0x2a)) return true;
  if (ascii(4, "ftyp") && /^(heic|heix|mif1|msf1|avif)$/.test(String.fromCharCode(...bytes.subarray(8, 12)))) return true;
  const type = file.type || "";
  return type === "application/pdf" || (type.startsWith("image/") && !type.startsWith("image/svg"));
}

function base64Of(bytes) {
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

const unreadable = (file) => new Error(`Nimbo could not read ${file.name}. Check that it opens, then attach it again.`);

// The text of `file`, or an error whose message is the sentence to show.
export async function fileText(file) {
  if (file.size === 0) throw new Error(`${file.name} is empty: there is nothing in it for Nimbo to read.`);
  let head;
  try {
    head = new Uint8Array(await file.slice(0, 16).arrayBuffer());
  } catch {
    throw unreadable(file);
  }
  if (isDocument(file, head)) {
    if (file.size > MOST_DOCUMENT_BYTES)
      throw new Error(`Nimbo reads pictures and PDFs up to 16 MB, and ${file.name} is larger.`);
    let whole;
    try {
      whole = new Uint8Array(await file.arrayBuffer());
    } catch {
      throw unreadable(file);
    }
    return keptText(await quillet.invoke("read_attachment", { name: file.name, bytesB64: base64Of(whole) }));
  }
  let bytes;
  try {
    bytes = new Uint8Array(await file.slice(0, KEPT_BYTES).arrayBuffer());
  } catch {
    throw unreadable(file);
  }
  let text;
  try {
    // A character cut at the end of what was read is no fault of the file.
    text = new TextDecoder(encodingOf(bytes), { fatal: true }).decode(bytes, { stream: file.size > KEPT_BYTES });
  } catch {
    text = null;
  }
  if (text === null || text.includes("\0"))
    throw new Error(`Nimbo can read text files, pictures and PDFs, and ${file.name} is none of them.`);
  return keptText(text);
}

// The first KEPT_CHARS characters of `text`.
function keptText(text) {
  if (text.length <= KEPT_CHARS) return text;
  let n = 0;
  let end = 0;
  for (const c of text) {
    if (n++ === KEPT_CHARS) break;
    end += c.length;
  }
  return text.slice(0, end);
}

// The bytes a file takes in the question's call.
const callBytes = (f) => new TextEncoder().encode(JSON.stringify({ name: f.name, text: f.text })).length + 1;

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

  // `list`: {file, folder} for each file handed over, in order.
  async function add(list) {
    const refused = [];
    for (const { file, folder } of list) {
      if (folder) {
        refused.push(`${file.name} is a folder: Nimbo reads files, so attach the files in it.`);
        continue;
      }
      try {
        showNotice(line, `Reading ${file.name}…`);
        const f = { name: file.name, text: await fileText(file) };
        f.bytes = callBytes(f);
        // What fits in one question's call stays; the file that would not fit is said.
        if (files.reduce((sum, x) => sum + x.bytes, f.bytes) > FILES_BYTES)
          refused.push(
            `${file.name} was not attached: the files of one question can hold up to 1 MB of text together, and it would go past that. Ask about it in a question of its own.`,
          );
        else files.push(f);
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
    await add(list.map((file) => ({ file, folder: false })));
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
    // A folder is told from a file by its entry, which only the drop itself can give.
    const items = [...e.dataTransfer.items].filter((i) => i.kind === "file");
    const list = items.length
      ? items.map((i) => {
          const entry = i.webkitGetAsEntry ? i.webkitGetAsEntry() : null;
          return { file: i.getAsFile(), folder: Boolean(entry && entry.isDirectory) };
        })
      : [...e.dataTransfer.files].map((file) => ({ file, folder: false }));
    add(list.filter((x) => x.file));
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
