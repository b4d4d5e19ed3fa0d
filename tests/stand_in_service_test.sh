#!/bin/sh
# stand_in_service_test.sh STAND_IN
# Run inside a private network namespace: the stand-in service's own behaviour that
# a caller's test relies on. It starts with a ready file that no planted link can
# redirect, serves HTTPS with a certificate made here, and fails to start with one
# line on stderr and exit status 2 when a file it needs cannot be used.
set -u
stand_in=$1
wait_for_ready="$(dirname "$stand_in")/wait-for-ready-file"
support=$(dirname "$(realpath "$0")")/support
work=$(mktemp -d)
service=
trap '[ -n "$service" ] && kill "$service" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# start NAME READY_FILE OPTIONS...: starts the service in the background and waits
# (at most 10 s) until READY_FILE is a regular file.
start() {
  name=$1 ready=$2
  shift 2
  python3 "$stand_in" --api-key test-key --ready-file "$ready" "$@" &
  service=$!
  sh "$wait_for_ready" "$ready" "$service" || fail "$name: the service did not start"
}

stop() {
  kill "$service" 2>/dev/null
  wait "$service" 2>/dev/null
  service=
}

# The ready file and the name the service once wrote it through are links planted
# to other files: the service replaces the ready file's link with a file of its own
# and writes through neither.
echo "not the service's" >"$work/target"
echo "not the service's either" >"$work/other-target"
ln -s "$work/target" "$work/ready.tmp"
ln -s "$work/other-target" "$work/ready"
start "planted links" "$work/ready" --port 8080
[ "$(cat "$work/target")" = "not the service's" ] || fail "planted links: the link's target was written"
[ "$(cat "$work/other-target")" = "not the service's either" ] || fail "planted links: the ready file's target was written"
[ "$(cat "$work/ready")" = "$service" ] || fail "planted links: the ready file holds '$(cat "$work/ready")', not the PID $service"
[ "$(find "$work" -name '*.tmp' ! -type l | wc -l)" -eq 0 ] || fail "planted links: a temporary file was left"
stop

# HTTPS with the tests' throwaway CA (ca.pem) and its certificate for localhost
# (tls-test.*), among others made alongside.
sh "$support/make-test-certificates" "$work/tls" || exit 1
start "https" "$work/https-ready" --port 8443 --tls-cert "$work/tls/tls-test.pem" --tls-key "$work/tls/tls-test.key"
# fetch KEY: the status and the weather of Strelsau over HTTPS, the CA trusted.
fetch() {
  python3 - "$work/tls/ca.pem" "$1" <<'EOF'
import json, ssl, sys, urllib.error, urllib.request
context = ssl.create_default_context(cafile=sys.argv[1])
url = "https://localhost:8443/api/%s/conditions/q/Ruritania/Strelsau.json" % sys.argv[2]
try:
    with urllib.request.urlopen(url, context=context, timeout=10) as reply:
        print(reply.status, json.load(reply)["current_observation"]["weather"])
except urllib.error.HTTPError as error:
    print(error.code)
except Exception as error:
    print(type(error).__name__, error)
EOF
}
got=$(fetch test-key)
[ "$got" = "200 Light Drizzle" ] || fail "https: the right key gets '$got'"
got=$(fetch wrong-key)
[ "$got" = "401" ] || fail "https: a wrong key gets '$got'"
stop

# A file the service cannot use: one line on stderr, exit status 2, nothing started.
# case NAME EXPECTED_LINE OPTIONS...
case_fails_to_start() {
  name=$1 want=$2
  shift 2
  python3 "$stand_in" --api-key test-key --port 8081 --ready-file "$work/never" "$@" 2>"$work/stderr" &
  pid=$!
  tries=0
  while kill -0 "$pid" 2>/dev/null && [ $tries -lt 100 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    fail "$name: the service started"
  fi
  wait "$pid"
  status=$?
  [ "$status" -eq 2 ] || fail "$name: exit status $status, expected 2"
  [ "$(cat "$work/stderr")" = "stand-in-service: $want" ] || fail "$name: stderr '$(cat "$work/stderr")', expected '$want'"
  [ ! -e "$work/never" ] || fail "$name: the ready file was written"
}
case_fails_to_start "a missing document" "cannot read --document $work/missing.json: No such file or directory" \
  --document "$work/missing.json"
case_fails_to_start "a folder as the document" "cannot read --document $work: Is a directory" --document "$work"
case_fails_to_start "a missing certificate" "cannot read --tls-cert $work/missing.pem: No such file or directory" \
  --tls-cert "$work/missing.pem" --tls-key "$work/tls/tls-test.key"
case_fails_to_start "a missing key" "cannot read --tls-key $work/missing.pem: No such file or directory" \
  --tls-cert "$work/tls/tls-test.pem" --tls-key "$work/missing.pem"
case_fails_to_start "a file without a certificate" \
  "--tls-cert $work/tls/empty.pem and --tls-key $work/tls/tls-test.key are not a PEM certificate and its key" \
  --tls-cert "$work/tls/empty.pem" --tls-key "$work/tls/tls-test.key"
case_fails_to_start "a key of another certificate" \
  "--tls-cert $work/tls/tls-test.pem and --tls-key $work/tls/other-name.key are not a PEM certificate and its key: the key is not the certificate's" \
  --tls-cert "$work/tls/tls-test.pem" --tls-key "$work/tls/other-name.key"

[ "$failures" -eq 0 ] && echo "stand-in service: all cases pass"
exit $((failures != 0))
