// The page "What Nimbo learned" against scripted replies, by keyboard: a
// procedure edited in place (steps trimmed, empty ones left out) and a
// refusal shown in the form; a skill section saved as the user's own, a
// delete that asks first; a compile that fails, told by its event; model
// text with markup shown as text.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, servedPage, emit, calls, tabTo } from "./harness.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser.close();
});

const MARKUP = '<img src=x onerror="window.__pwned=1">';
const now = Date.now();

function procedure(id, title, extra = {}) {
  return {
    id, kind: "style", scope: "Slack", person_id: null, person: null, title, body: "", steps: [], trigger: "",
    confidence: "inferred", status: "active", origin: "learned", support: 2, against: 0, days_seen: 2, uses: 0,
    last_used_at: null, first_seen_at: now, last_seen_at: now, updated_at: now, retired_reason: null, examples: [], ...extra,
  };
}
const skill = {
  id: "voice", kind: "voice", name: "Your voice on X", folder: "voice",
  source: { kind: "voice", key: "", label: "your own posts on X", platform: "x" },
  version: 2, posts: 6, compiled_at: now, updated_at: now, compiling: false,
};
const SKILL_MD = "---\nname: voice\n---\n\n# Your voice on X\n\n## Hooks (pinned)\n\nMine.\n\n## Voice\n\n- " + MARKUP +
  "\n\n```\n## Not a section\n```\n\n## Measured\n\n- 6 posts by 1 author(s)\n";

const replies = {
  get_portrait: { snapshot: null, traits: [] },
  list_procedures: [procedure("pr1", "Short lowercase lines", { examples: [{ stance: "for", source_kind: "message", source_id: "1", person_id: null, excerpt: MARKUP, seen_at: now }] })],
  list_skills: [skill],
  skill_detail: { skill, skill_md: SKILL_MD, examples_md: "", stats: null, versions: [1], posts: [] },
};

test("a procedure is edited in place and a refusal stays in its form", async () => {
  const { tab, problems, context } = await servedPage(browser, "learned.html", { replies });
  await tab.locator("#procedures li.item").first().waitFor();
  assert.equal(await tab.locator("#procedures .evidence q").textContent(), MARKUP);
  await tab.evaluate(() => {
    window.__replies.edit_procedure = (a) => (a.title.trim() ? null : Promise.reject(new Error("A procedure needs a line saying what it is.")));
  });
  await tabTo(tab, 'button[aria-label="Edit: Short lowercase lines"]');
  await tab.keyboard.press("Enter");
  await tab.waitForFunction(() => document.activeElement && document.activeElement.matches("#procedures form input"));
  await tab.keyboard.press("Control+A");
  await tab.keyboard.press("Delete");
  await tab.keyboard.press("Enter");
  await tab.locator("#procedures form .notice", { hasText: "A procedure needs a line saying what it is." }).waitFor();
  await tab.keyboard.type("Short lines, no capitals");
  await tab.keyboard.press("Tab");
  await tab.keyboard.press("Tab");
  await tab.keyboard.type(" first \n\n   \nsecond");
  await tabTo(tab, "#procedures form button[type=submit]");
  await tab.keyboard.press("Enter");
  await tab.locator("#procedures form").waitFor({ state: "detached" });
  const edits = (await calls(tab)).filter((c) => c.cmd === "edit_procedure");
  assert.deepEqual(edits.at(-1).args, { id: "pr1", title: "Short lines, no capitals", body: "", steps: ["first", "second"] });
  assert.deepEqual(problems, []);
  assert.equal(await tab.evaluate(() => window.__pwned), undefined);
  await context.close();
});

test("a skill section is saved as the user's own and deleting asks first", async () => {
  const { tab, problems, context } = await servedPage(browser, "learned.html", { replies: { ...replies, save_skill_section: null, delete_skill: null } });
  await tabTo(tab, 'button[aria-label="Open: Your voice on X"]');
  await tab.keyboard.press("Enter");
  await tab.locator("#skill:not([hidden])").waitFor();
  // SKILL.md as plain text; the sections code writes cannot be picked,
  // nor a heading inside a code fence.
  assert.equal(await tab.locator("#skill-md").textContent(), SKILL_MD);
  assert.equal(await tab.locator("#skill-md *").count(), 0);
  assert.deepEqual(await tab.locator("#section-pick option").allTextContents(), ["Hooks", "Voice"]);
  assert.equal(await tab.locator("#section-body").inputValue(), "Mine.");
  await tabTo(tab, "#section-pick");
  await tab.keyboard.press("ArrowDown");
  await tabTo(tab, "#section-body");
  await tab.keyboard.press("Control+A");
  await tab.keyboard.type("Plain words.");
  await tabTo(tab, "#section-save");
  await tab.keyboard.press("Enter");
  await tab.locator("#status", { hasText: 'Saved "Voice" as your own.' }).waitFor();
  const saves = (await calls(tab)).filter((c) => c.cmd === "save_skill_section");
  assert.deepEqual(saves.map((c) => c.args), [{ id: "voice", title: "Voice", body: "Plain words." }]);

  await tabTo(tab, "#skill-delete");
  await tab.keyboard.press("Enter");
  await tab.waitForFunction(() => document.activeElement && document.activeElement.id === "delete-no");
  await tab.keyboard.press("Enter");
  assert.equal(await tab.locator("#delete-confirm").isHidden(), true);
  assert.equal((await calls(tab)).filter((c) => c.cmd === "delete_skill").length, 0);
  await tab.keyboard.press("Enter");
  await tabTo(tab, "#delete-yes");
  await tab.evaluate(() => (window.__replies.list_skills = []));
  await tab.keyboard.press("Enter");
  await tab.locator("#no-skills:not([hidden])").waitFor();
  assert.deepEqual((await calls(tab)).filter((c) => c.cmd === "delete_skill").map((c) => c.args), [{ id: "voice" }]);
  assert.equal(await tab.locator("#skill").isHidden(), true);
  assert.deepEqual(problems, []);
  await context.close();
});

test("a compile sends kind and source and a failed one is told by its event", async () => {
  const { tab, problems, context } = await servedPage(browser, "learned.html", { replies: { ...replies, compile_skill: null } });
  await tab.locator("#skills li.item").first().waitFor();
  await tabTo(tab, "#compile-kind");
  await tab.keyboard.press("ArrowDown");
  await tabTo(tab, "#compile-source");
  await tab.keyboard.type("  in/jane-doe ");
  await tab.keyboard.press("Enter");
  await tab.locator("#status", { hasText: "Compiling the style skill" }).waitFor();
  const compiles = (await calls(tab)).filter((c) => c.cmd === "compile_skill");
  assert.deepEqual(compiles.map((c) => c.args), [{ kind: "style", source: "in/jane-doe" }]);
  await emit(tab, "skills-changed", { id: "style-in-jane-doe", ok: false, error: "No skill section survived the checks." });
  await tab.locator("#notice", { hasText: "No skill section survived the checks." }).waitFor();
  assert.equal(await tab.locator("#status").textContent(), "");
  assert.deepEqual(problems, []);
  await context.close();
});
