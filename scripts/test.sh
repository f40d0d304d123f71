#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and runs every test: once under AddressSanitizer +
# UndefinedBehaviorSanitizer (a debug build of everything), once under ThreadSanitizer (the
# core only: the Qt libraries are not instrumented); then builds the plain Release
# configuration a packager uses, without its tests, and installs its package. A plain debug
# run would repeat the first one without its checks. Needs root for the real peers on port
# 69/161.
set -uo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh || exit 1
bash scripts/check-format.sh || { echo "format check failed: run clang-format -i"; exit 1; }

failed=()
for preset in asan tsan; do
  echo "=== $preset"
  if ! { cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset"; }; then
    failed+=("$preset (build)")
    continue
  fi
  ctest --preset "$preset" || failed+=("$preset")
done

# A packager's plain Release build (no preset) must build too: optimisation brings warnings of
# its own that the debug presets never see. Build only; the presets ran the tests.
echo "=== plain release build"
if ! { cmake -S . -B build/plain -G Ninja -DCMAKE_BUILD_TYPE=Release -DPLINVAR_WERROR=ON \
         -DPLINVAR_BUILD_TESTS=OFF >/dev/null && cmake --build build/plain; }; then
  failed+=("plain release (build)")
else
  # The Debian package from it installs and runs.
  echo "=== Debian package"
  rm -f build/plain/plinvar_*.deb
  if ! { (cd build/plain && cpack -G DEB >/dev/null) &&
         apt-get install -y -q ./build/plain/plinvar_*.deb >/dev/null &&
         /usr/bin/plinvar-cli --version && man -w plinvar-cli >/dev/null; }; then
    failed+=("Debian package")
  fi
  apt-get remove -y -q plinvar >/dev/null 2>&1
fi

if [ "${#failed[@]}" -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all test runs passed"
