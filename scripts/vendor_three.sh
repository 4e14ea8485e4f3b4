#!/usr/bin/env bash
# Rebuilds web/vendor/three.js: three.js r179 and its glTF loader from the
# npm registry (exact versions, checked against the lockfile npm writes),
# bundled by esbuild into one classic script that sets the global THREE.
# The look page's scene frame loads it as a plain script because the frame
# has an origin of its own, where module scripts would need CORS. Run it
# only to move to another release; the built file is kept in the tree.
set -euo pipefail

THREE_VERSION=0.179.1
ESBUILD_VERSION=0.25.9
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cd "$work"
printf '{"name":"vendor-three","private":true}\n' > package.json
npm install --no-audit --no-fund --loglevel=error --save-exact "three@$THREE_VERSION" "esbuild@$ESBUILD_VERSION"
got="$(node -p "JSON.parse(require('fs').readFileSync('node_modules/three/package.json', 'utf8')).version")"
[ "$got" = "$THREE_VERSION" ] || { echo "expected three $THREE_VERSION, got $got" >&2; exit 1; }

cat > entry.js <<'JS'
export * from "three";
export { GLTFLoader } from "three/addons/loaders/GLTFLoader.js";
JS
npx esbuild entry.js --bundle --format=iife --global-name=THREE --minify --legal-comments=none --outfile=three.js

mkdir -p "$root/web/vendor"
{
  printf '/* three.js r%s (npm three@%s) with its GLTFLoader, bundled as one classic script by scripts/vendor_three.sh. Copyright 2010-2025 Three.js Authors. MIT License: see three-LICENSE. */\n' \
    "${THREE_VERSION#0.}" "$THREE_VERSION" | sed 's/r\([0-9]*\)\.[0-9]*/r\1/'
  cat three.js
} > "$root/web/vendor/three.js"
cp node_modules/three/LICENSE "$root/web/vendor/three-LICENSE"
echo "web/vendor/three.js: three $THREE_VERSION, $(wc -c < "$root/web/vendor/three.js") bytes"
