#!/bin/sh
# weather_now_cli_test.sh WEATHER_NOW VERSION
# The example's command line: where help, version and usage errors go, which option
# values it takes, and the exit status of each. None of these cases reaches the
# network: each case with three operands names a service that no client accepts
# (ftp://), so that even a wrongly accepted command line stops before connecting.
set -u
weather_now=$1 version=$2
# The proxy settings are each case's own.
unset http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY REQUEST_METHOD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# expect STATUS STREAM FIRST_LINE [ARGS...]: STREAM (stdout or stderr) starts with
# FIRST_LINE, the other stream is empty, and neither shows any part of the key.
key=s3cret-key
expect() {
  status=$1 stream=$2 first=$3
  shift 3
  "$weather_now" "$@" >"$work/stdout" 2>"$work/stderr"
  got=$?
  other=stderr
  [ "$stream" = stderr ] && other=stdout
  if [ "$got" -ne "$status" ]; then
    echo "weather-now $*: exit status $got, expected $status"
    failures=$((failures + 1))
  fi
  if [ "$(head -n 1 "$work/$stream")" != "$first" ]; then
    echo "weather-now $*: $stream starts with '$(head -n 1 "$work/$stream")', expected '$first'"
    failures=$((failures + 1))
  fi
  if [ -s "$work/$other" ]; then
    echo "weather-now $*: unexpected $other: $(cat "$work/$other")"
    failures=$((failures + 1))
  fi
  if grep -q -e s3cret -e hunter2 "$work/stdout" "$work/stderr"; then
    echo "weather-now $*: the output shows the key or the proxy's password"
    failures=$((failures + 1))
  fi
}

# usage_error REASON [ARGS...]: status 64, REASON (if any) and then the usage on
# stderr, nothing on stdout.
usage_error() {
  reason=$1
  shift
  if [ -n "$reason" ]; then
    expect 64 stderr "weather-now: $reason" "$@"
    if [ "$(sed -n 2p "$work/stderr")" != "$usage" ]; then
      echo "weather-now $*: the usage does not follow the reason"
      failures=$((failures + 1))
    fi
  else
    expect 64 stderr "$usage" "$@"
  fi
}

usage="usage: weather-now [OPTION...] [KEY] PLACE REGION"
expect 0 stdout "$usage" --help
expect 0 stdout "$usage" -h
expect 0 stdout "weather-now (netweather) $version" --version
"$weather_now" --help >"$work/help"
for option in "--service URL" "--timeout SECONDS" "--ca-file FILE" "--retries N" "--proxy URL" "--noproxy LIST" \
  "--verbose"; do
  if ! grep -q -e "^  $option " "$work/help"; then
    echo "weather-now --help: no line for $option"
    failures=$((failures + 1))
  fi
done
if ! grep -q -e NET_WEATHER_API_KEY "$work/help"; then
  echo "weather-now --help: does not name NET_WEATHER_API_KEY"
  failures=$((failures + 1))
fi
# lost_output ARGS...: with stdout full (/dev/full) or closed, what would have gone
# there is lost: status 2 and one line on stderr saying why.
lost_output() {
  for lost in full closed; do
    if [ $lost = full ]; then
      "$weather_now" "$@" >/dev/full 2>"$work/stderr"
      got=$? reason="No space left on device"
    else
      "$weather_now" "$@" >&- 2>"$work/stderr"
      got=$? reason="Bad file descriptor"
    fi
    if [ "$got" -ne 2 ] || [ "$(cat "$work/stderr")" != "weather-now: cannot write the output: $reason" ]; then
      echo "weather-now $* with stdout $lost: exit status $got, stderr '$(cat "$work/stderr")'"
      failures=$((failures + 1))
    fi
  done
}
lost_output --help
lost_output -h
lost_output --version

usage_error ""
usage_error "" PLACE
usage_error "" KEY PLACE REGION EXTRA
usage_error "unknown option" --bogus
usage_error "unknown option" --help --version
usage_error "unknown option" --service ftp://localhost --timeout 2 --chatty KEY PLACE REGION
# A key that looks like an option is not shown back, before the operands or after them.
usage_error "unknown option" --$key PLACE REGION
usage_error "unknown option" --$key=x PLACE REGION
usage_error "an option after the operands" PLACE REGION --$key
usage_error "the option --verbose comes after the operands" KEY PLACE REGION --verbose
for option in --service --timeout --ca-file --retries --proxy --noproxy; do
  usage_error "an option without its value" $option
  usage_error "the option $option comes after the operands" --service ftp://localhost KEY PLACE REGION $option 2
  usage_error "the option $option comes after the operands" --service ftp://localhost KEY PLACE REGION $option=2
done
# Two operands take the key from the environment, which must hold one.
unset NET_WEATHER_API_KEY
usage_error "no KEY given, and NET_WEATHER_API_KEY is not set" PLACE REGION
export NET_WEATHER_API_KEY=
usage_error "no KEY given, and NET_WEATHER_API_KEY is not set" PLACE REGION
unset NET_WEATHER_API_KEY

# --timeout takes a decimal number of seconds above 0. Each valid one reaches the
# service URL, which is refused before anything is sent.
refused="weather-now: invalid service: the scheme is neither http nor https"
for seconds in 2.5 1 0.5 .5 5. 0.0001 999999999 007; do
  expect 2 stderr "$refused" --timeout "$seconds" --service ftp://localhost $key PLACE REGION
  expect 2 stderr "$refused" --timeout="$seconds" --service=ftp://localhost $key PLACE REGION
done
for seconds in 0 0.0 .000 0.0000 -1 +1 abc 2.5s 1e3 1,5 inf nan "" . 1.2.3 " 1" 1000000000 0x10; do
  usage_error "--timeout takes a number of seconds above 0, such as 2.5" --timeout "$seconds" --service ftp://localhost \
    $key PLACE REGION
done
# --retries takes a whole number from 0 to 10.
for retries in 0 1 10 007; do
  expect 2 stderr "$refused" --retries "$retries" --service ftp://localhost $key PLACE REGION
done
for retries in -1 +1 11 1.5 "" abc 99999999999; do
  usage_error "--retries takes a whole number from 0 to 10" --retries="$retries" --service ftp://localhost $key PLACE REGION
done

# The options reach the client, which refuses a bad service or CA file (status 2,
# its message) before anything is sent; "--" ends the options.
expect 2 stderr "$refused" --service ftp://localhost $key PLACE REGION
expect 2 stderr "weather-now: invalid service: a path is not allowed" --service http://localhost/api $key PLACE REGION
expect 2 stderr "weather-now: invalid service: a CA file is given for a service that is not https" \
  --service http://localhost --ca-file ca.pem $key PLACE REGION
expect 2 stderr "weather-now: invalid service: a CA file is given for a service that is not https" \
  --ca-file ca.pem $key PLACE REGION
expect 2 stderr "$refused" --service ftp://localhost -- $key PLACE REGION
expect 2 stderr "$refused" --service ftp://localhost -- -$key PLACE REGION
export NET_WEATHER_API_KEY=$key
expect 2 stderr "$refused" --service ftp://localhost PLACE REGION
unset NET_WEATHER_API_KEY
usage_error "" --service ftp://localhost -- $key PLACE REGION EXTRA

# The proxy: from the environment unless --proxy names one or none ("") and
# --noproxy gives a list; each refused before anything is sent, and no message
# shows its password.
bad_scheme="the scheme socks5 is not supported"
bad_entry='invalid noProxy: the entry "a/b" is neither a host name, an address nor a CIDR block'
service="--service http://localhost"
# shellcheck disable=SC2086
{
  expect 2 stderr "weather-now: invalid proxy: $bad_scheme" --proxy socks5://u:hunter2@p $service $key PLACE REGION
  expect 2 stderr "weather-now: $bad_entry" --noproxy a/b $service $key PLACE REGION
  export http_proxy=socks5://u:hunter2@p
  expect 2 stderr "weather-now: invalid proxy in http_proxy: $bad_scheme" $service $key PLACE REGION
  expect 2 stderr "weather-now: $bad_entry" --proxy http://127.0.0.1:9 --noproxy a/b $service $key PLACE REGION
  expect 2 stderr "weather-now: $bad_entry" --proxy "" --noproxy a/b $service $key PLACE REGION
  expect 2 stderr "weather-now: $bad_entry" --proxy= --noproxy=a/b $service $key PLACE REGION
  unset http_proxy
  export no_proxy=a/b
  expect 2 stderr "weather-now: invalid noProxy in no_proxy: ${bad_entry#invalid noProxy: }" --proxy http://p:1 \
    $service $key PLACE REGION
  unset no_proxy
}
[ "$failures" -eq 0 ] && echo "weather-now command line: all cases pass"
exit $((failures != 0))
