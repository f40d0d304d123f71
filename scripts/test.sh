#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and runs every test: once in a plain debug build, once
# under AddressSanitizer + UndefinedBehaviorSanitizer, once under ThreadSanitizer (the core
# only: the Qt libraries are not instrumented). Needs root for the real peers on port 69/161.
set -uo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh || exit 1
bash scripts/check-format.sh || { echo "format check failed: run clang-format -i"; exit 1; }

failed=()
for preset in dev asan tsan; do
  echo "=== $preset"
  if ! { cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset"; }; then
    failed+=("$preset (build)")
    continue
  fi
  ctest --preset "$preset" || failed+=("$preset")
done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all test runs passed"
