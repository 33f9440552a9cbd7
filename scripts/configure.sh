# Sourced by test.sh, run.sh and bench.sh: configure <build folder> <cmake
# options...> configures the tree into the folder (relative to the tree's
# root) the way all three build it.
# - Ninja, where installed, runs the build's many small steps with a fraction
#   of make's own work; a folder configured by the other generator is made
#   anew.
# - ccache, where installed, keeps the builds of one run (and of later runs)
#   from compiling the same sources again, also in another clone of the
#   tree.  The test programs share a
#   precompiled header; the cache keeps their sources only when it may ignore
#   the header's macros and time stamps.
configure() {
  local dir=$1; shift
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  local generator="Unix Makefiles"
  command -v ninja >/dev/null 2>&1 && generator=Ninja
  local cache="$root/$dir/CMakeCache.txt"
  if [ -f "$cache" ] && ! grep -qx "CMAKE_GENERATOR:INTERNAL=$generator" "$cache"; then
    echo "configure: $dir was made by another generator; making it anew with $generator"
    rm -rf "${root:?}/$dir"
  fi
  local launcher=()
  if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
    # Paths below the tree's root reach the cache relative to it, so that a
    # clone in another folder gets the objects of this one (the batch sources
    # of the unity build name their files relatively, cmake/Corvane.cmake;
    # the debug information names the folders from the root, CMakeLists.txt).
    export CCACHE_BASEDIR="$root"
  fi
  cmake -S "$root" -B "$root/$dir" -G "$generator" "${launcher[@]}" "$@" >/dev/null
}
