#!/usr/bin/env bash
# Set-up, build, run and test Quarnel on Debian 12.
#   ./dev.sh run [QUARNEL OPTIONS]   install what is missing, build, start quarnel
#                                    (on the demo disk set unless drives are given)
#   ./dev.sh test                    install what is missing, build, run every test
#                                    (the core's suite also under ASan+UBSan,
#                                    every worker thread under TSan, built by clang)
#   ./dev.sh clang                   the core and its whole test suite built by clang
#   ./dev.sh build                   install what is missing and build
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev libglx-dev fonts-dejavu-core
  libgtest-dev libgmock-dev libbenchmark-dev
  dosfstools mtools fdisk gdisk sleuthkit xxd zlib1g-dev time
  exfatprogs exfat-fuse fuse3
  clang libclang-rt-14-dev
  desktop-file-utils appstream bash-completion man-db file
  libudev-dev libsystemd-dev dbus python3-dbusmock
)

install_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}

build() {
  install_packages
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build -j"$(nproc)"
}

case "${1:-}" in
  run)
    shift
    build
    if [ $# -eq 0 ]; then set -- --demo; fi
    exec ./build/bin/quarnel "$@"
    ;;
  test)
    build
    jobs="$(nproc)"
    # The core's whole suite, the damaged-image corpus through quarnel-cli
    # included, once more under the address and undefined-behaviour
    # sanitizers: a read outside a buffer or undefined arithmetic on a
    # value from a disk fails it there.
    cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARNEL_SANITIZE=ON -DQUARNEL_GUI=OFF \
      -DCMAKE_CXX_FLAGS=-fno-sanitize-recover=undefined
    cmake --build build-sanitize -j"$jobs" --target quarnel_tests
    # (clang compiles the core, the window and the worker tests in the
    # thread sanitizer's build below, its warnings errors too; the whole
    # test suite by clang is ./dev.sh clang, which CI runs as well.)
    # Every worker thread under the thread sanitizer: the core's (the raw
    # search's readers and worker, the floppy copy's worker, the device's
    # calls from several threads, quarnel-cli's search and diskcopy) in
    # quarnel_worker_tests; the window's (the map, Find, Copy and Save, the disk
    # checks, the tool dialogs, the port's calls from a worker) in the app
    # tests below. Qt is not built with the sanitizer: what Qt's own code
    # touches is not checked (ignore_noninstrumented_modules), and the calls
    # the program queues to the window's thread tell the sanitizer of the
    # queue's order (app/window_port.h). Built by clang: gcc's sanitizer
    # also instruments the resolver of a function built for several
    # processors (volume_map.cpp's target_clones), which then runs before the
    # sanitizer is set up and crashes the program at its start.
    tsan=-fsanitize=thread
    tsan_app_tests=(port_test panes_test test_map_panel test_exfat_screens test_copy_find_dialogs
                    test_disk_check_dialogs test_tool_dialogs)
    # (A build-tsan configured by gcc before is made anew: a compiler
    # changed in a kept cache drops the flags.)
    if [ -f build-tsan/CMakeCache.txt ] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang++$' build-tsan/CMakeCache.txt; then
      rm -rf build-tsan
    fi
    CC=clang CXX=clang++ cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARNEL_GUI=ON \
      -DCMAKE_C_FLAGS="$tsan" -DCMAKE_CXX_FLAGS="$tsan" \
      -DCMAKE_EXE_LINKER_FLAGS="$tsan" -DCMAKE_MODULE_LINKER_FLAGS="$tsan"
    cmake --build build-tsan -j"$jobs" --target quarnel_worker_tests quarnel-cli "${tsan_app_tests[@]}"
    (cd build && ctest --output-on-failure -j"$jobs")
    # Every third image of the corpus there: each command costs several
    # times more under the sanitizers.
    (cd build-sanitize && QUARNEL_CORPUS_STRIDE=3 ctest --output-on-failure -j"$jobs" -E '^(golden_cli|Layers\.)')
    tsan_options="halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1"
    TSAN_OPTIONS="$tsan_options" ./build-tsan/bin/quarnel_worker_tests
    for t in "${tsan_app_tests[@]}"; do
      TSAN_OPTIONS="$tsan_options" QT_QPA_PLATFORM=offscreen "./build-tsan/bin/$t" -silent
    done
    # Each parser's fuzz target for 10 s on its checked-in seeds (clang's
    # libFuzzer): a crash or a broken invariant fails the run.
    fuzz/ci.sh 10
    ;;
  clang)
    # The core, quarnel-cli and the core's whole test suite compiled by
    # clang, its warnings errors too (the window is gcc's build alone).
    install_packages
    CC=clang CXX=clang++ cmake -S . -B build-clang -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARNEL_GUI=OFF
    cmake --build build-clang -j"$(nproc)" --target quarnel_tests quarnel-cli
    ;;
  build)
    build
    ;;
  *)
    sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
