#!/usr/bin/env bash
# Set-up, build, run and test Quarnel on Debian 12.
#   ./dev.sh run [QUARNEL OPTIONS]   install what is missing, build, start quarnel
#                                    (on the demo disk set unless drives are given)
#   ./dev.sh test                    install what is missing, build, run every test
#                                    (the core's suite also under ASan+UBSan, the
#                                    search and copy workers under TSan)
#   ./dev.sh build                   install what is missing and build
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev libglx-dev fonts-dejavu-core
  libgtest-dev libgmock-dev libbenchmark-dev
  dosfstools mtools fdisk gdisk sleuthkit xxd zlib1g-dev time
  exfatprogs exfat-fuse fuse3
  clang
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
    # The workers of search and floppy copy under the thread sanitizer.
    tsan=-fsanitize=thread
    cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARNEL_GUI=OFF \
      -DCMAKE_C_FLAGS="$tsan" -DCMAKE_CXX_FLAGS="$tsan" \
      -DCMAKE_EXE_LINKER_FLAGS="$tsan" -DCMAKE_MODULE_LINKER_FLAGS="$tsan"
    cmake --build build-tsan -j"$jobs" --target quarnel_worker_tests
    (cd build && ctest --output-on-failure -j"$jobs")
    # Every third image of the corpus there: each command costs several
    # times more under the sanitizers.
    (cd build-sanitize && QUARNEL_CORPUS_STRIDE=3 ctest --output-on-failure -j"$jobs" -E '^(golden_cli|Layers\.)')
    TSAN_OPTIONS=halt_on_error=1 ./build-tsan/bin/quarnel_worker_tests \
      --gtest_filter='Backends/Search.*:Backends/SearchReads.*:Backends/FloppyCopy.*:SearchReaders.*:JobRunner.*:FindJob.*:CopyJob.*:WalkJobsExfat.*:MapJob.*:MapInput.*:ScanJob.*'
    # Each parser's fuzz target for 10 s on its checked-in seeds (clang's
    # libFuzzer): a crash or a broken invariant fails the run.
    fuzz/ci.sh 10
    ;;
  build)
    build
    ;;
  *)
    sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
