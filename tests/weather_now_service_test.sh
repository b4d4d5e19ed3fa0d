#!/bin/sh
# weather_now_service_test.sh WEATHER_NOW STAND_IN http|timeout|https
# Run inside a private network namespace: weather-now with --service, --timeout and
# (https) --ca-file against the stand-in service, on port 8080 over HTTP (http: the
# replies; timeout: a server that stalls) or 8443 over HTTPS with the tests' throwaway
# CA, made here. Checks each case's exit status and output, and that no output
# shows the key.
set -u
# The proxy settings are each case's own.
unset http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY REQUEST_METHOD
weather_now=$(realpath "$1") stand_in=$(realpath "$2") mode=$3
support=$(dirname "$(realpath "$0")")/support
work=$(mktemp -d)
cd "$work" || exit 1
service=
trap '[ -n "$service" ] && kill "$service" 2>/dev/null; rm -rf "$work"' EXIT
key=s3cret-key
failures=0

if [ "$mode" = https ]; then
  # The tests' throwaway CA (ca.pem) and its certificate for localhost (tls-test.*).
  sh "$support/make-test-certificates" . || exit 1
  port=8443
  set -- --tls-cert tls-test.pem --tls-key tls-test.key
else
  port=8080
  set --
fi
python3 "$stand_in" --api-key $key --port $port --ready-file "$work/ready" "$@" &
service=$!
tries=0
while [ ! -f "$work/ready" ] && [ $tries -lt 100 ] && kill -0 "$service" 2>/dev/null; do
  sleep 0.1
  tries=$((tries + 1))
done
if [ ! -f "$work/ready" ]; then
  echo "FAIL: the stand-in service did not start"
  exit 1
fi

# check NAME STATUS STDOUT STDERR ARGS...: STDOUT and STDERR are patterns (* stands
# for any text) that the whole of each stream must match.
check() {
  name=$1 want_status=$2 want_stdout=$3 want_stderr=$4
  shift 4
  "$weather_now" "$@" >"$work/stdout" 2>"$work/stderr"
  status=$?
  stdout=$(cat "$work/stdout") stderr=$(cat "$work/stderr")
  ok=yes
  [ "$status" -eq "$want_status" ] || ok=no
  # shellcheck disable=SC2254
  case $stdout in $want_stdout) ;; *) ok=no ;; esac
  # shellcheck disable=SC2254
  case $stderr in $want_stderr) ;; *) ok=no ;; esac
  case $stdout$stderr in *s3cret* | *hunter2*) ok=no ;; esac
  if [ $ok = yes ]; then
    echo "ok:   $name"
  else
    echo "FAIL: $name: status $status, stdout '$stdout', stderr '$stderr';"
    echo "      wanted $want_status, '$want_stdout', '$want_stderr', and no key"
    failures=$((failures + 1))
  fi
}

# check_lost NAME full|closed ARGS...: with stdout full (/dev/full) or closed, the
# printed observation is lost: status 2 and one line on stderr saying why. A closed
# stdout's number must not go to the connection, which would take the output.
check_lost() {
  name=$1 lost=$2
  shift 2
  if [ "$lost" = full ]; then
    "$weather_now" "$@" >/dev/full 2>"$work/stderr"
    status=$? reason="No space left on device"
  else
    "$weather_now" "$@" >&- 2>"$work/stderr"
    status=$? reason="Bad file descriptor"
  fi
  stderr=$(cat "$work/stderr")
  if [ "$status" -eq 2 ] && [ "$stderr" = "weather-now: cannot write the output: $reason" ]; then
    echo "ok:   $name"
  else
    echo "FAIL: $name: status $status, stderr '$stderr'; wanted 2, 'weather-now: cannot write the output: $reason'"
    failures=$((failures + 1))
  fi
}

strelsau='Observation {obsTime = "Last Updated on March 4, 7:15 AM RMT", obsWeather = "Light Drizzle", obsTemp = 51.8, obsRelHumidity = "87%", obsWind = "From the SW at 6 MPH", obsFeelsLike = "51.8 F (11.0 C)"}'
zenda='Observation {obsTime = "Last Updated on March 4, 7:20 AM RMT", obsWeather = "Fog", *}'
no_observation_401='weather-now: no observation (HTTP 401: the reply has no "current_observation"); the service said "*this key does not exist*"'

if [ "$mode" = https ]; then
  tls="--service https://localhost:$port --ca-file ca.pem"
  # shellcheck disable=SC2086
  {
    check "a present observation" 0 "$strelsau" "" $tls $key Strelsau Ruritania
    check "a present observation within a time limit" 0 "$zenda" "" --timeout 30 $tls $key Zenda Ruritania
    check "an absent observation" 1 "" "$no_observation_401" $tls wrong-key Strelsau Ruritania
    check "a server that stalls, past the time limit" 2 "" "weather-now: read: timed out" --timeout 0.5 $tls $key stall Faults
  }
  check "the system's CAs, none of which signed the certificate" 2 "" "weather-now: tls with localhost port $port: certificate verify failed*" \
    --service https://localhost:$port $key Strelsau Ruritania
  check "a CA file that is missing" 2 "" "weather-now: tls: cannot load CA file*" \
    --service https://localhost:$port --ca-file missing.pem $key Strelsau Ruritania
elif [ "$mode" = timeout ]; then
  check "a server that stalls, past the time limit" 2 "" "weather-now: read: timed out" \
    --timeout 0.5 --service http://localhost:$port $key stall Faults
else
  check "a present observation, by address" 0 "$strelsau" "" --service http://127.0.0.1:$port $key Strelsau Ruritania
  check "a present observation, by IPv6 address, within a time limit" 0 "$zenda" "" \
    --timeout 30 --service "http://[::1]:$port/" $key Zenda Ruritania
  check "an absent observation, an HTML page" 1 "" 'weather-now: no observation (HTTP 404: JSON syntax error at byte 0); the service said "<!DOCTYPE html>*"' \
    --service http://localhost:$port $key Atlantis Ruritania
  check "an absent observation, a wrong key" 1 "" "$no_observation_401" \
    --service http://localhost:$port wrong-key Strelsau Ruritania
  check "what the call did, with --verbose" 0 "$strelsau" \
    "weather-now: http://127.0.0.1:$port, new connection, 1 attempt, no cache, HTTP 200, * ms" \
    --verbose --service http://127.0.0.1:$port $key Strelsau Ruritania
  export NET_WEATHER_API_KEY=$key
  check "the key from the environment" 0 "$strelsau" "" --service http://127.0.0.1:$port Strelsau Ruritania
  unset NET_WEATHER_API_KEY
  check_lost "a present observation, stdout full" full --service http://127.0.0.1:$port $key Strelsau Ruritania
  check_lost "a present observation, stdout closed" closed --service http://127.0.0.1:$port $key Strelsau Ruritania
  check "no service at the port" 2 "" "weather-now: connect to 127.0.0.1 port 8081: Connection refused" --service http://127.0.0.1:8081 $key Strelsau Ruritania
  # The stand-in answers requests in absolute form, as a proxy in front of a service
  # at 8081, where nothing listens: only a call through the proxy succeeds.
  refused="weather-now: connect to 127.0.0.1 port 8081: Connection refused"
  behind="--service http://127.0.0.1:8081"
  # shellcheck disable=SC2086
  {
    export http_proxy=u:hunter2@127.0.0.1:$port
    check "through the environment's proxy, with --verbose" 0 "$strelsau" \
      "weather-now: http://127.0.0.1:8081 via proxy 127.0.0.1:$port, new connection, 1 attempt, no cache, HTTP 200, * ms" \
      --verbose $behind $key Strelsau Ruritania
    check "--proxy \"\" goes directly" 2 "" "$refused" --proxy "" $behind $key Strelsau Ruritania
    check "--noproxy names the service" 2 "" "$refused" --noproxy 127.0.0.1 $behind $key Strelsau Ruritania
    export no_proxy=127.0.0.0/8
    check "no_proxy names the service" 2 "" "$refused" $behind $key Strelsau Ruritania
    check "--noproxy \"\" overrides no_proxy" 0 "$strelsau" "" --noproxy "" $behind $key Strelsau Ruritania
    unset no_proxy
    export http_proxy=http://127.0.0.1:8083
    check "--proxy overrides the environment's" 0 "$strelsau" "" --proxy http://127.0.0.1:$port $behind $key Strelsau \
      Ruritania
    check "the environment's proxy, which is not there" 2 "" \
      "weather-now: connect to 127.0.0.1 port 8083: Connection refused" $behind $key Strelsau Ruritania
    unset http_proxy
  }
fi

# A service whose every place answers 503 (asking to wait a second), then 200: one
# retry reaches the observation; without retries the service's words and its time
# are shown.
if [ "$mode" = http ]; then
  python3 "$stand_in" --api-key $key --port 8082 --ready-file "$work/scripted-ready" \
    --script '503:Retry-After=1,200' &
  scripted=$!
  tries=0
  while [ ! -f "$work/scripted-ready" ] && [ $tries -lt 100 ] && kill -0 "$scripted" 2>/dev/null; do
    sleep 0.1
    tries=$((tries + 1))
  done
  check "a 503, then the observation, with one retry" 0 "$strelsau" "" \
    --retries 1 --timeout 30 --service http://127.0.0.1:8082 $key Strelsau Ruritania
  check "a 503 without retries" 1 "" \
    'weather-now: no observation (HTTP 503: * retry after 1 s); the service said "*the service is unavailable*"' \
    --service=http://127.0.0.1:8082 $key Zenda Ruritania
  kill "$scripted" 2>/dev/null
  wait "$scripted" 2>/dev/null
fi

[ "$failures" -eq 0 ] && echo "weather-now against the stand-in ($mode): all cases pass"
exit $((failures != 0))
