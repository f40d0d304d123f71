# Shared by the fault scenarios: sourced after scripts/fault-harness.sh.
#   PLINVAR_CLI   the plinvar-cli program
#   FH_NFQUEUE    the nfqueue_delay helper (delay is left out without it)

FAILURES=0

fail() {
  echo "FAIL: $*" >&2
  FAILURES=$((FAILURES + 1))
}

# A random image of BYTES bytes.
make_image() { head -c "$2" /dev/urandom >"$1"; }

# The "done" line of the run's JSON output for ADDRESS, and a field of such a line.
done_line() { grep '"event":"done"' "$1" | grep "\"address\":\"$2\"" | tail -1; }
json_field() {
  # Strings come back without quotes; null and numbers as they stand.
  echo "$1" | sed -n "s/.*\"$2\":\(\"\([^\"\\\\]\|\\\\.\)*\"\|[^,}]*\).*/\1/p" | sed 's/^"\(.*\)"$/\1/'
}

# check_device OUT ADDRESS STORED IMAGE: the device either upgraded with the image stored
# byte for byte, or failed with a text. Never a success over anything else. Prints the
# outcome.
check_device() {
  local out=$1 address=$2 stored=$3 image=$4 line outcome reason
  line=$(done_line "$out" "$address")
  if [ -z "$line" ]; then
    fail "$address: no done event"
    echo none
    return
  fi
  outcome=$(json_field "$line" outcome)
  reason=$(json_field "$line" reason)
  case "$outcome" in
    upgraded | unchanged | "not verified")
      # The upload went through: what the device stored must be our image.
      if ! cmp -s "$stored" "$image"; then
        fail "$address: '$outcome' but the stored image differs ($(stat -c %s "$stored") of $(stat -c %s "$image") bytes)"
      fi
      ;;
    failed)
      [ -n "$reason" ] || fail "$address: failed without a text"
      ;;
    *) fail "$address: unexpected outcome '$outcome'" ;;
  esac
  if grep "\"address\":\"$address\"" "$out" | grep -q '"stage":"complete"' &&
    ! cmp -s "$stored" "$image"; then
    fail "$address: \"Upgrade complete\" over a short or corrupt image"
  fi
  echo "$outcome"
}

# Lab waits: short protocol waits so a scenario takes seconds, long enough for 120 ms delays.
# The first answer of a real peer may take a busy machine seconds; the write request is sent
# again each block wait within that time.
LAB_WAITS=(--lab-snmp-timeout-ms 300 --lab-snmp-retries 3 --lab-request-wait-ms 5000
  --lab-block-wait-ms 250 --lab-echo-pause-ms 200 --lab-response-pause-ms 200
  --lab-response-queries 15)
