#!/bin/sh
# weather_now_cli_test.sh WEATHER_NOW VERSION
# The example's command line: where help, version and usage errors go, and the exit
# status of each. None of these cases reaches the network.
set -u
weather_now=$1 version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# expect STATUS STREAM FIRST_LINE [ARGS...]: STREAM (stdout or stderr) starts with
# FIRST_LINE and the other stream is empty.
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
}

usage="usage: weather-now KEY PLACE REGION"
expect 0 stdout "$usage" --help
expect 0 stdout "$usage" -h
expect 0 stdout "weather-now (netweather) $version" --version
expect 64 stderr "$usage"
expect 64 stderr "$usage" --bogus
expect 64 stderr "$usage" KEY PLACE
expect 64 stderr "$usage" KEY PLACE REGION EXTRA
expect 64 stderr "$usage" --help --version
[ "$failures" -eq 0 ] && echo "weather-now command line: all cases pass"
exit $((failures != 0))
