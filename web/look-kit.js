// Inside the look page's sandboxed frame: draws a 3D scene from the code a
// model wrote (the body of a function of THREE and kit) or, failing that,
// from the plan's parts, lights and labels the parts as each sentence is
// said, and reports back to the look page by postMessage only.
(function () {
  "use strict";
  const T = window.THREE;
  const host = window.parent;
  const send = (msg) => host.postMessage(msg, "*");

  const canvas = document.createElement("canvas");
  document.body.prepend(canvas);
  const labelLayer = document.getElementById("labels");
  let renderer = null;
  try {
    renderer = new T.WebGLRenderer({ canvas, antialias: true, alpha: true });
    renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, 2));
    renderer.setClearColor(0x000000, 0);
    renderer.outputColorSpace = T.SRGBColorSpace;
    renderer.toneMapping = T.ACESFilmicToneMapping;
  } catch (e) {
    renderer = null;
  }

  // ---- the current drawing ----
  let S = null; // { n, scene, camera, root, frames, parts, segments, names, ... }
  let seg = -1, segAt = 0, started = 0, last = 0;
  let plan = { segments: [], names: {}, view: null }; // what the look page said of the plan
  let drag = null, yaw = 0, pitch = 0, spin = true;

  function fresh(n, segments, names) {
    if (S) disposeAll(S.scene);
    labelLayer.textContent = "";
    const scene = new T.Scene();
    const camera = new T.PerspectiveCamera(35, 1, 0.01, 5000);
    const root = new T.Group();
    scene.add(root);
    scene.add(new T.HemisphereLight(0xffffff, 0x444450, 1.1));
    const sun = new T.DirectionalLight(0xffffff, 2.2);
    sun.position.set(3, 5, 4);
    scene.add(sun);
    scene.add(new T.AmbientLight(0xffffff, 0.25));
    S = { n, scene, camera, root, sun, frames: [], parts: new Map(), order: [], labels: new Map(), segments: segments || [],
          names: names || {}, view: null, fitted: null, flying: false, space: false, reported: false, snapped: false,
          code: "", failedFrames: 0, apart: 0, moves: [] };
    segAt = started = last = performance.now() / 1000;
    yaw = pitch = 0;
    spin = true;
    return S;
  }

  function disposeAll(obj) {
    obj.traverse((o) => {
      if (o.geometry) o.geometry.dispose();
      const m = o.material;
      if (m) for (const x of Array.isArray(m) ? m : [m]) { if (x.map) x.map.dispose(); x.dispose(); }
    });
  }

  // ---- noise (deterministic, so scenes need no randomness) ----
  const perm = new Uint8Array(512);
  (function seedNoise(seed) {
    const p = new Uint8Array(256);
    for (let i = 0; i < 256; i++) p[i] = i;
    let s = seed >>> 0 || 1;
    for (let i = 255; i > 0; i--) {
      s = (s * 1664525 + 1013904223) >>> 0;
      const j = s % (i + 1);
      [p[i], p[j]] = [p[j], p[i]];
    }
    for (let i = 0; i < 512; i++) perm[i] = p[i & 255];
  })(1337);
  const fade = (t) => t * t * t * (t * (t * 6 - 15) + 10);
  const lerp = (a, b, t) => a + (b - a) * t;
  function grad(h, x, y, z) {
    const u = h < 8 ? x : y, v = h < 4 ? y : h === 12 || h === 14 ? x : z;
    return ((h & 1) ? -u : u) + ((h & 2) ? -v : v);
  }
  function noise(x, y, z) {
    y = y || 0; z = z || 0;
    const X = Math.floor(x) & 255, Y = Math.floor(y) & 255, Z = Math.floor(z) & 255;
    x -= Math.floor(x); y -= Math.floor(y); z -= Math.floor(z);
    const u = fade(x), v = fade(y), w = fade(z);
    const A = perm[X] + Y, AA = perm[A] + Z, AB = perm[A + 1] + Z, B = perm[X + 1] + Y, BA = perm[B] + Z, BB = perm[B + 1] + Z;
    return lerp(lerp(lerp(grad(perm[AA] & 15, x, y, z), grad(perm[BA] & 15, x - 1, y, z), u),
                     lerp(grad(perm[AB] & 15, x, y - 1, z), grad(perm[BB] & 15, x - 1, y - 1, z), u), v),
                lerp(lerp(grad(perm[AA + 1] & 15, x, y, z - 1), grad(perm[BA + 1] & 15, x - 1, y, z - 1), u),
                     lerp(grad(perm[AB + 1] & 15, x, y - 1, z - 1), grad(perm[BB + 1] & 15, x - 1, y - 1, z - 1), u), v), w);
  }
  function fbm(x, y, z, octaves) {
    let sum = 0, amp = 0.5, f = 1;
    for (let i = 0; i < (octaves || 5); i++) { sum += amp * noise(x * f, (y || 0) * f, (z || 0) * f); f *= 2; amp *= 0.5; }
    return sum;
  }

  // ---- materials ----
  const KINDS = {
    // Metals stay below full metalness: the scene has no surroundings to reflect.
    paint: [0xb0b4b8, 0.1, 0.5], steel: [0xb8bec4, 0.55, 0.3], metal: [0xa8adb3, 0.5, 0.35], aluminium: [0xd0d4d8, 0.5, 0.3],
    brass: [0xc9a44c, 0.6, 0.3], gold: [0xe6c25a, 0.65, 0.22], copper: [0xc8774a, 0.6, 0.3], bronze: [0xa9763e, 0.55, 0.4],
    ruby: [0xc0103a, 0.1, 0.15], glass: [0xd8ecff, 0, 0.05], rubber: [0x2a2a2c, 0, 0.9], plastic: [0x9aa0a6, 0, 0.45],
    wood: [0x9b6b3d, 0, 0.75], enamel: [0xf4f2ea, 0, 0.2], glow: [0xffe28a, 0, 1], board: [0x1f6f3a, 0.1, 0.6],
  };
  function color(c, fallback) {
    if (c === undefined || c === null || c === "") return new T.Color(fallback);
    try { return new T.Color(c); } catch (_) { return new T.Color(fallback); }
  }
  function mat(kind, c) {
    const k = KINDS[kind] || KINDS.paint;
    if (kind === "glow") return new T.MeshBasicMaterial({ color: color(c, k[0]) });
    if (kind === "glass")
      return new T.MeshPhysicalMaterial({ color: color(c, k[0]), metalness: 0, roughness: 0.05, transparent: true, opacity: 0.3,
                                          transmission: 0.6, depthWrite: false });
    return new T.MeshStandardMaterial({ color: color(c, k[0]), metalness: k[1], roughness: k[2] });
  }
  const grey = () => mat("paint", 0x9ea3a8);
  const orMat = (m) => (m && m.isMaterial ? m : typeof m === "string" ? mat(m) : grey());

  // ---- shapes ----
  function flat(geo) { geo.rotateX(-Math.PI / 2); return geo; } // extrusions along z become axis y
  function gear(o) {
    o = o || {};
    const r = o.radius || 1, n = Math.max(6, Math.round(o.teeth || 24)), depth = o.toothDepth || r * 0.12;
    const shape = new T.Shape();
    for (let i = 0; i < n; i++) {
      const a0 = (i / n) * Math.PI * 2, step = (Math.PI * 2) / n;
      const pts = [[r - depth, a0], [r, a0 + step * 0.2], [r, a0 + step * 0.5], [r - depth, a0 + step * 0.7]];
      pts.forEach(([rr, a], j) => {
        const x = rr * Math.cos(a), y = rr * Math.sin(a);
        if (i === 0 && j === 0) shape.moveTo(x, y); else shape.lineTo(x, y);
      });
    }
    shape.closePath();
    const hole = o.hole === undefined ? r * 0.12 : o.hole;
    if (hole > 0) { const h = new T.Path(); h.absarc(0, 0, hole, 0, Math.PI * 2, true); shape.holes.push(h); }
    const spokes = o.spokes || 0;
    if (spokes > 0) {
      const inner = r * 0.72, hub = Math.max(hole * 1.8, r * 0.2);
      for (let i = 0; i < spokes; i++) {
        const a0 = (i / spokes) * Math.PI * 2 + 0.25, a1 = ((i + 1) / spokes) * Math.PI * 2 - 0.25;
        const p = new T.Path();
        p.absarc(0, 0, inner, a0, a1, false);
        p.absarc(0, 0, hub, a1, a0, true);
        p.closePath();
        shape.holes.push(p);
      }
    }
    const t = o.thickness || r * 0.15;
    const geo = flat(new T.ExtrudeGeometry(shape, { depth: t, bevelEnabled: false, curveSegments: 4 }));
    geo.translate(0, -t / 2, 0);
    return new T.Mesh(geo, orMat(o.material || "brass"));
  }
  function spiral(o) {
    o = o || {};
    const inner = o.inner || 0.1, outer = o.radius || o.outer || 1, turns = o.turns || 8;
    const pts = [];
    for (let i = 0; i <= turns * 64; i++) {
      const t = i / (turns * 64), a = t * turns * Math.PI * 2, r = inner + (outer - inner) * t;
      pts.push(new T.Vector3(r * Math.cos(a), 0, r * Math.sin(a)));
    }
    const geo = new T.TubeGeometry(new T.CatmullRomCurve3(pts), turns * 64, o.thickness || o.width || outer * 0.01, 5, false);
    return new T.Mesh(geo, orMat(o.material || "steel"));
  }
  function helix(o) {
    o = o || {};
    const r = o.radius || 0.5, len = o.length || 2, turns = o.turns || 8;
    const pts = [];
    for (let i = 0; i <= turns * 32; i++) {
      const t = i / (turns * 32), a = t * turns * Math.PI * 2;
      pts.push(new T.Vector3(r * Math.cos(a), (t - 0.5) * len, r * Math.sin(a)));
    }
    const geo = new T.TubeGeometry(new T.CatmullRomCurve3(pts), turns * 32, o.thickness || r * 0.08, 6, false);
    return new T.Mesh(geo, orMat(o.material || "steel"));
  }
  function ring(outer, inner, height, material) {
    const shape = new T.Shape();
    shape.absarc(0, 0, outer || 1, 0, Math.PI * 2, false);
    const h = new T.Path();
    h.absarc(0, 0, inner === undefined ? (outer || 1) * 0.8 : inner, 0, Math.PI * 2, true);
    shape.holes.push(h);
    const t = height || 0.1;
    const geo = flat(new T.ExtrudeGeometry(shape, { depth: t, bevelEnabled: false, curveSegments: 48 }));
    geo.translate(0, -t / 2, 0);
    return new T.Mesh(geo, orMat(material || "steel"));
  }
  function clockwise(obj, degrees) { obj.rotation.y = -((degrees || 0) * Math.PI) / 180; return obj; }
  function text(str, o) {
    o = o || {};
    const size = o.size || 0.2, c = document.createElement("canvas"), g = c.getContext("2d");
    const font = `${o.bold ? "bold " : ""}96px system-ui, "Noto Sans", sans-serif`;
    g.font = font;
    const w = Math.max(8, Math.ceil(g.measureText(String(str)).width) + 16);
    c.width = w; c.height = 128;
    g.font = font;
    g.fillStyle = "#" + color(o.color, 0xffffff).getHexString();
    g.textBaseline = "middle";
    g.fillText(String(str), 8, 64);
    const tex = new T.CanvasTexture(c);
    tex.colorSpace = T.SRGBColorSpace;
    const aspect = w / 128;
    if (o.flat) {
      const m = new T.Mesh(new T.PlaneGeometry(size * aspect, size), new T.MeshBasicMaterial({ map: tex, transparent: true, depthWrite: false }));
      m.rotation.x = -Math.PI / 2;
      return m;
    }
    const sp = new T.Sprite(new T.SpriteMaterial({ map: tex, transparent: true, depthWrite: false }));
    sp.scale.set(size * aspect, size, 1);
    return sp;
  }
  function dial(o) {
    o = o || {};
    const r = o.radius || 1, ticks = o.ticks === undefined ? 60 : o.ticks, major = o.majorEvery || 5;
    const start = o.start || 0, sweep = o.sweep === undefined ? 360 : o.sweep, g = new T.Group();
    const face = new T.Mesh(new T.CylinderGeometry(r, r, r * 0.02, 64), o.face && o.face.isMaterial ? o.face : mat("enamel", o.face));
    face.position.y = -r * 0.01;
    g.add(face);
    const tickMat = new T.MeshStandardMaterial({ color: color(o.tickColor, 0x222222), roughness: 0.6 });
    const full = sweep >= 360;
    const count = full ? ticks : ticks + 1;
    for (let i = 0; i < count; i++) {
      const deg = start + (sweep * i) / Math.max(1, ticks), isMajor = i % major === 0;
      const len = r * (isMajor ? 0.12 : 0.06), w = r * (isMajor ? 0.025 : 0.01);
      const t = new T.Mesh(new T.BoxGeometry(w, r * 0.01, len), tickMat);
      const piv = new T.Group();
      t.position.set(0, r * 0.005, -(r * 0.95 - len / 2));
      piv.add(t);
      clockwise(piv, deg);
      g.add(piv);
    }
    let numerals = o.numerals;
    if (numerals === true) numerals = ["12", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"];
    if (Array.isArray(numerals) && numerals.length) {
      const steps = full ? numerals.length : Math.max(1, numerals.length - 1);
      numerals.forEach((label, i) => {
        const deg = start + (sweep * i) / steps, a = (deg * Math.PI) / 180, rr = r * 0.72;
        const tx = text(label, { size: o.numeralSize || r * 0.16, color: o.numeralColor || "#222", flat: true, bold: true });
        tx.position.set(rr * Math.sin(a), r * 0.012, -rr * Math.cos(a));
        g.add(tx);
      });
    }
    return g;
  }
  function hand(o) {
    o = o || {};
    const len = o.length || 1, w = o.width || len * 0.06, tail = o.tail || len * 0.15, g = new T.Group();
    const shape = new T.Shape();
    if (o.shape === "needle") { shape.moveTo(-w / 2, tail); shape.lineTo(0, -len); shape.lineTo(w / 2, tail); }
    else if (o.shape === "sword") { shape.moveTo(-w / 2, tail); shape.lineTo(-w / 2, -len * 0.8); shape.lineTo(0, -len); shape.lineTo(w / 2, -len * 0.8); shape.lineTo(w / 2, tail); }
    else { shape.moveTo(-w / 2, tail); shape.lineTo(-w / 2, -len); shape.lineTo(w / 2, -len); shape.lineTo(w / 2, tail); }
    shape.closePath();
    const geo = new T.ExtrudeGeometry(shape, { depth: w * 0.3, bevelEnabled: false });
    geo.rotateX(Math.PI / 2); // the shape's -y becomes -z: 12 o'clock
    const m = new T.Mesh(geo, orMat(o.material || "steel"));
    g.add(m);
    const cap = new T.Mesh(new T.CylinderGeometry(w * 0.9, w * 0.9, w * 0.5, 24), orMat(o.material || "steel"));
    g.add(cap);
    return g;
  }
  function roundedBox(w, h, d, r, material) {
    w = w || 1; h = h || 1; d = d || 1;
    r = Math.max(0.0001, Math.min(r === undefined ? 0.1 : r, w / 2 - 0.0001, h / 2 - 0.0001, d / 2 - 0.0001));
    const shape = new T.Shape(), x = -w / 2 + r, y = -h / 2 + r, ww = w - 2 * r, hh = h - 2 * r;
    shape.moveTo(x, y - r);
    shape.lineTo(x + ww, y - r);
    shape.quadraticCurveTo(x + ww + r, y - r, x + ww + r, y);
    shape.lineTo(x + ww + r, y + hh);
    shape.quadraticCurveTo(x + ww + r, y + hh + r, x + ww, y + hh + r);
    shape.lineTo(x, y + hh + r);
    shape.quadraticCurveTo(x - r, y + hh + r, x - r, y + hh);
    shape.lineTo(x - r, y);
    shape.quadraticCurveTo(x - r, y - r, x, y - r);
    const geo = new T.ExtrudeGeometry(shape, { depth: d - 2 * r, bevelEnabled: true, bevelSize: r * 0.99, bevelThickness: r, bevelSegments: 4, curveSegments: 6 });
    geo.translate(0, 0, -(d - 2 * r) / 2);
    return new T.Mesh(geo, orMat(material));
  }
  const vec = (v, d) => (Array.isArray(v) ? new T.Vector3(v[0] || 0, v[1] || 0, v[2] || 0) : v && v.isVector3 ? v.clone() : d.clone());
  function arrow(from, to, o) {
    o = o || {};
    const a = vec(from, new T.Vector3()), b = vec(to, new T.Vector3(1, 0, 0)), len = a.distanceTo(b) || 1;
    const radius = o.radius || len * 0.03, m = new T.MeshStandardMaterial({ color: color(o.color, 0xe8552f), roughness: 0.4, emissive: color(o.color, 0xe8552f), emissiveIntensity: 0.25 });
    const mid = a.clone().lerp(b, 0.5);
    if (o.bend) mid.add(new T.Vector3(0, 1, 0).multiplyScalar(len * o.bend));
    const head = radius * 4, curve = new T.QuadraticBezierCurve3(a, mid, b);
    const end = curve.getPointAt(Math.max(0, 1 - head / len)), g = new T.Group();
    const body = new T.QuadraticBezierCurve3(a, mid.clone(), end);
    g.add(new T.Mesh(new T.TubeGeometry(body, 32, radius, 8, false), m));
    const cone = new T.Mesh(new T.ConeGeometry(radius * 2.4, head, 16), m);
    cone.position.copy(end.clone().lerp(b, 0.5));
    cone.quaternion.setFromUnitVectors(new T.Vector3(0, 1, 0), b.clone().sub(end).normalize());
    g.add(cone);
    return g;
  }
  function softSprite(c, opacity) {
    const cv = document.createElement("canvas");
    cv.width = cv.height = 64;
    const g = cv.getContext("2d"), grd = g.createRadialGradient(32, 32, 0, 32, 32, 32);
    grd.addColorStop(0, "rgba(255,255,255,1)");
    grd.addColorStop(1, "rgba(255,255,255,0)");
    g.fillStyle = grd;
    g.fillRect(0, 0, 64, 64);
    const tex = new T.CanvasTexture(cv);
    return new T.SpriteMaterial({ map: tex, color: color(c, 0xffffff), transparent: true, opacity: opacity === undefined ? 0.8 : opacity, depthWrite: false });
  }
  function stars(count, radius) {
    const pos = new Float32Array(count * 3);
    for (let i = 0; i < count; i++) {
      const u = (noise(i * 0.37, 1.1, 2.3) + 1) / 2, v = (noise(i * 0.91, 3.7, 0.4) + 1) / 2;
      const th = (i * 2.399963) % (Math.PI * 2), ph = Math.acos(1 - 2 * ((i + 0.5) / count));
      const r = radius * (0.9 + 0.2 * u);
      pos.set([r * Math.sin(ph) * Math.cos(th + v), r * Math.cos(ph), r * Math.sin(ph) * Math.sin(th + v)], i * 3);
    }
    const geo = new T.BufferGeometry();
    geo.setAttribute("position", new T.BufferAttribute(pos, 3));
    return new T.Points(geo, new T.PointsMaterial({ color: 0xffffff, size: 1.5, sizeAttenuation: false }));
  }
  const SKIES = { day: [0x6ea8e8, 0xcfe3f5, 0xf0e9d8], dusk: [0x2b3a67, 0xe0866b, 0xf7c77c], night: [0x05070f, 0x101a33, 0x1d2540],
                  overcast: [0x8f979f, 0xb9c0c6, 0xcfd3d6], storm: [0x2c3138, 0x4b525b, 0x5e656d], alien: [0x3b1459, 0xc04f8f, 0xf2b25c] };
  function world(o) {
    o = o || {};
    const size = o.size || 100;
    const cols = Array.isArray(o.sky) ? o.sky.map((c) => color(c, 0x888888)) : (SKIES[o.sky] || SKIES.day).map((c) => new T.Color(c));
    const skyGeo = new T.SphereGeometry(size * 20, 32, 16);
    const skyMat = new T.ShaderMaterial({
      side: T.BackSide, depthWrite: false,
      uniforms: { top: { value: cols[0] }, mid: { value: cols[1] }, low: { value: cols[2] || cols[1] } },
      vertexShader: "varying vec3 p; void main(){ p = normalize(position); gl_Position = projectionMatrix * modelViewMatrix * vec4(position,1.0); }",
      fragmentShader: "uniform vec3 top, mid, low; varying vec3 p; void main(){ float h = p.y; vec3 c = h > 0.0 ? mix(mid, top, pow(h, 0.6)) : mix(mid, low, min(1.0, -h * 4.0)); gl_FragColor = vec4(c, 1.0); }",
    });
    const sky = new T.Mesh(skyGeo, skyMat);
    S.scene.add(sky);
    const dir = vec(o.sun, new T.Vector3(0.5, 0.6, 0.4)).normalize();
    S.sun.position.copy(dir.multiplyScalar(size));
    S.sun.intensity = o.sky === "night" ? 0.4 : o.sky === "storm" || o.sky === "overcast" ? 1.2 : 2.6;
    if (o.fog) S.scene.fog = new T.FogExp2(cols[1], (o.fog * 3) / (size * 10));
    if (o.stars || o.sky === "night") S.scene.add(stars(2000, size * 15));
    if (o.exposure) renderer && (renderer.toneMappingExposure = o.exposure);
    S.world = size;
    return sky;
  }
  function heightGrid(size, segs, fn) {
    const geo = new T.PlaneGeometry(size, size, segs, segs);
    geo.rotateX(-Math.PI / 2);
    const p = geo.attributes.position;
    for (let i = 0; i < p.count; i++) p.setY(i, fn(p.getX(i), p.getZ(i)));
    geo.computeVertexNormals();
    return geo;
  }
  function ocean(o) {
    o = o || {};
    const size = o.size || 400, wh = o.waveHeight === undefined ? 1 : o.waveHeight, wl = o.waveLength || 20, sp = o.speed === undefined ? 1 : o.speed;
    const chop = o.choppy || 0.3;
    let t = 0;
    const heightAt = (x, z) => wh * (0.5 * Math.sin((x + t * sp * 3) / wl * 2 * Math.PI) * Math.cos((z * 0.7) / wl * 2 * Math.PI)
      + 0.3 * Math.sin((x * 0.6 - z * 0.8 + t * sp * 5) / (wl * 0.5) * 2 * Math.PI) + chop * 0.3 * noise(x / wl, z / wl, t * 0.2));
    const geo = heightGrid(size, 128, heightAt);
    const mesh = new T.Mesh(geo, new T.MeshStandardMaterial({ color: color(o.color, 0x1d5c7a), roughness: 0.25, metalness: 0.1 }));
    S.frames.push((f) => {
      t = f.t;
      const p = geo.attributes.position;
      for (let i = 0; i < p.count; i++) p.setY(i, heightAt(p.getX(i), p.getZ(i)));
      p.needsUpdate = true;
      geo.computeVertexNormals();
    });
    S.root.add(mesh);
    return { mesh, heightAt };
  }
  function terrain(o) {
    o = o || {};
    const size = o.size || 200, hgt = o.height === undefined ? size * 0.1 : o.height, rough = o.roughness === undefined ? 0.5 : o.roughness;
    const seed = o.seed || 0, valley = o.valley || 0;
    const heightAt = (x, z) => {
      let h = fbm(x / size * 3 + seed, z / size * 3 - seed, 0.5, 4 + Math.round(rough * 3)) * hgt * 2;
      if (o.shape === "mountain" || o.shape === "island") h += hgt * Math.max(0, 1 - Math.hypot(x, z) / (size * 0.4));
      if (valley) h *= Math.min(1, Math.abs(x) / (size * 0.15 * valley) + 0.1);
      return h;
    };
    const geo = heightGrid(size, 160, heightAt);
    const cols = (o.colors || ["#4a6b34", "#7a6a4a", "#f4f4f4"]).map((c) => color(c, 0x667755));
    const p = geo.attributes.position, n = geo.attributes.normal, col = new Float32Array(p.count * 3);
    for (let i = 0; i < p.count; i++) {
      const h = p.getY(i) / (hgt * 2 || 1), steep = 1 - n.getY(i);
      const c = h > 0.6 && steep < 0.5 ? cols[2] : steep > 0.35 || h > 0.35 ? cols[1] : cols[0];
      col.set([c.r, c.g, c.b], i * 3);
    }
    geo.setAttribute("color", new T.BufferAttribute(col, 3));
    const mesh = new T.Mesh(geo, new T.MeshStandardMaterial({ vertexColors: true, roughness: 0.95 }));
    S.root.add(mesh);
    return { mesh, heightAt };
  }
  function surface(o) {
    o = o || {};
    const size = o.size || 10, segs = o.segments || 96, fn = typeof o.height === "function" ? o.height : () => 0;
    let t = 0;
    const geo = heightGrid(size, segs, (x, z) => fn(x, z, 0));
    const m = o.water ? new T.MeshStandardMaterial({ color: color(o.color, 0x2a6f8f), roughness: 0.2, transparent: (o.opacity || 1) < 1, opacity: o.opacity || 1 })
                      : new T.MeshStandardMaterial({ color: color(o.color, 0x8a8f94), roughness: o.roughness === undefined ? 0.7 : o.roughness, transparent: (o.opacity || 1) < 1, opacity: o.opacity || 1, side: T.DoubleSide });
    const mesh = new T.Mesh(geo, m);
    if (o.moving) S.frames.push((f) => {
      t = f.t;
      const p = geo.attributes.position;
      for (let i = 0; i < p.count; i++) p.setY(i, fn(p.getX(i), p.getZ(i), t));
      p.needsUpdate = true;
      geo.computeVertexNormals();
    });
    S.root.add(mesh);
    return mesh;
  }
  const PLANETS = { rocky: ["#8a7a6a", "#5d5248", "#b0a08c"], ocean: ["#1d4f8a", "#2a6fb0", "#d8e4ee"], earth: ["#1d4f8a", "#3e7a3a", "#c9b27c"],
                    ice: ["#cfe4f2", "#9fc4dc", "#ffffff"], desert: ["#c9955a", "#a8703e", "#e3c08a"], lava: ["#2a1a14", "#ff5a1f", "#ffb347"],
                    gas: ["#c9a46c", "#e8d2a8", "#9c6d42"] };
  function planet(o) {
    o = o || {};
    const r = o.radius || 1, kind = o.kind || "rocky", seed = o.seed || 0;
    const cols = (o.colors || PLANETS[kind] || PLANETS.rocky).map((c) => color(c, 0x888888));
    const geo = new T.SphereGeometry(r, 96, 64), p = geo.attributes.position, col = new Float32Array(p.count * 3);
    for (let i = 0; i < p.count; i++) {
      const x = p.getX(i) / r, y = p.getY(i) / r, z = p.getZ(i) / r;
      let c;
      if (kind === "gas") { const b = Math.sin(y * 14 + fbm(x * 2 + seed, y * 2, z * 2, 3) * 4) * 0.5 + 0.5; c = cols[0].clone().lerp(cols[1], b); }
      else {
        const h = fbm(x * 2 + seed, y * 2, z * 2, 5);
        c = kind === "earth" || kind === "ocean" ? (h > 0.05 ? cols[1].clone().lerp(cols[2], Math.min(1, (h - 0.05) * 4)) : cols[0]) : cols[0].clone().lerp(cols[1], h + 0.5);
        if ((kind === "earth" || kind === "ice") && Math.abs(y) > 0.88) c = new T.Color(0xffffff);
      }
      col.set([c.r, c.g, c.b], i * 3);
    }
    geo.setAttribute("color", new T.BufferAttribute(col, 3));
    const g = new T.Group();
    const body = new T.Mesh(geo, kind === "lava" ? new T.MeshStandardMaterial({ vertexColors: true, emissive: 0x551100, roughness: 0.8 })
                                                 : new T.MeshStandardMaterial({ vertexColors: true, roughness: 0.85 }));
    g.add(body);
    if (o.atmosphere) {
      const atm = new T.Mesh(new T.SphereGeometry(r * 1.04, 64, 32), new T.MeshBasicMaterial({ color: color(o.atmosphere === true ? "#7fb2ff" : o.atmosphere, 0x7fb2ff), transparent: true, opacity: 0.18, side: T.BackSide, blending: T.AdditiveBlending, depthWrite: false }));
      g.add(atm);
    }
    if (o.clouds) {
      const cg = new T.SphereGeometry(r * 1.015, 64, 32), cp = cg.attributes.position, a = new Float32Array(cp.count * 4);
      for (let i = 0; i < cp.count; i++) { const v = fbm(cp.getX(i) * 3 / r + 9, cp.getY(i) * 3 / r, cp.getZ(i) * 3 / r, 4); a.set([1, 1, 1, Math.max(0, v * 2.5)], i * 4); }
      cg.setAttribute("color", new T.BufferAttribute(a, 4));
      const cl = new T.Mesh(cg, new T.MeshStandardMaterial({ vertexColors: true, transparent: true, depthWrite: false, roughness: 1 }));
      g.add(cl);
      S.frames.push((f) => { cl.rotation.y = f.t * 0.02; });
    }
    if (o.rings) {
      const rg = new T.RingGeometry(r * 1.4, r * 2.3, 96);
      rg.rotateX(-Math.PI / 2);
      g.add(new T.Mesh(rg, new T.MeshStandardMaterial({ color: color(o.rings === true ? "#d8c9a4" : o.rings, 0xd8c9a4), side: T.DoubleSide, transparent: true, opacity: 0.75 })));
    }
    return g;
  }
  function clouds(o) {
    o = o || {};
    const count = o.count || 20, area = o.area || 50, c = vec(o.center, new T.Vector3()), g = new T.Group(), m = softSprite(o.color, o.opacity === undefined ? 0.7 : o.opacity);
    for (let i = 0; i < count; i++) {
      const s = new T.Sprite(m), puff = (o.puff || area * 0.15) * (0.6 + 0.8 * ((noise(i * 1.7, 0.3, 0.9) + 1) / 2));
      s.scale.set(puff * 1.6, puff, 1);
      s.position.set(c.x + noise(i * 0.71, 2.2, 0) * area, c.y + noise(i * 0.33, 5.1, 1) * area * 0.1, c.z + noise(i * 0.53, 7.3, 2) * area);
      g.add(s);
    }
    const wind = o.wind || 0;
    if (wind) S.frames.push((f) => { g.position.x = ((f.t * wind) % area) - area / 2 + area / 2; });
    S.root.add(g);
    return g;
  }
  function particles(o) {
    o = o || {};
    const kind = o.kind || "dust", count = o.count || 800, area = o.area || 10, c = vec(o.center, new T.Vector3());
    const pos = new Float32Array(count * 3);
    for (let i = 0; i < count; i++)
      pos.set([c.x + noise(i * 0.61, 0.2, 0.1) * area * 1.4, c.y + ((i * 0.618) % 1) * area - area / 2, c.z + noise(i * 0.47, 3.1, 0.7) * area * 1.4], i * 3);
    const geo = new T.BufferGeometry();
    geo.setAttribute("position", new T.BufferAttribute(pos, 3));
    const defaults = { rain: 0xaaccee, snow: 0xffffff, dust: 0xd8c8a8, sparks: 0xffb347, embers: 0xff6a2a, bubbles: 0xcfefff, stars: 0xffffff };
    const glow = kind === "sparks" || kind === "embers" || kind === "stars";
    const pts = new T.Points(geo, new T.PointsMaterial({ color: color(o.color, defaults[kind] || 0xffffff), size: o.size || area * 0.01, transparent: true, opacity: 0.85,
                                                         blending: glow ? T.AdditiveBlending : T.NormalBlending, depthWrite: false }));
    const v = { rain: -8, snow: -0.6, dust: 0.05, sparks: 2, embers: 0.8, bubbles: 0.7, stars: 0 }[kind] || 0;
    const speed = o.speed === undefined ? 1 : o.speed;
    S.frames.push((f) => {
      if (!v) return;
      const p = geo.attributes.position;
      for (let i = 0; i < count; i++) {
        let y = p.getY(i) + v * speed * f.dt * (area / 10);
        if (y < c.y - area / 2) y += area;
        if (y > c.y + area / 2) y -= area;
        p.setY(i, y);
        if (kind === "snow" || kind === "dust") p.setX(i, p.getX(i) + Math.sin(f.t + i) * 0.002 * area);
      }
      p.needsUpdate = true;
    });
    S.root.add(pts);
    return pts;
  }
  function blackHole(o) {
    o = o || {};
    const r = o.size || 1, b = o.brightness === undefined ? 1 : o.brightness, group = new T.Group();
    const shadow = new T.Mesh(new T.SphereGeometry(r, 64, 32), new T.MeshBasicMaterial({ color: 0x000000 }));
    const diskMat = new T.ShaderMaterial({
      transparent: true, side: T.DoubleSide, depthWrite: false, blending: T.AdditiveBlending,
      uniforms: { t: { value: 0 }, inner: { value: r * 1.5 }, outer: { value: r * 5 }, b: { value: b } },
      vertexShader: "varying vec2 q; void main(){ q = position.xy; gl_Position = projectionMatrix * modelViewMatrix * vec4(position,1.0); }",
      fragmentShader: "uniform float t, inner, outer, b; varying vec2 q; void main(){ float d = length(q); float k = clamp((d - inner) / (outer - inner), 0.0, 1.0); float a = atan(q.y, q.x); float streak = 0.75 + 0.25 * sin(a * 7.0 - t * 2.0 + d * 3.0); vec3 hot = mix(vec3(3.0, 2.6, 2.0), vec3(2.2, 0.8, 0.2), k); gl_FragColor = vec4(hot * streak * b * (1.0 - k), (1.0 - k) * 0.95); }",
    });
    const disk = new T.Mesh(new T.RingGeometry(r * 1.5, r * 5, 128, 4), diskMat);
    disk.rotation.x = -Math.PI / 2;
    const ring = new T.Mesh(new T.TorusGeometry(r * 1.06, r * 0.03, 16, 128), new T.MeshBasicMaterial({ color: new T.Color(3, 2.4, 1.6).multiplyScalar(b), blending: T.AdditiveBlending, transparent: true }));
    const lensed = new T.Mesh(new T.RingGeometry(r * 1.15, r * 2.2, 128, 2), diskMat.clone());
    lensed.material.uniforms.inner.value = r * 1.15;
    lensed.material.uniforms.outer.value = r * 2.2;
    group.add(shadow, disk, ring, lensed);
    group.rotation.z = ((o.tilt || 8) * Math.PI) / 180;
    const spinRate = o.spin === undefined ? 1 : o.spin;
    S.frames.push((f) => {
      diskMat.uniforms.t.value = f.t * spinRate;
      lensed.material.uniforms.t.value = f.t * spinRate;
      ring.quaternion.copy(S.camera.quaternion);
      lensed.quaternion.copy(S.camera.quaternion);
    });
    return { group, shadow, disk, ring, lensed };
  }
  function style(o) {
    o = o || {};
    if (o.space) {
      S.space = true;
      S.scene.children.filter((c) => c.isHemisphereLight).forEach((l) => (l.intensity = 0.15));
      if (o.sky && S.backdrop) S.scene.add(stars(3000, 400));
    }
  }
  function placeholder(size) {
    return new T.Mesh(new T.BoxGeometry(size, size, size), grey());
  }
  function asset(id, o) {
    o = o || {};
    const size = o.size || 1, holder = new T.Group(), data = S.assets && S.assets[id];
    holder.rotation.y = ((o.turn || 0) * Math.PI) / 180;
    const stand = (obj) => {
      const box = new T.Box3().setFromObject(obj), dim = box.getSize(new T.Vector3()), big = Math.max(dim.x, dim.y, dim.z) || 1;
      obj.scale.multiplyScalar(size / big);
      const b2 = new T.Box3().setFromObject(obj), c = b2.getCenter(new T.Vector3());
      obj.position.x -= c.x; obj.position.z -= c.z; obj.position.y -= b2.min.y;
      holder.add(obj);
    };
    if (typeof data === "string" && data && T.GLTFLoader) {
      try {
        const bin = Uint8Array.from(atob(data), (ch) => ch.charCodeAt(0));
        S.pending++;
        new T.GLTFLoader().parse(bin.buffer, "", (gltf) => { stand(gltf.scene); S.pending--; }, () => { stand(placeholder(size)); S.pending--; });
      } catch (_) { stand(placeholder(size)); }
    } else {
      const p = placeholder(size);
      p.position.y = size / 2;
      holder.add(p);
    }
    return holder;
  }
  function facing(obj) { S.frames.push(() => obj.quaternion.copy(S.camera.quaternion)); return obj; }

  function makeKit() {
    const k = {
      part(id, obj) {
        if (!obj || !obj.isObject3D) throw new Error("kit.part needs an object for " + id);
        obj.userData.partId = String(id);
        if (!obj.parent) S.root.add(obj);
        S.parts.set(String(id), obj);
        return obj;
      },
      add(obj) { if (obj && obj.isObject3D) S.root.add(obj); else if (obj && obj.group) S.root.add(obj.group); return obj; },
      mat, gear, spiral, helix, ring, dial, hand, clockwise, roundedBox, arrow, text, style, blackHole, asset, world, ocean,
      terrain, surface, planet, clouds, particles, noise, fbm, facing,
      onFrame(fn) { if (typeof fn === "function") S.frames.push(fn); },
      view(v) { if (Array.isArray(v)) S.view = vec(v, new T.Vector3(0.55, 0.32, 0.77)).normalize(); },
      fly(o) {
        o = o || {};
        S.flying = true;
        S.fly = { distance: o.distance === undefined ? 1 : o.distance, dir: o.dir ? vec(o.dir, new T.Vector3(0, 0, 1)).normalize() : null, fov: o.fov || 35 };
      },
    };
    return Object.freeze(k);
  }

  // ---- the parts model a plan describes ----
  const AXES = { x: [0, 0, -Math.PI / 2], z: [Math.PI / 2, 0, 0] };
  function partMesh(p) {
    const s = Array.isArray(p.size) ? p.size.map(Number) : [], m = mat(p.material === "board" ? "board" : p.material || "paint", p.color || undefined);
    let geo;
    switch (p.shape) {
      case "cylinder": geo = new T.CylinderGeometry(s[0] || 0.5, s[0] || 0.5, s[1] || 1, 32); break;
      case "tube": return ring(s[0] || 0.5, s[1] || 0.4, s[2] || 1, m);
      case "cone": geo = new T.ConeGeometry(s[0] || 0.5, s[1] || 1, 32); break;
      case "sphere": geo = new T.SphereGeometry(s[0] || 0.5, 32, 16); break;
      case "torus": geo = new T.TorusGeometry(s[0] || 0.5, s[1] || 0.1, 16, 48); geo.rotateX(Math.PI / 2); break;
      case "capsule": geo = new T.CapsuleGeometry(s[0] || 0.3, s[1] || 1, 8, 16); break;
      case "gear": return gear({ radius: s[0] || 0.5, thickness: s[1] || 0.1, teeth: p.count || 20, material: m });
      case "coil": return helix({ radius: s[0] || 0.3, length: s[1] || 1, turns: p.count || 8, material: m });
      case "board": geo = new T.BoxGeometry(s[0] || 1, 0.03, s[1] || 1); break;
      case "chip": geo = new T.BoxGeometry(s[0] || 0.3, 0.06, s[1] || 0.3); break;
      case "arrow": return arrow([0, 0, 0], vec(p.dir, new T.Vector3(1, 0, 0)).normalize().multiplyScalar(s[0] || 1).toArray(), { color: p.color });
      case "blades": {
        const g = new T.Group(), n = p.count || 3;
        g.add(new T.Mesh(new T.CylinderGeometry(s[1] || 0.1, s[1] || 0.1, (s[2] || 0.1) * 1.2, 24), m));
        for (let i = 0; i < n; i++) {
          const b = new T.Mesh(new T.BoxGeometry(s[0] || 0.5, 0.02, s[2] || 0.1), m);
          b.position.x = (s[0] || 0.5) / 2;
          b.rotation.x = 0.35;
          const piv = new T.Group();
          piv.rotation.y = (i / n) * Math.PI * 2;
          piv.add(b);
          g.add(piv);
        }
        return g;
      }
      case "arm": {
        const piv = new T.Group(), b = new T.Mesh(new T.BoxGeometry(s[1] || 0.1, s[2] || 0.05, s[0] || 1), m);
        b.position.z = -(s[0] || 1) / 2;
        piv.add(b);
        clockwise(piv, p.angle || 0);
        return piv;
      }
      case "lathe": {
        const prof = Array.isArray(p.profile) ? p.profile.filter(Array.isArray).map((q) => new T.Vector2(Math.max(0, +q[0] || 0), +q[1] || 0)) : [];
        if (prof.length >= 2) { geo = new T.LatheGeometry(prof, 48); break; }
        geo = new T.CylinderGeometry(0.5, 0.5, 1, 32);
        break;
      }
      case "extrude": {
        const out = Array.isArray(p.outline) ? p.outline.filter(Array.isArray) : [];
        if (out.length >= 3) {
          const sh = new T.Shape(out.map((q) => new T.Vector2(+q[0] || 0, +q[1] || 0)));
          geo = new T.ExtrudeGeometry(sh, { depth: p.depth || 0.1, bevelEnabled: false });
          geo.center();
          if (p.plane === "top") geo.rotateX(-Math.PI / 2);
          else if (p.plane === "side") geo.rotateY(Math.PI / 2);
          break;
        }
        geo = new T.BoxGeometry(1, 1, 0.1);
        break;
      }
      case "hull": {
        const st = Array.isArray(p.stations) ? p.stations.filter(Array.isArray) : [];
        if (st.length >= 2) {
          const prof = st.map((q) => new T.Vector2(Math.max(0.001, +q[1] || 0), +q[0] || 0));
          geo = new T.LatheGeometry(prof, 32);
          geo.rotateZ(-Math.PI / 2);
          break;
        }
        geo = new T.CapsuleGeometry(0.3, 2, 8, 16);
        geo.rotateZ(Math.PI / 2);
        break;
      }
      case "flow": {
        const pts = Array.isArray(p.path) ? p.path.filter(Array.isArray).map((q) => vec(q, new T.Vector3())) : [];
        if (pts.length >= 2) {
          const c = new T.CatmullRomCurve3(pts);
          return new T.Mesh(new T.TubeGeometry(c, 64, s[0] || 0.03, 8, false), new T.MeshStandardMaterial({ color: color(p.color, 0x3b82f6), emissive: color(p.color, 0x3b82f6), emissiveIntensity: 0.4 }));
        }
        geo = new T.BoxGeometry(0.05, 0.05, 1);
        break;
      }
      default: geo = new T.BoxGeometry(s[0] || 1, s[1] || 1, s[2] || 1);
    }
    return new T.Mesh(geo, m);
  }
  function buildParts(model) {
    const parts = Array.isArray(model && model.parts) ? model.parts : [];
    for (const p of parts) {
      if (!p || typeof p !== "object" || typeof p.id !== "string") continue;
      const one = () => {
        const mesh = partMesh(p);
        if (p.axis && AXES[p.axis]) mesh.rotation.set(...AXES[p.axis]);
        if (typeof p.rot === "number") mesh.rotation.y += (p.rot * Math.PI) / 180;
        return mesh;
      };
      const g = new T.Group();
      g.add(one());
      const copies = (spec, f) => { if (spec && typeof spec === "object") for (let i = 1; i < (spec.count || 1); i++) { const c = one(); f(c, i, spec); g.add(c); } };
      copies(p.repeat, (c, i, r) => c.position.copy(vec(r.step, new T.Vector3(1, 0, 0)).multiplyScalar(i)));
      copies(p.around, (c, i, r) => {
        const a = (i / r.count) * Math.PI * 2, ctr = vec(r.center, new T.Vector3());
        const piv = new T.Group();
        piv.position.copy(ctr);
        c.position.sub(ctr);
        piv.add(c);
        if (r.axis === "x") piv.rotation.x = a; else if (r.axis === "z") piv.rotation.z = a; else piv.rotation.y = a;
        g.add(piv);
      });
      if (typeof p.mirror === "string") { const c = one(); const k = "xyz".indexOf(p.mirror); if (k >= 0) { c.scale.setComponent(k, -1); } g.add(c); }
      g.position.copy(vec(p.pos, new T.Vector3()));
      g.userData.apart = vec(p.apart, new T.Vector3());
      g.userData.home = g.position.clone();
      g.userData.axis = p.axis || "y";
      S.root.add(g);
      S.parts.set(p.id, g);
    }
  }

  // ---- labels, lighting, motion ----
  function shownUpTo(i) {
    const lit = new Set(), all = [];
    S.segments.forEach((s, j) => {
      const show = Array.isArray(s && s.show) ? s.show : [];
      for (const id of show) if (typeof id === "string" && !all.includes(id)) all.push(id);
      if (j === i) for (const id of show) lit.add(id);
    });
    return { lit, order: all };
  }
  function setGlow(obj, on) {
    obj.traverse((o) => {
      const ms = o.material ? (Array.isArray(o.material) ? o.material : [o.material]) : [];
      for (const m of ms) {
        if (!m.emissive) continue;
        if (m.userData.emissive0 === undefined) { m.userData.emissive0 = m.emissive.getHex(); m.userData.ei0 = m.emissiveIntensity; }
        if (on) { m.emissive.setHex(0xffc21a); m.emissiveIntensity = 0.45; }
        else { m.emissive.setHex(m.userData.emissive0); m.emissiveIntensity = m.userData.ei0; }
      }
    });
  }
  function refreshLabels() {
    const { lit, order } = shownUpTo(seg);
    const reached = new Set();
    S.segments.forEach((s, j) => { if (j <= seg || seg >= S.segments.length) for (const id of Array.isArray(s && s.show) ? s.show : []) reached.add(id); });
    order.forEach((id, k) => {
      const obj = S.parts.get(id);
      if (!obj) return;
      let el = S.labels.get(id);
      if (!el && reached.has(id)) {
        el = document.createElement("div");
        el.className = "label";
        const b = document.createElement("b");
        b.textContent = String(k + 1);
        el.append(b, document.createTextNode(S.names[id] || id));
        labelLayer.append(el);
        S.labels.set(id, el);
      }
      if (el) el.classList.toggle("lit", lit.has(id));
      setGlow(obj, lit.has(id));
    });
  }
  function segment(i) {
    return S && i >= 0 && i < S.segments.length && S.segments[i] && typeof S.segments[i] === "object" ? S.segments[i] : null;
  }
  function placeLabels() {
    const w = canvas.clientWidth, h = canvas.clientHeight;
    for (const [id, el] of S.labels) {
      const obj = S.parts.get(id);
      const box = new T.Box3().setFromObject(obj);
      if (box.isEmpty()) continue;
      const c = box.getCenter(new T.Vector3());
      c.y = box.max.y;
      c.project(S.camera);
      el.style.left = ((c.x + 1) / 2) * w + "px";
      el.style.top = ((1 - c.y) / 2) * h + "px";
      el.style.display = c.z < 1 ? "" : "none";
    }
  }
  function applyMoves(f) {
    const s = segment(seg);
    const moves = s && Array.isArray(s.moves) ? s.moves : [];
    for (const [id, obj] of S.parts) {
      const home = obj.userData.home;
      if (!home) continue;
      const mv = moves.find((m) => m && m.part === id);
      obj.position.copy(home).addScaledVector(obj.userData.apart, S.apart);
      if (!mv) continue;
      const ax = obj.userData.axis === "x" ? "x" : obj.userData.axis === "z" ? "z" : "y";
      if (mv.kind === "spin") obj.rotation[ax] = f.segT * (mv.speed || 1) * Math.PI * 2;
      else if (mv.kind === "tick") obj.rotation[ax] = -Math.floor(f.segT) * (Math.PI / 30);
      else if (mv.kind === "swing") obj.rotation[ax] = (((mv.amount || 20) * Math.PI) / 180) * Math.sin(f.segT * Math.PI * 2);
      else if (mv.kind === "slide") obj.position.addScaledVector(vec(mv.dir, new T.Vector3(1, 0, 0)).normalize(), (mv.amount || 0.2) * (0.5 - 0.5 * Math.cos(f.segT * Math.PI)));
      else if (mv.kind === "pulse") obj.scale.setScalar(1 + 0.08 * Math.sin(f.segT * Math.PI * 4));
      else if (mv.kind === "morse") {
        const pat = String(mv.pattern || ".-"), unit = 0.25, seq = [];
        for (const ch of pat) { if (ch === ".") seq.push(1, 0); else if (ch === "-") seq.push(1, 1, 1, 0); else seq.push(0, 0); }
        setGlow(obj, seq[Math.floor(f.segT / unit) % Math.max(1, seq.length)] === 1);
      }
    }
  }

  // ---- camera ----
  function fit() {
    const box = new T.Box3().setFromObject(S.root);
    if (box.isEmpty()) { S.fitted = { center: new T.Vector3(), radius: 1 }; return; }
    const sph = box.getBoundingSphere(new T.Sphere());
    S.fitted = { center: sph.center, radius: Math.max(sph.radius, 1e-3) };
  }
  const dirNow = new T.Vector3(0.55, 0.32, 0.77).normalize();
  function placeCamera(f) {
    const cam = S.camera, fitR = S.fitted.radius;
    const segView = segment(seg) && Array.isArray(segment(seg).view) ? vec(segment(seg).view, dirNow).normalize() : null;
    const want = (segView || S.view || new T.Vector3(0.55, 0.32, 0.77)).clone().normalize();
    dirNow.lerp(want, Math.min(1, f.dt * 1.5)).normalize();
    const d = dirNow.clone().applyAxisAngle(new T.Vector3(0, 1, 0), yaw + (spin ? f.t * 0.08 : 0));
    d.y = Math.max(-0.95, Math.min(0.95, d.y + pitch));
    d.normalize();
    let fov = 35, dist = (fitR / Math.sin(((fov / 2) * Math.PI) / 180)) * 1.08;
    if (S.fly) {
      fov = Math.min(90, Math.max(20, S.fly.fov));
      dist = (fitR / Math.sin(((fov / 2) * Math.PI) / 180)) * Math.max(0.02, S.fly.distance);
      if (S.fly.dir) d.copy(S.fly.dir);
      S.fly = null;
    }
    cam.fov = fov;
    cam.aspect = canvas.clientWidth / Math.max(1, canvas.clientHeight);
    cam.near = Math.max(0.001, dist / 500);
    cam.far = dist * 50 + (S.world || 0) * 40;
    cam.position.copy(S.fitted.center).addScaledVector(d, dist);
    cam.lookAt(S.fitted.center);
    cam.updateProjectionMatrix();
  }

  // ---- the loop ----
  function frame() {
    requestAnimationFrame(frame);
    // A drawing that failed is never placed or rendered: the page draws the
    // parts model in its stead.
    if (!S || !renderer || S.failed) return;
    const now = performance.now() / 1000, f = { t: now - started, dt: Math.min(0.1, now - last), seg, segT: now - segAt };
    last = now;
    const w = canvas.clientWidth, h = canvas.clientHeight;
    if (canvas.width !== Math.floor(w * renderer.getPixelRatio()) || canvas.height !== Math.floor(h * renderer.getPixelRatio())) renderer.setSize(w, h, false);
    for (const fn of S.frames.slice()) {
      try { fn(f); } catch (e) {
        S.frames.splice(S.frames.indexOf(fn), 1);
        if (!S.reported) return fail("the scene's animation failed: " + e.message);
      }
    }
    if (S.kind === "parts") applyMoves(f);
    placeCamera(f);
    renderer.render(S.scene, S.camera);
    placeLabels();
    if (!S.reported && S.pending === 0) {
      S.reported = true;
      send({ type: "status", n: S.n, ok: true, why: "" });
      S.snapAt = now + 1.2;
    }
    if (S.reported && !S.snapped && S.kind === "code" && S.snapAt && now >= S.snapAt) {
      S.snapped = true;
      try { send({ type: "snapshot", n: S.n, data: canvas.toDataURL("image/jpeg", 0.85), code: S.code }); } catch (_) { /* a tainted canvas cannot be read */ }
    }
  }

  function fail(why) {
    if (!S) return;
    const n = S.n;
    S.reported = true;
    S.failed = true;
    send({ type: "status", n, ok: false, why: String(why).slice(0, 300) });
  }

  function planOf(m) {
    const names = {};
    for (const p of Array.isArray(m && m.parts) ? m.parts : []) if (p && typeof p.id === "string") names[p.id] = typeof p.name === "string" ? p.name : p.id;
    return names;
  }
  function takePlan(msg) {
    const model = msg.model && typeof msg.model === "object" ? msg.model : null;
    if (model) { plan.names = planOf(model); plan.view = Array.isArray(model.view) ? model.view : null; }
    if (Array.isArray(msg.segments)) plan.segments = msg.segments;
  }
  function draw(msg) {
    const model = msg.model && typeof msg.model === "object" ? msg.model : {};
    takePlan(msg);
    fresh(msg.n, plan.segments, plan.names);
    S.assets = msg.assets && typeof msg.assets === "object" ? msg.assets : {};
    S.backdrop = msg.backdrop === true;
    S.pending = 0;
    if (plan.view) S.view = vec(plan.view, dirNow).normalize();
    if (!renderer) return fail("no WebGL here");
    if (typeof msg.code === "string" && msg.code) {
      S.kind = "code";
      S.code = msg.code;
      try {
        // The scene's code sees only THREE and kit; it runs in this sandbox,
        // which has no network and no way to the program's commands.
        new Function("THREE", "kit", '"use strict";\n' + msg.code)(T, makeKit());
      } catch (e) {
        return fail(e && e.message ? e.message : String(e));
      }
      if (S.parts.size === 0) return fail("the scene named none of its parts");
    } else {
      S.kind = "parts";
      buildParts(model);
      if (S.parts.size === 0) return fail("the model has no parts");
    }
    fit();
    refreshLabels();
  }

  window.addEventListener("message", (e) => {
    if (e.source !== host) return;
    const m = e.data;
    if (!m || typeof m !== "object") return;
    if (m.type === "draw" && typeof m.n === "number") draw(m);
    else if (m.type === "plan") {
      takePlan(m);
      if (S) { S.segments = plan.segments; S.names = plan.names; if (plan.view) S.view = vec(plan.view, dirNow).normalize(); refreshLabels(); }
    } else if (m.type === "seg" && typeof m.i === "number") {
      seg = m.done ? Math.max(plan.segments.length, m.i) : m.i;
      segAt = performance.now() / 1000;
      if (S) {
        const s = segment(seg);
        S.apart = s && s.apart ? 1 : 0;
        refreshLabels();
      }
    } else if (m.type === "clear") {
      if (S) disposeAll(S.scene);
      S = null;
      seg = -1;
      plan = { segments: [], names: {}, view: null };
      labelLayer.textContent = "";
      if (renderer) renderer.clear();
    }
  });

  // Turning the model by hand stops the slow turn.
  canvas.addEventListener("pointerdown", (e) => { drag = { x: e.clientX, y: e.clientY, yaw, pitch }; spin = false; canvas.setPointerCapture(e.pointerId); });
  canvas.addEventListener("pointermove", (e) => {
    if (!drag) return;
    yaw = drag.yaw - (e.clientX - drag.x) * 0.01;
    pitch = Math.max(-0.9, Math.min(0.9, drag.pitch + (e.clientY - drag.y) * 0.005));
  });
  // A click that does not turn the model picks the part under the pointer;
  // the look page asks about it.
  canvas.addEventListener("pointerup", (e) => {
    const d = drag;
    drag = null;
    if (!d || !S || Math.hypot(e.clientX - d.x, e.clientY - d.y) > 4) return;
    const id = partAt(e.clientX, e.clientY);
    if (id !== null) send({ type: "part", n: S.n, name: String(S.names[id] || id) });
  });
  function partAt(cx, cy) {
    const r = canvas.getBoundingClientRect();
    if (!r.width || !r.height) return null;
    const ray = new T.Raycaster();
    ray.setFromCamera(new T.Vector2(((cx - r.left) / r.width) * 2 - 1, -((cy - r.top) / r.height) * 2 + 1), S.camera);
    const hit = ray.intersectObjects([...S.parts.values()], true)[0];
    if (!hit) return null;
    for (let o = hit.object; o; o = o.parent) for (const [id, p] of S.parts) if (p === o) return id;
    return null;
  }
  requestAnimationFrame(frame);
  send({ type: "ready" });
})();
