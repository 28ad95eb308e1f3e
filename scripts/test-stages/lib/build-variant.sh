# Sourced by the test stages: configures a build folder of its own with the given extra
# CMake arguments (compiler, sanitizer flags) and builds one target there. The configure
# output is shown only when configuring fails.
#
#   build_variant <build folder> <target> [cmake arguments ...]

build_variant() {
    local dir=$1 target=$2
    shift 2
    mkdir -p "$dir"
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBROMMEL_BUILD_BENCH=OFF "$@" \
        > "$dir/configure.log" 2>&1 || { cat "$dir/configure.log"; return 1; }
    cmake --build "$dir" -j "${JOBS:-$(nproc)}" --target "$target"
}
