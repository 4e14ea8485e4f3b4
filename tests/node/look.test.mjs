// The look overlay's page against scripted look events: a board said
// sentence by sentence with marks on the circled area, a 3D scene drawn by
// model-written code in the sandboxed frame (its status, its picture, and
// what it cannot reach), a scene that fails and falls back to the parts
// model, a click on a part of the model, a stage with pinned labels, and
// the references; a loop drawn with the mouse on the card asks about the
// area inside it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { launch, servedPage, emit, calls, refuse, drawLoop } from "./harness.mjs";

let browser;
before(async () => {
  browser = await launch(["--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--ignore-gpu-blocklist"]);
});
after(async () => {
  await browser.close();
});

const VIEW = { width: 1280, height: 800 };
const REPLIES = { look_card_rect: null, look_scene_status: null, look_scene_snapshot: null, look_close: null,
                  look_log: null, look_ask_part: null, look_circled: "Fixture" };
const REGION = { x: 80, y: 120, w: 300, h: 200, img_w: 600, img_h: 400, topic: false };
const shots = process.env.LOOK_SHOTS || "";

async function open() {
  const page = await servedPage(browser, "look.html", { replies: REPLIES, viewport: VIEW });
  await page.tab.waitForFunction(() => typeof window.__quilletEvent === "function");
  return page;
}
const waitCall = (tab, cmd, n = 1) =>
  tab.waitForFunction(([c, k]) => window.__calls.filter((x) => x.cmd === c).length >= k, [cmd, n], { timeout: 20000 });
const callsOf = async (tab, cmd) => (await calls(tab)).filter((c) => c.cmd === cmd).map((c) => c.args);
async function shot(tab, name) {
  if (!shots) return;
  mkdirSync(shots, { recursive: true });
  await tab.screenshot({ path: `${shots}/${name}.png` });
}

test("a board appears item by item as its sentences are said, beside the circled area", async () => {
  const { tab, context, problems } = await open();
  const plan = {
    title: "How a cache <b>works</b>",
    card: {
      title: "<img src=x onerror=\"window.__pwned=1\">Reads hit memory first",
      subtitle: "CPU cache",
      items: [
        { id: "r1", kind: "row", n: 1, label: "Ask", parts: [{ chips: ["address 0x40"], tone: "in" }, { arrow: true }, { box: "cache", tone: "plain" }] },
        { id: "p1", kind: "pair", left_label: "hit", left: "1 ns", right_label: "miss", right: "100 ns", caption: "why it matters" },
        { id: "s1", kind: "sketch", view: "side view", shapes: [
          { type: "rect", x: 10, y: 10, w: 30, h: 20, tone: "in", at: 1 },
          { type: "arrow", from: [40, 20], to: [70, 20], tone: "out", at: 1 },
          { type: "label", x: 72, y: 22, text: "RAM", to: [80, 30] },
          { type: "path", d: "M10 50 Q 50 30 90 50", tone: "warm" },
        ] },
      ],
    },
    segments: [
      { say: "The processor asks for an address.", show: ["r1"], marks: [{ kind: "circle", box: [100, 40, 200, 80] }] },
      { say: "A hit takes a nanosecond.", show: ["p1", "s1"], marks: [{ kind: "underline", box: [0, 300, 600, 40] }] },
    ],
  };
  await emit(tab, "look-mode", { mode: "thinking", region: { x: 80, y: 120, w: 300, h: 200 }, topic: false });
  assert.equal(await tab.textContent("#status"), "Working it out…");
  await emit(tab, "look-render", { plan, region: REGION });
  await emit(tab, "look-seg", { i: 0, say: "The processor asks for an address." });
  const seen = await tab.evaluate(() => ({
    title: document.getElementById("title").textContent,
    caption: document.getElementById("caption").textContent,
    items: [...document.querySelectorAll("#board .item")].map((n) => n.className),
    marks: [...document.querySelectorAll("#marks .mark")].map((m) => [m.tagName, +m.getAttribute("cx"), +m.getAttribute("cy")]),
    left: document.getElementById("card").getBoundingClientRect().left,
    status: document.getElementById("status").hidden,
  }));
  assert.equal(seen.title, "<img src=x onerror=\"window.__pwned=1\">Reads hit memory first");
  assert.equal(seen.caption, "The processor asks for an address.");
  assert.deepEqual(seen.items, ["row item now", "pair item later", "sketch item later"]);
  // Picture pixels to screen points: the circled 300x200 area holds a 600x400 picture.
  assert.deepEqual(seen.marks, [["ellipse", 80 + 100, 120 + 40]]);
  assert.equal(seen.left, 80 + 300 + 24, "the card sits right of the circled area");
  assert.equal(seen.status, true);
  await shot(tab, "board");
  await emit(tab, "look-seg", { i: 2, done: true });
  const after = await tab.evaluate(() => ({
    items: [...document.querySelectorAll("#board .item")].map((n) => n.className),
    marks: document.querySelectorAll("#marks .mark").length,
    faint: document.querySelectorAll("#board .later").length,
  }));
  assert.deepEqual(after, { items: ["row item", "pair item", "sketch item"], marks: 0, faint: 0 });
  const rects = await callsOf(tab, "look_card_rect");
  assert.ok(rects.length >= 1);
  const last = rects[rects.length - 1];
  assert.equal(last.x, 404);
  assert.ok(last.w > 500 && last.h > 100, JSON.stringify(last));
  await tab.click("#close");
  await waitCall(tab, "look_close");
  await emit(tab, "look-mode", { mode: "idle" });
  assert.equal(await tab.evaluate(() => document.getElementById("card").hidden), true);
  assert.equal(await tab.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(problems, []);
  await context.close();
});

const SCENE = `
kit.view([0.5, 0.4, 0.8]);
// What the sandbox must keep out of reach.
let reached = [];
try { const x = new XMLHttpRequest(); x.open("GET", "/bridge.js", false); x.send(); reached.push("network"); } catch (e) {}
try { if (parent.quillet) reached.push("page"); } catch (e) {}
try { if (parent.document) reached.push("page document"); } catch (e) {}
if (reached.length) throw new Error("reached " + reached.join(", "));
// Forged answers never reach the program.
parent.postMessage({ type: "status", n: 999, ok: true, why: "" }, "*");
parent.postMessage({ type: "snapshot", n: 1, data: "data:image/jpeg;base64,AAAA", code: "other" }, "*");
const base = kit.add(kit.roundedBox(3, 0.2, 2, 0.08, kit.mat("wood")));
base.position.y = -0.1;
const big = kit.part("wheel", kit.gear({ radius: 0.8, teeth: 30, thickness: 0.12, spokes: 5, material: kit.mat("brass") }));
big.position.set(-0.6, 0.2, 0);
const small = kit.part("pinion", kit.gear({ radius: 0.4, teeth: 15, thickness: 0.12, material: kit.mat("steel") }));
small.position.set(0.62, 0.2, 0);
const spring = kit.part("spring", kit.spiral({ radius: 0.35, turns: 9 }));
spring.position.set(1.1, 0.35, 0.6);
const face = kit.part("dial", kit.dial({ radius: 0.5, numerals: true }));
face.position.set(-0.9, 0.3, 0.9);
const h = kit.hand({ length: 0.4, shape: "sword" });
face.add(h);
kit.add(kit.arrow([1.2, 0.8, -0.4], [0.6, 0.35, 0], { color: "#e8552f", bend: 0.3 }));
kit.add(kit.helix({ radius: 0.1, length: 0.5 })).position.set(1.3, 0.3, -0.6);
kit.add(kit.ring(0.3, 0.24, 0.05)).position.set(-1.2, 0.05, -0.6);
kit.add(kit.particles({ kind: "sparks", count: 50, area: 1 }));
kit.asset("astronaut", { size: 0.5 }).position.set(1, 0, 1);
kit.onFrame(function (f) {
  big.rotation.y = f.t * 0.5;
  small.rotation.y = -f.t * 1.0;
  kit.clockwise(h, (f.t * 30) % 360);
});
`;

test("model-written scene code draws in the sandboxed frame, reports once, and reaches nothing else", async () => {
  const { tab, context, problems } = await open();
  const plan = {
    title: "Gear train",
    model: { title: "Gear train", view: [0.55, 0.32, 0.77], parts: [
      { id: "wheel", name: "Great wheel", shape: "gear", size: [0.8, 0.12], count: 30 },
      { id: "pinion", name: "Pinion", shape: "gear", size: [0.4, 0.12], count: 15 },
      { id: "spring", name: "Hairspring", shape: "coil", size: [0.3, 0.4] },
      { id: "dial", name: "Dial", shape: "cylinder", size: [0.5, 0.02] },
    ] },
    segments: [{ say: "The wheel turns the pinion.", show: ["wheel", "pinion"] }, { say: "The spring keeps time.", show: ["spring"] }],
  };
  await emit(tab, "look-mode", { mode: "thinking", region: { x: 700, y: 100, w: 300, h: 200 }, topic: false });
  await emit(tab, "look-scene", { building: true });
  await emit(tab, "look-scene", { building: false });
  await emit(tab, "look-scene", { title: "Gear train", code: SCENE, assets: {}, backdrop: false });
  await emit(tab, "look-render", { plan, region: { x: 700, y: 100, w: 300, h: 200, img_w: 600, img_h: 400, topic: false } });
  await waitCall(tab, "look_scene_status");
  assert.deepEqual(await callsOf(tab, "look_scene_status"), [{ ok: true, why: "" }]);
  await emit(tab, "look-seg", { i: 0, say: "The wheel turns the pinion." });
  await waitCall(tab, "look_scene_snapshot");
  const snaps = await callsOf(tab, "look_scene_snapshot");
  assert.equal(snaps.length, 1);
  assert.equal(snaps[0].code, SCENE);
  assert.match(snaps[0].data, /^data:image\/jpeg;base64,[A-Za-z0-9+/]{1000,}/);
  const labels = await tab.frameLocator("#scene").locator(".label").allTextContents();
  assert.deepEqual(labels, ["1Great wheel", "2Pinion"]);
  await shot(tab, "scene");
  assert.deepEqual(await callsOf(tab, "look_scene_status"), [{ ok: true, why: "" }], "forged answers are dropped");
  assert.deepEqual(problems, []);
  await context.close();
});

// The frame's verdict can come back before or after the plan reaches the page.
for (const order of ["the failure before the plan", "the plan before the failure"]) {
  test(`a scene that fails is reported with its reason and the parts model is drawn instead (${order})`, async () => {
    const { tab, context, problems } = await open();
    const plan = {
      title: "Jet engine",
      model: { title: "Jet engine", parts: [
        { id: "fan", name: "Fan", shape: "blades", size: [0.8, 0.15, 0.2], count: 12, axis: "x", pos: [-1, 0, 0] },
        { id: "case", name: "Casing", shape: "tube", size: [0.9, 0.85, 3], axis: "x", material: "metal" },
        { id: "core", name: "Core", shape: "cylinder", size: [0.4, 2], axis: "x", color: "#c0504d", apart: [0, 1, 0] },
      ] },
      segments: [{ say: "Air comes in through the fan.", show: ["fan"], moves: [{ part: "fan", kind: "spin", speed: 2 }] }, { say: "It burns in the core.", show: ["core"], apart: true }],
    };
    const region = { x: 10, y: 10, w: 400, h: 300, img_w: 0, img_h: 0, topic: true };
    await emit(tab, "look-mode", { mode: "thinking", region: { x: 10, y: 10, w: 400, h: 300 }, topic: true });
    const failing = { title: "Jet engine", code: "kit.part('fan', new THREE.Mesh()); undefinedThing();", assets: {}, backdrop: false };
    if (order === "the failure before the plan") {
      await emit(tab, "look-scene", failing);
      await waitCall(tab, "look_scene_status");
      await emit(tab, "look-render", { plan, region });
    } else {
      await emit(tab, "look-render", { plan, region });
      await emit(tab, "look-scene", failing);
      await waitCall(tab, "look_scene_status");
    }
    const [st] = await callsOf(tab, "look_scene_status");
    assert.equal(st.ok, false);
    assert.match(st.why, /undefinedThing/);
    await emit(tab, "look-seg", { i: 1, say: "It burns in the core." });
    await tab.frameLocator("#scene").locator(".label").nth(1).waitFor({ timeout: 15000 });
    assert.deepEqual(await tab.frameLocator("#scene").locator(".label").allTextContents(), ["1Fan", "2Core"]);
    await shot(tab, "parts");
    assert.equal((await callsOf(tab, "look_scene_status")).length, 1, "the parts model is not reported as the scene");
    assert.equal((await callsOf(tab, "look_scene_snapshot")).length, 0);
    assert.deepEqual(await callsOf(tab, "look_log"), [{ text: "the scene did not draw; showing the parts model" }]);
    assert.deepEqual(problems, []);
    await context.close();
  });
}

test("a click on a part of the 3D model asks about that part; a turn of the model does not", async () => {
  const { tab, context, problems } = await open();
  const plan = {
    title: "Jet engine",
    model: { title: "Jet engine", parts: [{ id: "core", name: "Core", shape: "box", size: [2, 2, 2] }] },
    segments: [{ say: "This is the core.", show: ["core"] }],
  };
  await emit(tab, "look-mode", { mode: "thinking", region: { x: 10, y: 10, w: 400, h: 300 }, topic: true });
  await emit(tab, "look-render", { plan, region: { x: 10, y: 10, w: 400, h: 300, img_w: 0, img_h: 0, topic: true } });
  await emit(tab, "look-seg", { i: 0, say: "This is the core." });
  const canvas = tab.frameLocator("#scene").locator("canvas");
  await tab.frameLocator("#scene").locator(".label").first().waitFor({ timeout: 15000 });
  // Dragging turns the model: no question.
  const box = await tab.locator("#scene").boundingBox();
  await tab.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await tab.mouse.down();
  await tab.mouse.move(box.x + box.width / 2 + 60, box.y + box.height / 2, { steps: 4 });
  await tab.mouse.up();
  await canvas.click();
  await waitCall(tab, "look_ask_part");
  assert.deepEqual(await callsOf(tab, "look_ask_part"), [{ part: "Core", model: "Jet engine" }]);
  assert.deepEqual(await callsOf(tab, "look_log"), [{ text: "part clicked: Core" }]);
  assert.deepEqual(problems, []);
  await context.close();
});

// A look about a topic centres its card, where the line would be drawn
// too: what the line says is seen, not hidden under the card.
test("a loop too small on a topic's tall card is said where it is seen", async () => {
  const { tab, context, problems } = await open();
  const items = Array.from({ length: 14 }, (_, i) => ({ id: "t" + i, kind: "text", text: "line " + i }));
  const plan = { title: "The old mill", card: { title: "The old mill", items }, segments: [{ say: "One." }] };
  await emit(tab, "look-render", { plan, region: { x: 400, y: 200, w: 300, h: 200, img_w: 0, img_h: 0, topic: true } });
  const t = await tab.locator("#title").boundingBox();
  const [cx, cy] = [t.x + 20, t.y + t.height / 2];
  await drawLoop(tab, cx, cy, 8, 40 / 36);
  await tab.locator("#status.error").waitFor();
  assert.equal(await tab.textContent("#status.error"), "That circle is too small: draw a bigger one around what you mean.");
  // What is drawn at the line's middle is the line itself (it lets the
  // pointer through, so it takes it for the probe only).
  assert.equal(await tab.evaluate(() => {
    const line = document.getElementById("status");
    const b = line.getBoundingClientRect();
    line.style.pointerEvents = "auto";
    const at = document.elementFromPoint(b.x + b.width / 2, b.y + b.height / 2);
    line.style.pointerEvents = "";
    return at && at.id;
  }), "status");
  await shot(tab, "look-too-small-topic");
  assert.deepEqual(problems, []);
  await context.close();
});

test("a stage shows its pictures in time order with pins as their parts are named, and real references beside it", async () => {
  const { tab, context, problems } = await open();
  const jpeg = await tab.evaluate(() => {
    const c = document.createElement("canvas");
    c.width = 320;
    c.height = 180;
    const g = c.getContext("2d");
    g.fillStyle = "#6a8caf";
    g.fillRect(0, 0, 320, 180);
    g.fillStyle = "#8b5a2b";
    g.fillRect(120, 60, 80, 100);
    return c.toDataURL("image/jpeg", 0.9);
  });
  await emit(tab, "look-mode", { mode: "thinking", region: { x: 400, y: 200, w: 300, h: 200 }, topic: true });
  await emit(tab, "look-picture", { making: true });
  await emit(tab, "look-stage", {
    title: "The old mill",
    timeline: true,
    pictures: [{ id: "p1", era: "1850", caption: "Built" }, { id: "p2", era: "1950", caption: "Ruin" }],
    steps: [{ picture: "p1", pins: ["Water wheel"] }, { picture: "p1", pins: ["Millstone"] }, { picture: "p2", pins: [] }],
  });
  await emit(tab, "look-render", { plan: { title: "The old mill", stage: { pictures: [] }, segments: [{ say: "a" }, { say: "b" }, { say: "c" }] }, region: { x: 400, y: 200, w: 300, h: 200, img_w: 0, img_h: 0, topic: true } });
  await emit(tab, "look-stage-picture", { id: "p1", src: jpeg, pins: [{ label: "Water wheel", x: 0.5, y: 0.6 }, { label: "Millstone" }] });
  await emit(tab, "look-stage-picture", { id: "p2", failed: true });
  await emit(tab, "look-refs", { refs: [{ src: jpeg, credit: "Jane Doe · Wikimedia" }, { src: "https://example.org/x.jpg", credit: "never fetched" }] });
  await emit(tab, "look-picture", { src: jpeg, caption: "What it looks like, made by Nimbo" });
  await emit(tab, "look-seg", { i: 0, say: "a" });
  const first = await tab.evaluate(() => ({
    pins: [...document.querySelectorAll("#stage-view .slot:not([hidden]) .pin")].map((p) => [p.textContent, p.style.left, p.style.top]),
    now: [...document.querySelectorAll("#timeline li.now")].map((l) => l.textContent),
    refs: [...document.querySelectorAll("#refs figcaption")].map((f) => f.textContent),
    lookalike: document.querySelector("#lookalike figcaption").textContent,
    centred: Math.round(document.getElementById("card").getBoundingClientRect().left + document.getElementById("card").offsetWidth / 2),
  }));
  assert.deepEqual(first.pins, [["Water wheel", "50%", "60%"]]);
  assert.deepEqual(first.now, ["1850Built"]);
  assert.deepEqual(first.refs, ["Jane Doe · Wikimedia"]);
  assert.equal(first.lookalike, "What it looks like, made by Nimbo");
  assert.equal(first.centred, 640, "with nothing circled the card is centred");
  await emit(tab, "look-seg", { i: 1, say: "b" });
  const pins = await tab.evaluate(() => [...document.querySelectorAll("#stage-view .slot:not([hidden]) .pin")].map((p) => p.className + ":" + p.textContent));
  assert.deepEqual(pins, ["pin:Water wheel", "pin unplaced:Millstone"]);
  await shot(tab, "stage");
  await emit(tab, "look-seg", { i: 2, say: "c" });
  assert.equal(await tab.evaluate(() => document.querySelector("#stage-view .slot:not([hidden])").textContent), "This picture could not be made.");
  await emit(tab, "look-mode", { mode: "error", text: "Nimbo couldn't see that area. Try again." });
  assert.equal(await tab.evaluate(() => document.querySelector("#status.error").textContent), "Nimbo couldn't see that area. Try again.");
  assert.deepEqual(problems, []);
  await context.close();
});

test("the loop follows the pointer while circling and goes when the picture is taken", async () => {
  const { tab, context, problems } = await open();
  await emit(tab, "look-mode", { mode: "circle" });
  for (const [x, y] of [[100, 100], [200, 100], [200, 200], [100, 200]]) await emit(tab, "look-path", { x, y });
  assert.equal(await tab.getAttribute("#path", "d"), "M100.0,100.0 L200.0,100.0 L200.0,200.0 L100.0,200.0");
  await emit(tab, "look-mode", { mode: "picturing" });
  assert.equal(await tab.getAttribute("#path", "d"), "");
  await emit(tab, "look-mode", { mode: "listening", region: { x: 92, y: 92, w: 116, h: 116 } });
  assert.equal(await tab.textContent("#status"), "Listening…");
  assert.equal(await tab.getAttribute("#region", "width"), "116");
  assert.deepEqual(problems, []);
  await context.close();
});

test("a loop drawn with the mouse on the card asks about the area inside it; a stroke or a refusal asks nothing", async () => {
  const { tab, context, problems } = await open();
  const plan = { title: "A board", card: { title: "A board", items: [{ id: "t", kind: "text", text: "one line" }] }, segments: [{ say: "One." }] };
  await emit(tab, "look-render", { plan, region: REGION });
  const box = await tab.evaluate(() => {
    const b = document.getElementById("caption").getBoundingClientRect();
    const c = document.getElementById("card").getBoundingClientRect();
    return { x: c.x + c.width / 2, y: b.y - 40 };
  });
  // Once round a centre on the card, then a straight stroke.
  const round = (cx, cy, r, turns) => drawLoop(tab, cx, cy, r, turns);
  await round(box.x, box.y, 30, 1.1);
  await waitCall(tab, "look_circled");
  const [asked] = await callsOf(tab, "look_circled");
  assert.deepEqual(Object.keys(asked), ["x", "y", "w", "h"]);
  assert.ok(Math.abs(asked.x - (box.x - 38)) <= 2 && Math.abs(asked.y - (box.y - 38)) <= 2, JSON.stringify(asked));
  assert.ok(Math.abs(asked.w - 76) <= 2 && Math.abs(asked.h - 76) <= 2, JSON.stringify(asked));
  await tab.waitForFunction(() => window.__calls.some((c) => c.cmd === "look_log" && c.args.text === "circled on the board, in Fixture"));
  assert.notEqual(await tab.getAttribute("#path", "d"), "", "the loop stays until the picture is taken");
  await emit(tab, "look-mode", { mode: "picturing" });
  assert.equal(await tab.getAttribute("#path", "d"), "");

  await tab.mouse.move(box.x - 60, box.y);
  await tab.mouse.down();
  for (let i = 1; i <= 12; i++) await tab.mouse.move(box.x - 60 + i * 10, box.y);
  await tab.mouse.up();
  assert.equal((await callsOf(tab, "look_circled")).length, 1, "a stroke is no loop");
  assert.equal(await tab.getAttribute("#path", "d"), "");

  await tab.evaluate(() => (window.__replies.look_circled = "hold"));
  await round(box.x, box.y, 30, 1.1);
  await waitCall(tab, "look_circled", 2);
  await refuse(tab, "look_circled", "too small");
  await tab.waitForFunction(() => window.__calls.some((c) => c.cmd === "look_log" && c.args.text === "the circle on the board was not taken: too small"));
  assert.equal(await tab.getAttribute("#path", "d"), "");
  const small = "That circle is too small: draw a bigger one around what you mean.";
  assert.equal(await tab.textContent("#status.error"), small, "the core's refusal is said");

  // A loop under 24 points is refused on the page, in place of the error shown before it.
  await emit(tab, "look-mode", { mode: "error", text: "Nimbo couldn't see that area. Try again." });
  await round(box.x, box.y, 10, 1.1);
  await tab.waitForFunction((t) => document.querySelector("#status.error")?.textContent === t, small);
  assert.equal(await tab.isVisible("#status"), true);
  await shot(tab, "look-too-small");
  assert.equal((await callsOf(tab, "look_circled")).length, 2, "a loop too small is not sent");
  assert.equal(await tab.getAttribute("#path", "d"), "");
  assert.deepEqual(problems, []);
  await context.close();
});
