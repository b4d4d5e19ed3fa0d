#!/bin/sh
# stand_in_service_test.sh STAND_IN
# Run inside a private network namespace: the stand-in service's own behaviour that
# a caller's test relies on. It starts with a ready file that no planted link can
# redirect, serves HTTPS with a certificate made here, and fails to start with one
# line on stderr and exit status 2 when a file it needs cannot be used. It answers a
# wrong key with a 401 on every place, keeps connections open for further requests
# (unless --close, or idle past --keep-alive-timeout), follows a --script per place,
# adds --header to every reply, waits --delay, answers --any-place with made-up
# observations, marks 200s with --max-age and --etag and answers If-None-Match with a
# 304, refuses requests past --rate-limit with a 429, and logs each connection,
# request and close in --log without the key.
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

# check NAME GOT EXPECTED
check() {
  [ "$2" = "$3" ] || fail "$1: got '$2', expected '$3'"
}

# ask PORT OPTIONS... ACTIONS...: the tests' own HTTP client, below.
ask() {
  python3 "$work/client.py" "$@"
}
cat >"$work/client.py" <<'EOF'
# client.py PORT [--tls CA] [--send NAME:VALUE]... [--show NAME]... [--whole|--named] ACTION...
# The tests' own HTTP/1.1 client: runs each ACTION in turn over one connection to
# localhost:PORT (a new one once the service has closed or reset it) and prints a
# line for each:
#   /PATH      GET PATH, with the --send headers: "STATUS|SHOWN...|SUMMARY", each
#              --show header's value ("-" if absent) and the body's summary (the
#              weather, an error document's "type: description", "cut after N
#              bytes" if shorter than its Content-Length, else "N bytes");
#              with --named, an observation's summary is "WEATHER at FULL NAME
#              (OBSERVATION TIME)"; with --whole, the whole reply instead, on one
#              line; "closed" or
#              "reset" when the connection ends before a reply
#   idle=S     waits at most S seconds for the service to close the connection:
#              "closed" or "open"
#   reconnect  closes the connection; the next one resumes its TLS session
#   pause=S    waits S seconds
#   clock      the monotonic clock's milliseconds, as the service's log has them
# Every wait is bounded: 10 s for a reply.
import http.client, json, socket, ssl, sys, time

args = sys.argv[1:]
port = int(args.pop(0))
context, sends, shows, whole, named, actions = None, [], [], False, False, []
while args:
    arg = args.pop(0)
    if arg == "--tls":
        context = ssl.create_default_context(cafile=args.pop(0))
    elif arg == "--send":
        sends.append(args.pop(0))
    elif arg == "--show":
        shows.append(args.pop(0))
    elif arg == "--whole":
        whole = True
    elif arg == "--named":
        named = True
    else:
        actions.append(arg)

connection, session = None, None


def connect():
    global connection
    plain = socket.create_connection(("localhost", port), timeout=10)
    if context:
        plain = context.wrap_socket(plain, server_hostname="localhost", session=session)
    connection = plain


def drop():
    global connection, session
    if connection is not None:
        if context:
            session = connection.session
        connection.close()
    connection = None


def summary(body):
    try:
        document = json.loads(body)
        if "current_observation" in document:
            observation = document["current_observation"]
            if named:
                return (f"{observation['weather']} at {observation['display_location']['full']}"
                        f" ({observation['observation_time']})")
            return observation["weather"]
        error = document["response"]["error"]
        return f"{error['type']}: {error['description']}"
    except (ValueError, KeyError, TypeError):
        return f"{len(body)} bytes"


for action in actions:
    if action == "clock":
        print(f"{time.monotonic() * 1000:.3f}")
        continue
    if action == "reconnect":
        drop()
        continue
    if action.startswith("pause="):
        time.sleep(float(action[6:]))
        continue
    if connection is None:
        connect()
    if action.startswith("idle="):
        connection.settimeout(float(action[5:]))
        try:
            closed = connection.recv(1) == b""
            print("closed" if closed else "data")
        except TimeoutError:
            closed = False
            print("open")
        except OSError:
            closed = True
            print("closed")
        if closed:
            drop()
        else:
            connection.settimeout(10)
        continue
    request = f"GET {action} HTTP/1.1\r\nHost: localhost\r\n" + "".join(f"{h}\r\n" for h in sends) + "\r\n"
    try:
        connection.sendall(request.encode("latin-1"))
        reply = http.client.HTTPResponse(connection, method="GET")
        reply.begin()
        try:
            body = reply.read()
        except http.client.IncompleteRead as cut:
            print("|".join([str(reply.status)] + [reply.getheader(name, "-") for name in shows]
                           + [f"cut after {len(cut.partial)} bytes"]))
            drop()
            continue
    except ConnectionResetError:
        print("reset")
        drop()
        continue
    except (http.client.RemoteDisconnected, http.client.IncompleteRead, ssl.SSLEOFError, BrokenPipeError):
        print("closed")
        drop()
        continue
    if whole:
        head = f"{reply.status} {reply.reason} " + " ".join(f"{k}: {v}" for k, v in reply.getheaders())
        print(head + " " + body.decode("latin-1").replace("\n", " "))
    else:
        print("|".join([str(reply.status)] + [reply.getheader(name, "-") for name in shows] + [summary(body)]))
EOF

# requests LOG: each request line of LOG as "CONNECTION STATUS PATH".
requests() {
  awk -F '\t' '$2 == "request" { print $3, $6, $5 }' "$1"
}

# The service never writes the key, nor the wrong one the tests send, into LOG, and
# every line of LOG has its event's fields: a time in milliseconds, the event, the
# connection's number, then (connect) the protocol and the session, (request) the
# method, the path and the status, or (close) the cause.
check_log_lines() {
  name=$1 log=$2
  if grep -q -e test-key -e wrong-key "$log"; then fail "$name: the log shows a key"; fi
  bad=$(awk -F '\t' '
    $1 !~ /^[0-9]+\.[0-9][0-9][0-9]$/ || $3 !~ /^[1-9][0-9]*$/ { print; next }
    $2 == "connect" && NF == 5 && ($4 == "http" && $5 == "-" || $4 ~ /^TLSv1\.[23]$/ && $5 ~ /^(new|resumed)$/) { next }
    $2 == "request" && NF == 6 && $6 ~ /^([1-5][0-9][0-9]|-)$/ { next }
    $2 == "close" && NF == 4 && $4 ~ /^(client|server|idle|error)$/ { next }
    { print }' "$log")
  [ -z "$bad" ] || fail "$name: log lines out of form: $bad"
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
start "https" "$work/https-ready" --port 8443 --tls-cert "$work/tls/tls-test.pem" --tls-key "$work/tls/tls-test.key" \
  --log "$work/https.log"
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
# The log says which TLS connection resumed a session: the second, that offers the
# first's, for TLS 1.3 and, by default, for TLS 1.2.
strelsau=/api/test-key/conditions/q/Ruritania/Strelsau.json
: >"$work/https.log"
got=$(ask 8443 --tls "$work/tls/ca.pem" $strelsau reconnect $strelsau)
check "https: two connections" "$got" "200|Light Drizzle
200|Light Drizzle"
check "https: a resumed session" "$(awk -F '\t' '$2 == "connect" { print $5 }' "$work/https.log")" "new
resumed"
check_log_lines "https" "$work/https.log"
stop

strelsau=/api/test-key/conditions/q/Ruritania/Strelsau.json
zenda=/api/test-key/conditions/q/Ruritania/Zenda.json

# A wrong key gets the 401 on every place, those of Faults and unknown ones included;
# the log has each request, the key replaced, at the time of the client's clock.
echo "an earlier line" >"$work/plain.log"
start "plain" "$work/plain-ready" --port 8082 --log "$work/plain.log"
for place in Faults/reset Faults/cut Faults/status500 Faults/redirect Faults/stall Faults/other \
  Ruritania/Strelsau Nowhere/Unknown; do
  check "a wrong key on $place" "$(ask 8082 "/api/wrong-key/conditions/q/$place.json")" \
    "401|keynotfound: this key does not exist"
done
check "the log appended" "$(head -n 1 "$work/plain.log")" "an earlier line"
check "the log: a line for each connection, request and close" \
  "$(awk -F '\t' 'NR > 1 { print $2 }' "$work/plain.log" | sort | uniq -c | tr -s ' ')" " 8 close
 8 connect
 8 request"
: >"$work/plain.log"
# One connection carries several requests and stays open while idle; a client that
# asks for the connection's close gets it, said in the reply. The log's times are
# those of the client's monotonic clock.
got=$(ask 8082 --show Connection --show Keep-Alive clock $strelsau idle=1.5 $zenda clock)
check "requests over one connection" "$(echo "$got" | sed -n 2,4p)" "200|-|-|Light Drizzle
open
200|-|-|Fog"
before=$(echo "$got" | sed -n 1p) after=$(echo "$got" | sed -n 5p)
awk -F '\t' -v before="$before" -v after="$after" '
  $2 != "close" && ($1 < before || $1 > after) { bad = 1 }
  $2 == "request" { n++; connection[$3] = 1 }
  END { count = 0; for (c in connection) count++; exit !(n == 2 && count == 1 && !bad) }' \
  "$work/plain.log" || fail "requests over one connection: the log does not show both at their times, on one connection: $(cat "$work/plain.log")"
check "a client that asks for the close" "$(ask 8082 --send "Connection: close" --show Connection $strelsau idle=5)" \
  "200|close|Light Drizzle
closed"
check "the close in the log" "$(awk -F '\t' '$2 == "close" { cause = $4 } END { print cause }' "$work/plain.log")" server
# Neither a reply nor the log shows the key of a request line that does not parse,
# nor of a path that holds it twice.
got=$(ask 8082 --whole "/api/test-key/x HTTP/1.1 more")
case $got in
  400\ *) case $got in *test-key*) fail "a request line that does not parse: the reply shows the key: $got" ;; esac ;;
  *) fail "a request line that does not parse: got '$got'" ;;
esac
ask 8082 "$strelsau?again=test-key" >/dev/null
check "the key in the log" "$(requests "$work/plain.log" | tail -n 2 | cut -d ' ' -f 2-)" "400 -
404 /api/REDACTED/conditions/q/Ruritania/Strelsau.json?again=REDACTED"
check_log_lines "plain" "$work/plain.log"
stop

# --script: each place's n-th request with the key gets the n-th step, the last one
# repeating; a wrong key gets the 401 and takes no step. Each row: PATH, then the
# reply as "STATUS|Retry-After|X-Step|SUMMARY".
start "script" "$work/script-ready" --port 8082 --log "$work/script.log" \
  --script '503:Retry-After=2:X-Step=one,429:Retry-After=Wed\, 21 Oct 2015 07\:28\:00 GMT,200:X-Step=three'
while read -r path want; do
  check "script: $path" "$(ask 8082 --show Retry-After --show X-Step "$path")" "$want"
done <<TABLE
$strelsau 503|2|one|serviceunavailable: the service is unavailable, try again later
/api/wrong-key/conditions/q/Ruritania/Strelsau.json 401|-|-|keynotfound: this key does not exist
$strelsau 429|Wed, 21 Oct 2015 07:28:00 GMT|-|ratelimited: too many requests, slow down
$zenda 503|2|one|serviceunavailable: the service is unavailable, try again later
$strelsau 200|-|three|Light Drizzle
$strelsau 200|-|three|Light Drizzle
/api/test-key/conditions/q/Faults/reset.json 503|2|one|serviceunavailable: the service is unavailable, try again later
$zenda 429|Wed, 21 Oct 2015 07:28:00 GMT|-|ratelimited: too many requests, slow down
$zenda 200|-|three|Fog
/api/test-key/conditions/q/Nowhere/Unknown.json 503|2|one|serviceunavailable: the service is unavailable, try again later
/api/test-key/conditions/q/Nowhere/Unknown.json 429|Wed, 21 Oct 2015 07:28:00 GMT|-|ratelimited: too many requests, slow down
/api/test-key/conditions/q/Nowhere/Unknown.json 200|-|three|Light Drizzle
TABLE
check "script: the statuses in the log" "$(requests "$work/script.log" | awk '{ printf "%s ", $2 }')" \
  "503 401 429 503 200 200 503 429 200 503 429 200 "
check_log_lines "script" "$work/script.log"
stop
# A reset step, a step without a body, and --document's bytes for a 200 step.
printf '{"not": "a conditions document"}' >"$work/own.json"
start "script with a document" "$work/script-document-ready" --port 8082 --document "$work/own.json" \
  --script 'reset,500,304:ETag="v1",200'
check "script with a document" "$(ask 8082 --show ETag --show Content-Length $strelsau $strelsau $strelsau $zenda $zenda $strelsau)" \
  'reset
500|-|98|internalerror: the service failed, try again
304|"v1"|-|0 bytes
reset
500|-|98|internalerror: the service failed, try again
200|-|32|32 bytes'
got=$(ask 8082 --whole $strelsau)
case $got in *' {"not": "a conditions document"}') ;; *) fail "script with a document: got '$got'" ;; esac
stop

# --header: on every reply, whatever its kind.
start "header" "$work/header-ready" --port 8082 --header "X-Stand-In: one" --header "Cache-Control:max-age=60" \
  --script '200,503'
for path in $strelsau $strelsau /api/wrong-key/conditions/q/Ruritania/Strelsau.json /not/a/conditions/path; do
  got=$(ask 8082 --show X-Stand-In --show Cache-Control "$path" | cut -d '|' -f 1-3)
  case $got in
    ???'|one|max-age=60') ;;
    *) fail "header: $path gets '$got'" ;;
  esac
done
stop
start "header on faults" "$work/header-faults-ready" --port 8082 --header "X-Stand-In: one"
for place in cut status500 redirect; do
  check "header: Faults/$place" "$(ask 8082 --show X-Stand-In "/api/test-key/conditions/q/Faults/$place.json" | cut -d '|' -f 2)" one
done
stop

# By default no place but the built-in ones is answered, a 200 has neither ETag nor
# Cache-Control, and If-None-Match changes nothing.
start "defaults" "$work/defaults-ready" --port 8082
check "defaults" "$(ask 8082 --send 'If-None-Match: *' --show ETag --show Cache-Control $strelsau \
  /api/test-key/conditions/q/Utopia/Springfield.json)" "200|-|-|Light Drizzle
404|-|-|101 bytes"
stop

# --any-place: any other place of a region but Faults gets an observation of its own,
# named in it; the built-in places, Faults, a wrong key, an empty name and other paths
# answer as before, and a 2xx step of --script answers the place's own observation.
# Each row: PATH, then the reply as a pattern of "STATUS|SUMMARY" (an observation's
# as "WEATHER at NAME (TIME)").
any_place_cases() {
  while read -r path want; do
    got=$(ask 8082 --named "$path")
    # shellcheck disable=SC2254 # the expectation is a pattern
    case $got in $want) ;; *) fail "$1: $path gets '$got', expected '$want'" ;; esac
  done
}
start "any place" "$work/any-place-ready" --port 8082 --any-place
any_place_cases "any place" <<TABLE
/api/test-key/conditions/q/Utopia/Springfield.json 200|* at Springfield, Utopia (* at Springfield, Utopia)
/api/test-key/conditions/q/Utopia/San_Jos%C3%A9.json 200|* at San José, Utopia (* at San José, Utopia)
/api/test-key/conditions/q/Lilliput/Mildendo.json 200|* at Mildendo, Lilliput (*)
$strelsau 200|Light Drizzle at Stand-in (Last Updated on March 4, 7:15 AM RMT)
/api/test-key/conditions/q/Faults/status500.json 500|Light Drizzle at Stand-in (*)
/api/test-key/conditions/q/Faults/other.json 404|101 bytes
/api/test-key/conditions/q/Utopia/.json 404|101 bytes
/api/test-key/conditions/q//Springfield.json 404|101 bytes
/api/wrong-key/conditions/q/Utopia/Springfield.json 401|keynotfound: this key does not exist
/api/test-key/weather/Utopia/Springfield.json 404|101 bytes
TABLE
# Every made-up document is a conditions document with each member the decoder reads,
# of its kind; one place's is the same bytes each time, and places differ.
python3 - 8082 <<'EOF' || fail "any place: the documents"
import json, re, sys, urllib.request
places = ["Utopia/Springfield", "Utopia/Shelbyville", "Lilliput/Mildendo", "Blefuscu/Blefuscu_City",
          "Erewhon/Nowhere", "Atlantis/Poseidonia"]
def body(place):
    url = f"http://localhost:{sys.argv[1]}/api/test-key/conditions/q/{place}.json"
    with urllib.request.urlopen(url, timeout=10) as reply:
        return reply.read()
seen = set()
for place in places:
    first = body(place)
    if body(place) != first:
        sys.exit(f"{place}: two different documents")
    o = json.loads(first)["current_observation"]
    texts = ("observation_time", "weather", "relative_humidity", "wind_string", "feelslike_string")
    if not all(isinstance(o.get(name), str) for name in texts) or not isinstance(o.get("temp_f"), (int, float)) \
            or not -40 <= o["temp_f"] <= 130 or not re.fullmatch(r"[0-9]{1,3}%", o["relative_humidity"]):
        sys.exit(f"{place}: not a plausible observation: {o}")
    seen.add((o["weather"], o["temp_f"], o["relative_humidity"], o["wind_string"]))
if len(seen) < len(places) - 1:
    sys.exit(f"the places' observations hardly differ: {seen}")
EOF
stop
start "any place, scripted" "$work/any-place-script-ready" --port 8082 --any-place --script 503,200
any_place_cases "any place, scripted" <<TABLE
/api/test-key/conditions/q/Utopia/Springfield.json 503|serviceunavailable: the service is unavailable, try again later
/api/test-key/conditions/q/Utopia/Springfield.json 200|* at Springfield, Utopia (*)
/api/test-key/conditions/q/Faults/reset.json 503|*
/api/test-key/conditions/q/Faults/reset.json 200|Light Drizzle at Stand-in (*)
TABLE
stop

# --max-age and --etag: a 200 says max-age and carries its body's ETag, which one
# place's body keeps; a request whose If-None-Match names it (by the weak comparison,
# anywhere in the list, over several lines) or is "*" gets a 304 with the ETag and
# Cache-Control and no body. Each row: PATH|If-None-Match (- for none)|the reply as
# "STATUS|ETag|Cache-Control|Content-Length|SUMMARY".
start "etag" "$work/etag-ready" --port 8082 --any-place --max-age 5 --etag --log "$work/etag.log"
springfield=/api/test-key/conditions/q/Utopia/Springfield.json
tag() { ask 8082 --show ETag "$1" | cut -d '|' -f 2; }
strelsau_tag=$(tag $strelsau) zenda_tag=$(tag $zenda) springfield_tag=$(tag $springfield)
case $strelsau_tag in '"'*'"') ;; *) fail "etag: Strelsau's ETag is '$strelsau_tag', no strong entity tag" ;; esac
[ "$strelsau_tag" != "$zenda_tag" ] || fail "etag: Strelsau and Zenda share the ETag $strelsau_tag"
check "etag: one place's body keeps its tag" "$(tag $springfield)" "$springfield_tag"
opaque=$(echo "$strelsau_tag" | tr -d '"')
strelsau_200="200|$strelsau_tag|max-age=5|386|Light Drizzle"
strelsau_304="304|$strelsau_tag|max-age=5|-|0 bytes"
while IFS='|' read -r path none_match want; do
  if [ "$none_match" = - ]; then
    got=$(ask 8082 --show ETag --show Cache-Control --show Content-Length "$path")
  else
    got=$(ask 8082 --send "If-None-Match: $none_match" --show ETag --show Cache-Control --show Content-Length "$path")
  fi
  check "etag: $path with If-None-Match '$none_match'" "$got" "$want"
done <<TABLE
$strelsau|-|$strelsau_200
$strelsau|$strelsau_tag|$strelsau_304
$strelsau|W/$strelsau_tag|$strelsau_304
$strelsau|"one", $strelsau_tag , "two"|$strelsau_304
$strelsau|"one",,W/$strelsau_tag,|$strelsau_304
$strelsau|*|$strelsau_304
$strelsau|"one", "two"|$strelsau_200
$strelsau|$zenda_tag|$strelsau_200
$strelsau|$opaque|$strelsau_200
$strelsau|"$opaque|$strelsau_200
$strelsau|$strelsau_tag, *|$strelsau_200
$strelsau||$strelsau_200
$springfield|$springfield_tag|304|$springfield_tag|max-age=5|-|0 bytes
/api/wrong-key/conditions/q/Ruritania/Strelsau.json|$strelsau_tag|401|-|-|90|keynotfound: this key does not exist
/api/test-key/conditions/q/Faults/status500.json|*|500|-|-|386|Light Drizzle
TABLE
check "etag: If-None-Match over two lines" \
  "$(ask 8082 --send 'If-None-Match: "one"' --send "If-None-Match: $strelsau_tag" --show ETag $strelsau)" \
  "304|$strelsau_tag|0 bytes"
# A 304 leaves the connection open for the next request.
check "etag: a 304, then another request" \
  "$(ask 8082 --send "If-None-Match: $strelsau_tag" --show ETag $strelsau $zenda)" "304|$strelsau_tag|0 bytes
200|$zenda_tag|Fog"
check_log_lines "etag" "$work/etag.log"
check "etag: the log tells a 304 from a 200" "$(requests "$work/etag.log" | tail -n 2 | cut -d ' ' -f 2)" "304
200"
stop
# A step's own ETag or Cache-Control stands for the service's; --document's bytes get
# their tag; a step of another status gets none.
printf '{"not": "a conditions document"}' >"$work/own.json"
start "etag, scripted" "$work/etag-script-ready" --port 8082 --etag --max-age 60 --document "$work/own.json" \
  --script '200:ETag=W/"v1":Cache-Control=no-cache,200,503'
check "etag, scripted: a step's weak ETag, matched" \
  "$(ask 8082 --send 'If-None-Match: "v1"' --show ETag --show Cache-Control $strelsau)" '304|W/"v1"|no-cache|0 bytes'
document_tag=$(ask 8082 --show ETag $strelsau | cut -d '|' -f 2)
check "etag, scripted: each step of another place" "$(ask 8082 --send "If-None-Match: $document_tag" --show ETag \
  --show Cache-Control $zenda $zenda $zenda)" "200|W/\"v1\"|no-cache|32 bytes
304|$document_tag|max-age=60|0 bytes
503|-|-|serviceunavailable: the service is unavailable, try again later"
stop

# --rate-limit 3: of the conditions requests with the key, each one that finds 3
# answered in the second before it gets a 429 with Retry-After: 1 (a sliding window,
# which the log's times replay) and takes no step of --script (Zenda's first answer
# is still the first step); a wrong key and other paths are not counted.
start "rate limit" "$work/rate-limit-ready" --port 8082 --rate-limit 3 --script 503,200 --log "$work/rate-limit.log"
got=$(ask 8082 --show Retry-After $strelsau $strelsau $strelsau $zenda /api/wrong-key/conditions/q/Ruritania/Strelsau.json \
  /not/a/conditions/path pause=0.5 $zenda pause=0.7 $zenda $zenda $strelsau $zenda)
check "rate limit" "$got" "503|-|serviceunavailable: the service is unavailable, try again later
200|-|Light Drizzle
200|-|Light Drizzle
429|1|ratelimited: too many requests, slow down
401|-|keynotfound: this key does not exist
404|-|101 bytes
429|1|ratelimited: too many requests, slow down
503|-|serviceunavailable: the service is unavailable, try again later
200|-|Fog
200|-|Light Drizzle
429|1|ratelimited: too many requests, slow down"
awk -F '\t' '$2 == "request" && $5 ~ /\/api\/REDACTED\/conditions\// && $6 != 401 {
    at = $1; answered = 0
    for (i = 1; i <= n; i++) if (times[i] > at - 1000) answered++
    want = answered < 3 ? "answered" : "429"
    got = $6 == 429 ? "429" : "answered"
    if (want != got) { print "request at " at " got " $6 ", expected " want; bad = 1 }
    if (got == "answered") times[++n] = at
    refused += got == "429"
  }
  END { exit bad || refused < 2 }' "$work/rate-limit.log" \
  || fail "rate limit: the statuses are not a sliding window's: $(cat "$work/rate-limit.log")"
check_log_lines "rate limit" "$work/rate-limit.log"
stop

# --delay: each conditions request, with the key or not, waits that long before its
# reply, as the log's time of the request and the client's clock after it show.
start "delay" "$work/delay-ready" --port 8082 --delay 0.6 --log "$work/delay.log"
for path in $strelsau /api/wrong-key/conditions/q/Faults/stall.json; do
  : >"$work/delay.log"
  after=$(ask 8082 "$path" clock | tail -n 1)
  awk -F '\t' -v after="$after" '$2 == "request" { n++; late = after - $1 >= 600 } END { exit !(n == 1 && late) }' \
    "$work/delay.log" \
    || fail "delay: $path answered sooner than 600 ms after it arrived (client's clock $after): $(cat "$work/delay.log")"
done
stop

# --close: every reply says so and ends its connection.
start "close" "$work/close-ready" --port 8082 --close --keep-alive-timeout 30
check "close" "$(ask 8082 --show Connection --show Keep-Alive $strelsau idle=5 $zenda)" "200|close|-|Light Drizzle
closed
200|close|-|Fog"
stop

# --keep-alive-timeout: the replies say it, and a connection idle that long is closed,
# not sooner; the log says why.
start "keep-alive timeout" "$work/keep-alive-ready" --port 8082 --keep-alive-timeout 2 --log "$work/keep-alive.log"
check "keep-alive timeout" "$(ask 8082 --show Keep-Alive $strelsau idle=1 $zenda idle=1 idle=5)" "200|timeout=2|Light Drizzle
open
200|timeout=2|Fog
open
closed"
check "keep-alive timeout: the log" "$(awk -F '\t' '{ print $2, $3, $4 }' "$work/keep-alive.log")" "connect 1 http
request 1 GET
request 1 GET
close 1 idle"
stop

# A file the service cannot use: one line on stderr, exit status 2, nothing started.
# case NAME EXPECTED_LINE OPTIONS...
# run_to_exit NAME OPTIONS...: runs the service (at most 10 s), its stderr into
# $work/stderr; fails unless it exits with status 2, writing no ready file.
run_to_exit() {
  name=$1
  shift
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
  [ ! -e "$work/never" ] || fail "$name: the ready file was written"
}
case_fails_to_start() {
  name=$1 want=$2
  shift 2
  run_to_exit "$name" "$@"
  [ "$(cat "$work/stderr")" = "stand-in-service: $want" ] || fail "$name: stderr '$(cat "$work/stderr")', expected '$want'"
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
case_fails_to_start "a log in a missing folder" "cannot write --log $work/missing/log: No such file or directory" \
  --log "$work/missing/log"

# Wrong usage: exit status 2, the last line on stderr says what is wrong.
while IFS='|' read -r option value want; do
  run_to_exit "$option $value" "$option" "$value"
  check "$option $value" "$(tail -n 1 "$work/stderr")" "stand-in-service: error: $want"
done <<'TABLE'
--script||--script step 1: '' is neither a status from 200 to 599 nor reset
--script|200,,503|--script step 2: '' is neither a status from 200 to 599 nor reset
--script|199|--script step 1: '199' is neither a status from 200 to 599 nor reset
--script|2000|--script step 1: '2000' is neither a status from 200 to 599 nor reset
--script|reset:X-A=1|--script step 1: reset takes no headers
--script|429:Retry-After|--script step 1: 'Retry-After' is not NAME=VALUE
--script|200:Bad Name=1|--script step 1: 'Bad Name' is not a header name
--script|200,200:content-length=5|--script step 2: content-length is the service's own header
--header|Cache-Control|--header: 'Cache-Control' is not NAME:VALUE
--header|Connection: keep-alive|--header: Connection is the service's own header
--header|Keep-Alive:timeout=5|--header: Keep-Alive is the service's own header
--header|Transfer-Encoding:chunked|--header: Transfer-Encoding is the service's own header
--delay|-0.5|argument --delay: '-0.5' is not a number of seconds from 0
--delay|soon|argument --delay: 'soon' is not a number of seconds from 0
--delay|nan|argument --delay: 'nan' is not a number of seconds from 0
--keep-alive-timeout|0|argument --keep-alive-timeout: '0' is not a whole number of seconds from 1
--keep-alive-timeout|1.5|argument --keep-alive-timeout: '1.5' is not a whole number of seconds from 1
--max-age|-1|argument --max-age: '-1' is not a whole number from 0
--max-age|5s|argument --max-age: '5s' is not a whole number from 0
--rate-limit|0|argument --rate-limit: '0' is not a whole number from 1
--rate-limit|2.5|argument --rate-limit: '2.5' is not a whole number from 1
TABLE
# A field that an option sets, given with --header as well.
while IFS='|' read -r option value header want; do
  if [ -n "$value" ]; then
    run_to_exit "$option with $header" "$option" "$value" --header "$header"
  else
    run_to_exit "$option with $header" "$option" --header "$header"
  fi
  check "$option with $header" "$(tail -n 1 "$work/stderr")" "stand-in-service: error: --header: $want"
done <<'TABLE'
--max-age|5|cache-control: no-cache|--max-age sets Cache-Control itself
--etag||ETag: "v1"|--etag sets ETag itself
--rate-limit|20|Retry-After: 5|--rate-limit sets Retry-After itself
TABLE
run_to_exit "--script with --status" --script 200 --status 503
check "--script with --status" "$(tail -n 1 "$work/stderr")" "stand-in-service: error: --script goes with neither --status nor --reset"
run_to_exit "--script with --reset" --script 200 --reset
check "--script with --reset" "$(tail -n 1 "$work/stderr")" "stand-in-service: error: --script goes with neither --status nor --reset"
run_to_exit "a header value with a control character" --header "$(printf 'X-A: a\033b')"
check "a header value with a control character" "$(tail -n 1 "$work/stderr")" \
  "stand-in-service: error: --header: the value of X-A holds a control character or a character past U+00FF"

[ "$failures" -eq 0 ] && echo "stand-in service: all cases pass"
exit $((failures != 0))
