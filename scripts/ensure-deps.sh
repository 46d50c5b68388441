#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine, when run as
# root; otherwise prints the apt-get line that would. With "check", also what
# make check adds: clang-format, and clang with libFuzzer for the fuzz targets.
set -euo pipefail

packages=()
need() {  # need PACKAGE TEST...
  local package=$1
  shift
  "$@" >/dev/null 2>&1 || packages+=("$package")
}
need cmake command -v cmake
need g++ command -v g++
need make command -v make
need libgtest-dev test -e /usr/include/gtest/gtest.h
if [ "${1:-}" = check ]; then
  need clang-format command -v clang-format
  need clang-tidy command -v clang-tidy
  need clang command -v clang++
  need libclang-rt-dev compgen -G '/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-*.a'
  need lintian command -v lintian
  # The package test checks the example units and their man: links.
  need systemd command -v systemd-analyze
  need man-db command -v man
  # The Windows build, cross-built and run under Wine.
  need mingw-w64 command -v x86_64-w64-mingw32-g++-posix
  need wine command -v wine
  need wine64 test -e /usr/lib/wine/wine64
  # The 32-bit build runs in a 32-bit Wine prefix: Wine's 32-bit half, of
  # the i386 architecture.
  need wine32:i386 sh -c "dpkg-query -W -f '\${Status}' wine32:i386 | grep -q 'ok installed'"
  need groff-base command -v groff
  need bsdextrautils command -v col
  need googletest test -d /usr/src/googletest
  # The report's page, loaded by a real browser.
  need chromium command -v chromium
  # The Windows task's XML, checked as Task Scheduler reads it.
  need libxml2-utils command -v xmllint
fi

if [ ${#packages[@]} -eq 0 ]; then
  exit 0
fi
if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${packages[*]}"
  export DEBIAN_FRONTEND=noninteractive
  case " ${packages[*]} " in
    *:i386\ *) dpkg --add-architecture i386 ;;
  esac
  apt-get update -q
  apt-get install -y -q "${packages[@]}"
else
  echo "Missing build packages. Install them with:" >&2
  case " ${packages[*]} " in
    *:i386\ *) echo "  sudo dpkg --add-architecture i386 && sudo apt-get update" >&2 ;;
  esac
  echo "  sudo apt-get install -y ${packages[*]}" >&2
  exit 1
fi
