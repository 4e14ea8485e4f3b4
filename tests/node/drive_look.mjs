// Drives the look page of the real program over its headless transport:
// opens it signed in, waits until its sandboxed scene frame has run its
// scripts, hands the frame a scene to draw as the page does and passes the
// frame's answer on with look_scene_status, as the page does. Reports the
// frame's answer and address, what a loop too small drawn on the card
// says, every request the program refused, and
// writes a screenshot of the page with its card shown when a path is
// given. Prints one JSON object.
//   node drive_look.mjs http://127.0.0.1:PORT TOKEN [SHOT.png]
import { launch, signedInTab, report, drawLoop } from "./harness.mjs";

const [base, token, shotPath] = process.argv.slice(2);
const browser = await launch(["--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--ignore-gpu-blocklist"]);
const seen = { problems: [], refused: [] };

const SCENE = `
const wheel = kit.part("wheel", kit.gear({ radius: 0.8, teeth: 24, thickness: 0.15, spokes: 5, material: kit.mat("brass") }));
wheel.position.set(-0.5, 0, 0);
const pinion = kit.part("pinion", kit.gear({ radius: 0.4, teeth: 12, thickness: 0.15, material: kit.mat("steel") }));
pinion.position.set(0.72, 0, 0);
kit.onFrame(function (f) { wheel.rotation.y = f.t * 0.5; pinion.rotation.y = -f.t; });
`;

await report(browser, seen, async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  context.on("response", (r) => {
    if (r.status() >= 400) seen.refused.push(r.status() + " " + new URL(r.url()).pathname);
  });
  const tab = await signedInTab(context, seen.problems, base, token, "look.html");
  let frame = null;
  for (let i = 0; i < 200 && !frame; i++) {
    frame = tab.frames().find((f) => f.url().includes("look-scene.html")) || null;
    if (!frame) await tab.waitForTimeout(50);
  }
  seen.frameUrl = frame ? new URL(frame.url()).pathname : null;
  await frame.waitForFunction(() => typeof THREE === "object" && document.querySelector("canvas") !== null, null, { timeout: 20000 });
  seen.status = await tab.evaluate(
    (code) =>
      new Promise((resolve) => {
        const scene = document.getElementById("scene");
        window.addEventListener("message", (e) => {
          if (e.source === scene.contentWindow && e.data && e.data.type === "status") resolve(e.data);
        });
        // Shown as the page shows a 3D model.
        document.getElementById("card").hidden = false;
        document.getElementById("model").hidden = false;
        document.getElementById("card").classList.add("wide");
        document.getElementById("title").textContent = "Two gears";
        const model = { title: "Two gears", parts: [{ id: "wheel", name: "wheel" }, { id: "pinion", name: "pinion" }] };
        scene.contentWindow.postMessage({ type: "draw", n: 1, code, assets: {}, backdrop: false, model, segments: [{ say: "The wheel turns the pinion.", show: ["wheel", "pinion"] }] }, "*");
        scene.contentWindow.postMessage({ type: "seg", i: 0, done: false }, "*");
      }),
    SCENE,
  );
  await tab.evaluate((s) => quillet.invoke("look_scene_status", { ok: s.ok, why: s.why }), seen.status);
  // A loop under 24 points drawn on the card, on its title: said too small,
  // and nothing asked of the program.
  const t = await tab.locator("#title").boundingBox();
  const [cx, cy] = [t.x + 20, t.y + t.height / 2];
  await drawLoop(tab, cx, cy, 8, 40 / 36);
  await tab.locator("#status.error").waitFor({ timeout: 10000 });
  seen.smallLoop = await tab.locator("#status.error").textContent();
  if (shotPath) await tab.screenshot({ path: shotPath.replace(/\.png$/, "-small-loop.png") });
  if (shotPath) {
    await tab.waitForTimeout(1500);
    await tab.screenshot({ path: shotPath });
  }
  await context.close();
});
