#!/usr/bin/env bash
# Builds the libFuzzer programs with Clang (address and undefined-behaviour checks) in
# build/fuzz and runs each target for a while, starting from its seed corpus in fuzz/corpus.
# New inputs go to a scratch corpus under /tmp, findings and logs to build/fuzz; nothing in
# the repository's sources is written.
#
#   scripts/fuzz.sh [-t SECONDS] [-j PARALLEL] [TARGET...]
#     -t  how long each target runs (default 600)
#     -j  how many targets run at once (default 1)
#     TARGET  device_list tftp_answer upload_answers snmp_version report
#             (default: all)
# The exit status is non-zero when a target found a failing input; its file is named in
# the summary.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=600
parallel=1
while getopts "t:j:" opt; do
  case "$opt" in
    t) seconds=$OPTARG ;;
    j) parallel=$OPTARG ;;
    *) echo "usage: $0 [-t SECONDS] [-j PARALLEL] [TARGET...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=(device_list tftp_answer upload_answers snmp_version report)

build="$root/build/fuzz"
scratch="${PLINVAR_FUZZ_SCRATCH:-/tmp/plinvar-fuzz}"

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DPLINVAR_BUILD_FUZZERS=ON -DPLINVAR_BUILD_APP=OFF -DPLINVAR_BUILD_TESTS=OFF >/dev/null || exit 1
cmake --build "$build" -j2 --target "${targets[@]/#/fuzz_}" || exit 1

# Longest input per target: enough for the longest line, datagram or caption that matters.
max_len() {
  case "$1" in
    device_list) echo 4096 ;;
    tftp_answer) echo 1024 ;;
    upload_answers) echo 8192 ;;
    snmp_version) echo 1500 ;;
    *) echo 4096 ;;
  esac
}

run_one() {
  local target=$1
  local corpus="$scratch/$target"
  local findings="$build/findings/$target"
  local log="$build/logs/$target.log"
  mkdir -p "$corpus" "$findings" "$build/logs"
  # The scratch corpus comes first: libFuzzer writes new inputs only to the first folder.
  (cd "$findings" && MIBS= SNMP_PERSISTENT_DIR="$scratch/snmp-persist" \
    "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len="$(max_len "$target")" \
      -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "$root/fuzz/corpus/$target") \
    >"$log" 2>&1
  local status=$?
  local execs corpus_size
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  corpus_size=$(find "$corpus" -type f | wc -l)
  if [ "$status" -eq 0 ]; then
    echo "$target: ok, ${seconds}s, ${execs:-?} executions, $corpus_size inputs in $corpus"
  else
    echo "$target: FAILED (status $status), see $log; findings in $findings:"
    ls "$findings"
  fi
  return "$status"
}

failed=0
pids=()
for target in "${targets[@]}"; do
  run_one "$target" &
  pids+=($!)
  if [ "${#pids[@]}" -ge "$parallel" ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do
  wait "$pid" || failed=1
done
exit "$failed"
