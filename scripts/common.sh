# Shared by run.sh and test.sh: where the sources are, ccache across clones.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime
JOBS="${JOBS:-$(nproc 2>/dev/null || echo 4)}"

configure_and_build() {  # build-dir, build-type, targets...
  local dir="$1" type="$2"; shift 2
  cmake -S "$ROOT" -B "$ROOT/$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "${CMAKE_EXTRA[@]}" >/dev/null
  cmake --build "$ROOT/$dir" -j "$JOBS" ${1:+--target "$@"}
}
