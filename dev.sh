#!/usr/bin/env bash
# Set-up, build, run and test Quarnel on Debian 12.
#   ./dev.sh run [QUARNEL OPTIONS]   install what is missing, build, start quarnel
#                                    (on the demo disk set unless drives are given)
#   ./dev.sh test                    install what is missing, build, run every test
#                                    (the damaged-disk walks also under the sanitizers)
#   ./dev.sh build                   install what is missing and build
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev libglx-dev fonts-dejavu-core
  libgtest-dev libgmock-dev libbenchmark-dev
  dosfstools mtools fdisk sleuthkit xxd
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
    # The damaged-disk walks once more under the address and undefined-
    # behaviour sanitizers: a read outside a buffer fails them there.
    cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DQUARNEL_SANITIZE=ON -DQUARNEL_GUI=OFF \
      -DCMAKE_CXX_FLAGS=-fno-sanitize-recover=undefined
    cmake --build build-sanitize -j"$(nproc)" --target quarnel_tests
    (cd build-sanitize && ctest --output-on-failure -j"$(nproc)" -R 'DamagedDisk|GoodDisk')
    cd build
    ctest --output-on-failure -j"$(nproc)"
    ;;
  build)
    build
    ;;
  *)
    sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
