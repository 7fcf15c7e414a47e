# shellcheck shell=bash
# What the test and bench scripts share (scripts/check-package,
# scripts/check-syscalls, scripts/device-test, bench/run); sourced, not run:
#
#   defer COMMAND...      run COMMAND when the script exits (last in, first
#                         out), also after a failure or SIGINT/SIGTERM
#   setup_ns VAR...       a new network namespace per VAR, loopback up, its
#                         name stored in VAR; deleted when the script exits
#   cleanup_ns NAME...    deletes those namespaces now
#   slowwait SECONDS COMMAND...
#                         runs COMMAND every 0.1 s (SLOWWAIT_INTERVAL) until
#                         it succeeds, for SECONDS at most; returns its last
#                         status
#   pass / fail TEXT      a "PASS: TEXT" or "FAIL: TEXT" line, counted
#   die TEXT              fail, then exit 1
#   summary [NAME]        "NAME: N passed, M failed"
#   discover_lists MAC IPV4 [SENDER] <JSON
#                         whether the discover -json output JSON lists a
#                         device with hardware address MAC and the IPv4
#                         address IPV4 (answering from SENDER, when given);
#                         prints that device's entry
#   discover_count <JSON  the number of devices it lists
#
# A script that fails a check and still reaches its end exits 1. Sourcing sets
# the EXIT, INT and TERM traps: a script adds its own clean-up with defer.

LIB_DEFERRED=()
LIB_PASSED=0
LIB_FAILED=0

defer() {
  LIB_DEFERRED+=("$(printf '%q ' "$@")")
}

lib_exit() {
  local status=$? i
  set +e
  trap - EXIT
  for ((i = ${#LIB_DEFERRED[@]} - 1; i >= 0; i--)); do
    eval "${LIB_DEFERRED[i]}"
  done
  ((status != 0 || LIB_FAILED == 0)) || status=1
  exit "$status"
}
trap lib_exit EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

setup_ns() {
  local var name
  for var in "$@"; do
    name=${LIB_NS_PREFIX:-test}-${var,,}-$$-$RANDOM
    ip netns add "$name" || return 1
    defer cleanup_ns "$name"
    ip -n "$name" link set dev lo up
    printf -v "$var" '%s' "$name"
  done
}

cleanup_ns() {
  local ns
  for ns in "$@"; do
    [ -e "/run/netns/$ns" ] || continue
    ip netns delete "$ns" 2>/dev/null || true
  done
}

# No subshell per round: a check that races a timer (such as a reply's pause)
# loses no time to forks on a loaded machine.
slowwait() {
  local now=${EPOCHREALTIME//[!0-9]/} end status
  end=$((now + $1 * 1000000))
  shift
  while :; do
    status=0
    "$@" || status=$?
    ((status != 0)) || return 0
    now=${EPOCHREALTIME//[!0-9]/}
    ((now < end)) || return "$status"
    sleep "${SLOWWAIT_INTERVAL:-0.1}"
  done
}

pass() {
  echo "PASS: $*"
  LIB_PASSED=$((LIB_PASSED + 1))
}
fail() {
  echo "FAIL: $*"
  LIB_FAILED=$((LIB_FAILED + 1))
}
die() {
  fail "$@"
  exit 1
}
summary() {
  echo "${1:+$1: }$LIB_PASSED passed, $LIB_FAILED failed"
}

# The discover -json output on standard input: discover_lists prints the entry
# of the device with hardware address MAC and the IPv4 address IPV4 among its
# addresses (answering from SENDER, when given) and fails when there is none;
# discover_count prints the number of entries. Only the keys "address",
# "addresses", "mac" and "ips" are read: other keys, and their order, may change.
read -r -d '' LIB_DISCOVER_LISTS <<'EOF' || true
import json, sys

mac, ipv4 = sys.argv[1:3]
sender = sys.argv[3] if len(sys.argv) > 3 else None
try:
    devices = json.load(sys.stdin)
except ValueError as error:
    print(f"discover_lists: not JSON ({error})", file=sys.stderr)
    sys.exit(2)
for device in devices if isinstance(devices, list) else []:
    if not isinstance(device, dict):
        continue
    if device.get("mac") != mac or ipv4 not in (device.get("ips") or []):
        continue
    # One device answering from several addresses is one entry: the sender
    # may be its address or any of the addresses it answered from.
    if sender is not None and sender != device.get("address") and \
            sender not in (device.get("addresses") or []):
        continue
    print(json.dumps({key: device.get(key) for key in ("address", "mac", "ips")}))
    sys.exit(0)
sys.exit(1)
EOF
discover_lists() { python3 -c "$LIB_DISCOVER_LISTS" "$@"; }
discover_count() { python3 -c 'import json, sys; print(len(json.load(sys.stdin)))'; }
