#!/usr/bin/env bash
# Installs the Debian packages needed to build, test and run Morvi Direzi.
# Idempotent: packages already present are left as they are.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache mold
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite qt6-websockets-dev qt6-svg-dev
  qt6-multimedia-dev qcoro-qt6-dev libqt6opengl6-dev libgl-dev
  libtomlplusplus-dev libboost-json1.81-dev libsimdjson-dev
  libquazip1-qt6-dev qtkeychain-qt6-dev gnome-keyring libssl-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  tzdata fonts-dejavu-core fonts-wqy-microhei fonts-material-design-icons-iconfont xvfb xauth xdotool openbox imagemagick x11-utils libxcb1-dev libfontconfig-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
echo "install-deps: installed ${#missing[@]} packages"
