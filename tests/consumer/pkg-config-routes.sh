#!/bin/sh
# pkg-config-routes.sh CXX CXXFLAGS WORK ROUTE...
# Builds main.cpp beside this script as docs/building.md says a project without CMake
# does, `CXX CXXFLAGS -std=c++20 main.cpp $(pkg-config --cflags --libs ARGS)`, once
# for each ROUTE, and runs each program. A ROUTE is KIND:ARGS, where ARGS are
# pkg-config's arguments and KIND the library the program must link: "shared"
# (libnetweather.so) or "static" (the archive). PKG_CONFIG_PATH says where the .pc
# files are; the programs are built in WORK.
set -eu
if [ $# -lt 4 ]; then
  echo "usage: $0 CXX CXXFLAGS WORK KIND:ARGS..." >&2
  exit 64
fi
cxx=$1 cxxflags=$2 work=$3
shift 3
main=$(cd "$(dirname "$0")" && pwd)/main.cpp
mkdir -p "$work"
routes=0
for route in "$@"; do
  kind=${route%%:*} args=${route#*:}
  program=$work/consumer-$routes
  routes=$((routes + 1))
  echo "pkg-config $args, wanted: the $kind library"
  # shellcheck disable=SC2086  # the flags and pkg-config's output are lists of words
  flags=$(pkg-config --cflags --libs $args)
  echo "  $cxx $cxxflags -std=c++20 main.cpp $flags"
  # shellcheck disable=SC2086
  "$cxx" $cxxflags -std=c++20 "$main" $flags -o "$program"
  # The shared library is found where pkg-config found the package.
  # shellcheck disable=SC2086
  libdir=$(pkg-config --variable=libdir $args)
  LD_LIBRARY_PATH=$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} "$program" >"$program.out" ||
    { status=$?; cat "$program.out"; echo "  the program failed with status $status" >&2; exit 1; }
  if LD_LIBRARY_PATH=$libdir ldd "$program" | grep -q 'libnetweather\.so'; then linked=shared; else linked=static; fi
  if [ "$linked" != "$kind" ]; then
    echo "  linked the $linked library, not the $kind one" >&2
    exit 1
  fi
  echo "  ran, linked to the $linked library"
done
