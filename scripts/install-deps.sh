#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the simulator need. As root it runs
# apt-get itself; otherwise it prints the line to run.
set -euo pipefail
pkgs=(build-essential cmake pkg-config clang libssl-dev openssl libxml2-dev libcurl4-openssl-dev curl
      libtomcrypt-dev libboost-dev libgtest-dev googletest libbenchmark-dev tar gzip gawk
      coreutils python3 strace zlib1g-dev)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
else
  echo "Missing packages. Run as root:"
  echo "  apt-get update && apt-get install -y ${missing[*]}"
  exit 1
fi
