#!/bin/sh
# cases.sh STAND_IN WAIT_FOR_READY PROGRAM
# Run inside a private network namespace: for each case, starts the stand-in
# service on port 80 with that case's options, runs PROGRAM against it, stops the
# service, and compares PROGRAM's output and exit status with the expected ones.
set -u
stand_in=$1 wait_for_ready=$2 program=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
key=caller-key

# Documents of the caller's own, as the service words them.
printf '%s' '{"current_observation": {"observation_time": "Last Updated on June 1, 9:00 AM",
  "weather": "Heavy Rain Showers", "temp_f": 58.1, "relative_humidity": "94%",
  "wind_string": "From the West at 14 MPH", "feelslike_string": "58 F (14 C)"}}' >"$work/rain.json"
printf '%s' '{"current_observation": {"observation_time": "Last Updated on June 1, 9:00 AM",
  "weather": "Clear", "temp_f": 77, "relative_humidity": "40%",
  "wind_string": "Calm", "feelslike_string": "77 F (25 C)"}}' >"$work/clear.json"
printf '%s' '{"response": {"error": {"type": "querynotfound", "description": "No cities match"}}}' \
  >"$work/not-found.json"

failures=0
# check NAME EXPECTED_STATUS EXPECTED_OUTPUT PROGRAM_KEY PLACE REGION -- STAND_IN_OPTIONS...
check() {
  name=$1 want_status=$2 want_output=$3 program_key=$4 place=$5 region=$6
  shift 7
  rm -f "$work/ready"
  "$stand_in" --port 80 --api-key "$key" --ready-file "$work/ready" "$@" &
  service=$!
  if "$wait_for_ready" "$work/ready" "$service"; then
    output=$("$program" "$program_key" "$place" "$region")
    status=$?
  else
    output="(the stand-in service did not start)" status=70
  fi
  kill "$service" 2>/dev/null
  wait "$service" 2>/dev/null
  # The expected output is a pattern: * stands for a message of the system's.
  # shellcheck disable=SC2254
  case $output in
    $want_output) matched=yes ;;
    *) matched=no ;;
  esac
  if [ "$matched" = yes ] && [ "$status" -eq "$want_status" ]; then
    echo "ok:   $name"
  else
    echo "FAIL: $name: got status $status, output: $output; wanted $want_status, $want_output"
    failures=$((failures + 1))
  fi
}

check "a built-in place" 0 "umbrella: yes (Light Drizzle)" $key Strelsau Ruritania --
check "a document of our own, wet" 0 "umbrella: yes (Heavy Rain Showers)" $key Anywhere Somewhere -- \
  --document "$work/rain.json"
check "a document of our own, dry" 0 "umbrella: no (Clear)" $key Anywhere Somewhere -- \
  --document "$work/clear.json"
check "a status of our own, with an error document" 1 "umbrella: unknown (no observation)" $key Anywhere Somewhere -- \
  --document "$work/not-found.json" --status 404
check "a status of our own, with an observation" 0 "umbrella: no (Clear)" $key Anywhere Somewhere -- \
  --document "$work/clear.json" --status 503
check "a status of our own, without a document" 1 "umbrella: unknown (no observation)" $key Strelsau Ruritania -- \
  --status 503
check "a document of our own, in place of a fault" 0 "umbrella: yes (Heavy Rain Showers)" $key cut Faults -- \
  --document "$work/rain.json"
check "a wrong key" 1 "umbrella: unknown (no observation)" wrong-key Anywhere Somewhere -- \
  --document "$work/clear.json"
check "a reset connection" 2 "umbrella: unknown (*)" $key Anywhere Somewhere -- --reset
# The service listens on another port than the one the library asks.
check "no service at all" 2 "umbrella: unknown (*)" $key Anywhere Somewhere -- --port 81

[ $failures -eq 0 ]
