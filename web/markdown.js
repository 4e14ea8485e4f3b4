// A small Markdown renderer for answers written by the model. It builds DOM
// nodes and sets only text and a checked link address, never HTML: a reply
// that carries markup (a captured page, say) shows as the text it is.

const LINK_SCHEMES = new Set(["http:", "https:", "mailto:"]);

// The address as a link target, or null when it is not one the page opens.
export function safeHref(raw) {
  try {
    const url = new URL(raw);
    return LINK_SCHEMES.has(url.protocol) ? url.href : null;
  } catch (_) {
    return null;
  }
}

function el(doc, tag, className) {
  const node = doc.createElement(tag);
  if (className) node.className = className;
  return node;
}

// Outside links open in the desktop's browser: the shell hands links that
// ask for a new window to it.
export function outsideLink(doc, href, text) {
  const a = el(doc, "a");
  a.href = href;
  a.target = "_blank";
  a.rel = "noopener noreferrer";
  a.textContent = text;
  return a;
}

// Code spans, strong, emphasis, strike-through, [links](url), bare
// addresses and backslash escapes.
const INLINE = new RegExp(
  [
    "(`+)([^`]|[^`][\\s\\S]*?[^`])\\1(?!`)",
    "\\*\\*(?=\\S)([\\s\\S]*?\\S)\\*\\*",
    "__(?=\\S)([\\s\\S]*?\\S)__(?!\\w)",
    "~~(?=\\S)([\\s\\S]*?\\S)~~",
    "\\*(?=[^\\s*])([\\s\\S]*?[^\\s*])\\*(?!\\*)",
    "(?<![\\w])_(?=[^\\s_])([\\s\\S]*?[^\\s_])_(?![\\w])",
    "\\[([^\\]\\n]+)\\]\\(\\s*<?([^()\\s<>]*(?:\\([^()\\s<>]*\\)[^()\\s<>]*)*)>?\\s*\\)",
    "(https?:\\/\\/[^\\s<>()\\[\\]]*[^\\s<>()\\[\\].,;:!?'\"])",
    "\\\\([\\\\`*_{}\\[\\]()#+\\-.!~|>])",
  ].join("|"),
  "g"
);

function appendText(doc, parent, text) {
  if (text) parent.appendChild(doc.createTextNode(text));
}

function renderInline(doc, text, parent, inLink) {
  INLINE.lastIndex = 0;
  let at = 0;
  const matches = Array.from(text.matchAll(INLINE));
  for (const m of matches) {
    appendText(doc, parent, text.slice(at, m.index));
    at = m.index + m[0].length;
    if (m[1] !== undefined) {
      const code = el(doc, "code");
      code.textContent = m[2].length > 2 && m[2].startsWith(" ") && m[2].endsWith(" ") ? m[2].slice(1, -1) : m[2];
      parent.appendChild(code);
    } else if (m[3] !== undefined || m[4] !== undefined) {
      const strong = el(doc, "strong");
      renderInline(doc, m[3] ?? m[4], strong, inLink);
      parent.appendChild(strong);
    } else if (m[5] !== undefined) {
      const del = el(doc, "del");
      renderInline(doc, m[5], del, inLink);
      parent.appendChild(del);
    } else if (m[6] !== undefined || m[7] !== undefined) {
      const em = el(doc, "em");
      renderInline(doc, m[6] ?? m[7], em, inLink);
      parent.appendChild(em);
    } else if (m[8] !== undefined) {
      const href = inLink ? null : safeHref(m[9]);
      if (href) {
        const a = outsideLink(doc, href, "");
        renderInline(doc, m[8], a, true);
        parent.appendChild(a);
      } else {
        renderInline(doc, m[8], parent, inLink);
      }
    } else if (m[10] !== undefined) {
      const href = inLink ? null : safeHref(m[10]);
      if (href) parent.appendChild(outsideLink(doc, href, m[10]));
      else appendText(doc, parent, m[10]);
    } else {
      appendText(doc, parent, m[11]);
    }
  }
  appendText(doc, parent, text.slice(at));
}

const FENCE = /^\s{0,3}(```+|~~~+)\s*([\w+-]*)\s*$/;
const HEADING = /^\s{0,3}(#{1,6})\s+(.*?)\s*#*\s*$/;
const RULE = /^\s{0,3}([-*_])(\s*\1){2,}\s*$/;
const QUOTE = /^\s{0,3}>\s?(.*)$/;
const ITEM = /^(\s*)([-*+•]|\d{1,9}[.)])\s+(.*)$/;
const TABLE_RULE = /^\s*\|?\s*:?-{2,}:?\s*(\|\s*:?-{2,}:?\s*)*\|?\s*$/;

function isBlank(line) {
  return line.trim() === "";
}

function startsBlock(line, next) {
  return (
    FENCE.test(line) ||
    HEADING.test(line) ||
    RULE.test(line) ||
    QUOTE.test(line) ||
    ITEM.test(line) ||
    (line.includes("|") && next !== undefined && TABLE_RULE.test(next) && next.includes("-"))
  );
}

function tableCells(line) {
  let s = line.trim();
  if (s.startsWith("|")) s = s.slice(1);
  if (s.endsWith("|") && !s.endsWith("\\|")) s = s.slice(0, -1);
  return s.split(/(?<!\\)\|/).map((c) => c.trim().replace(/\\\|/g, "|"));
}

function renderBlocks(doc, lines, parent) {
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (isBlank(line)) {
      i++;
      continue;
    }
    let m;
    if ((m = FENCE.exec(line))) {
      const close = m[1];
      const body = [];
      i++;
      while (i < lines.length) {
        const t = lines[i].trim();
        if (t.length >= close.length && t === close[0].repeat(t.length)) break;
        body.push(lines[i]);
        i++;
      }
      i++;
      const pre = el(doc, "pre");
      const code = el(doc, "code");
      code.textContent = body.join("\n");
      pre.appendChild(code);
      parent.appendChild(pre);
      continue;
    }
    if ((m = HEADING.exec(line))) {
      // Answers sit under the page's own headings.
      const h = el(doc, "h" + Math.min(m[1].length + 2, 6));
      renderInline(doc, m[2], h, false);
      parent.appendChild(h);
      i++;
      continue;
    }
    if (RULE.test(line)) {
      parent.appendChild(el(doc, "hr"));
      i++;
      continue;
    }
    if (QUOTE.test(line)) {
      const inner = [];
      while (i < lines.length && (m = QUOTE.exec(lines[i]))) {
        inner.push(m[1]);
        i++;
      }
      const quote = el(doc, "blockquote");
      renderBlocks(doc, inner, quote);
      parent.appendChild(quote);
      continue;
    }
    if ((m = ITEM.exec(line))) {
      i = renderList(doc, lines, i, parent);
      continue;
    }
    if (line.includes("|") && i + 1 < lines.length && TABLE_RULE.test(lines[i + 1]) && lines[i + 1].includes("-")) {
      const table = el(doc, "table");
      const head = el(doc, "thead");
      const headRow = el(doc, "tr");
      for (const cell of tableCells(line)) {
        const th = el(doc, "th");
        renderInline(doc, cell, th, false);
        headRow.appendChild(th);
      }
      head.appendChild(headRow);
      table.appendChild(head);
      const body = el(doc, "tbody");
      i += 2;
      while (i < lines.length && !isBlank(lines[i]) && lines[i].includes("|")) {
        const tr = el(doc, "tr");
        for (const cell of tableCells(lines[i])) {
          const td = el(doc, "td");
          renderInline(doc, cell, td, false);
          tr.appendChild(td);
        }
        body.appendChild(tr);
        i++;
      }
      table.appendChild(body);
      const wrap = el(doc, "div", "table-wrap");
      wrap.appendChild(table);
      parent.appendChild(wrap);
      continue;
    }
    // A paragraph: single line breaks are kept, as people write in chats.
    const p = el(doc, "p");
    let first = true;
    while (i < lines.length && !isBlank(lines[i]) && (first || !startsBlock(lines[i], lines[i + 1]))) {
      if (!first) p.appendChild(el(doc, "br"));
      renderInline(doc, lines[i].trim(), p, false);
      first = false;
      i++;
    }
    parent.appendChild(p);
  }
}

function indentOf(s) {
  let n = 0;
  for (const ch of s) {
    if (ch === " ") n++;
    else if (ch === "\t") n += 4;
    else break;
  }
  return n;
}

// One list from lines[start]; items hold their indented lines, so lists
// nest. Returns the index after the list.
function renderList(doc, lines, start, parent) {
  const first = ITEM.exec(lines[start]);
  const base = indentOf(first[1]);
  const ordered = /\d/.test(first[2]);
  const list = el(doc, ordered ? "ol" : "ul");
  if (ordered) {
    const n = parseInt(first[2], 10);
    if (n !== 1) list.start = n;
  }
  let i = start;
  let loose = false;
  const items = [];
  while (i < lines.length) {
    const m = ITEM.exec(lines[i]);
    if (!m || indentOf(m[1]) !== base || /\d/.test(m[2]) !== ordered) break;
    const body = [m[3]];
    i++;
    while (i < lines.length) {
      const line = lines[i];
      if (isBlank(line)) {
        const next = lines[i + 1];
        if (next !== undefined && indentOf(next) > base && !isBlank(next)) {
          body.push("");
          loose = true;
          i++;
          continue;
        }
        break;
      }
      const sub = ITEM.exec(line);
      if (sub && indentOf(sub[1]) <= base) break;
      if (!sub && indentOf(line) <= base && startsBlock(line, lines[i + 1])) break;
      body.push(line.slice(Math.min(indentOf(line), base + 2)));
      i++;
    }
    items.push(body);
    // A blank line between items of the same list.
    if (i < lines.length && isBlank(lines[i])) {
      const next = lines[i + 1];
      const nm = next !== undefined ? ITEM.exec(next) : null;
      if (nm && indentOf(nm[1]) === base && /\d/.test(nm[2]) === ordered) {
        loose = true;
        i++;
      }
    }
  }
  for (const body of items) {
    const li = el(doc, "li");
    const holder = el(doc, "div");
    renderBlocks(doc, body, holder);
    // A tight item's lone paragraph is written straight into the item.
    if (!loose && holder.firstChild && holder.firstChild.nodeName === "P") {
      const p = holder.firstChild;
      while (p.firstChild) li.appendChild(p.firstChild);
      holder.removeChild(p);
    }
    while (holder.firstChild) li.appendChild(holder.firstChild);
    list.appendChild(li);
  }
  parent.appendChild(list);
  return i;
}

// The answer text as a fragment of DOM nodes.
export function renderMarkdown(text, doc = document) {
  const frag = doc.createDocumentFragment();
  const lines = String(text ?? "").replace(/\r\n?/g, "\n").split("\n");
  renderBlocks(doc, lines, frag);
  return frag;
}
