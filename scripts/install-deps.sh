#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
#   scripts/install-deps.sh [PACKAGE...]
# With PACKAGEs: those as well (the fuzzing and benchmark scripts' tools).
set -euo pipefail

packages=("$@"
  cmake g++ make pkg-config ccache
  libssl-dev libdeflate-dev zlib1g-dev nlohmann-json3-dev libfuzzy-dev ssdeep
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev xvfb xauth x11-utils
  osslsigncode
  librsvg2-bin
  desktop-file-utils appstream xdg-utils shared-mime-info libfile-mimeinfo-perl bash-completion man-db
  dpkg-dev file
  icoutils imagemagick
  python3-pefile binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
  gcc-mingw-w64-x86-64 gcc-mingw-w64-i686
  libpugixml-dev libcapstone-dev libyara-dev yara
  pybind11-dev python3-dev
  mono-mcs
  python3-pytest python3-jsonschema python3-pandas rapidjson-dev
  wine64
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
