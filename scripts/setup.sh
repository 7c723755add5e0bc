#!/bin/sh
# Installs, only when missing, the Debian packages the build and tests need.
# Runs apt-get update at most once, and only when something must be installed.
set -e

# libclang-rt-dev holds clang's sanitizer and libFuzzer runtimes, which
# clang only recommends.
packages="cmake ninja-build g++ clang bison flex libboost-regex-dev \
libboost-program-options-dev libgtest-dev libgmock-dev libbenchmark-dev libclang-rt-dev"

missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" \
        || missing="$missing $p"
done

[ -z "$missing" ] && exit 0

echo "setup: installing$missing"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
