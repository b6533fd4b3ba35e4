#!/usr/bin/env bash
# Installs what building, running and testing Quillmere Kavra needs on Debian 12.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
    build-essential cmake ninja-build pkg-config \
    qt6-base-dev qt6-base-dev-tools libqt6svg6-dev qt6-qpa-plugins \
    libsqlite3-dev sqlite3 libssl-dev libjsoncpp-dev libudev-dev libgl1-mesa-dev qt6-webengine-dev liboauth-dev openssl \
    libxcb1-dev 7zip fonts-dejavu-core fonts-dejavu-extra fonts-noto-cjk xvfb xauth xdotool openbox \
    pkexec polkitd >/dev/null
