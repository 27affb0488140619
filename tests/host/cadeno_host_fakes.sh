#!/usr/bin/env bash
# cadeno-host against misbehaving extension libraries (built from fake_extension.cpp): each one is
# refused with a clear message and exit status 1, or, for a filter that keeps a host frame, warned
# about; the well-behaved fake runs through.
# usage: cadeno_host_fakes.sh WORKDIR [EMULATOR ARGS...] -- CADENO_HOST FAKE_LIBRARY_DIR
set -u

work=$1
shift
emulator=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  emulator+=("$1")
  shift
done
shift
program=$1
fakes=$2

rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1

failures=0
passes=0
pass() { passes=$((passes + 1)); }
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# fake-name expected-status message-part
check() {
  local fake=$1 status=$2 part=$3
  "${emulator[@]}" "$program" -q --library "$fakes/libfake_$fake.so" --synthetic 16x8:3 --mode 1 \
    --report "r-$fake.txt" "o-$fake.y4m" >/dev/null 2>"err-$fake.txt"
  local got=$?
  if [ "$got" != "$status" ]; then
    fail "$fake: exit status $got, expected $status ($(head -c 300 "err-$fake.txt"))"
  elif ! grep -q -- "$part" "err-$fake.txt"; then
    fail "$fake: message lacks \"$part\": $(head -c 300 "err-$fake.txt")"
  else
    pass
  fi
}

"${emulator[@]}" "$program" -q --library "$fakes/libfake_well_behaved.so" --synthetic 16x8:3 \
  --mode 1 --report r.txt o.y4m 2>err.txt && pass || fail "well-behaved fake: $(cat err.txt)"
[ -s err.txt ] && fail "well-behaved fake: unexpected messages: $(cat err.txt)" || pass
[ "$(grep -c $'^frame [0-2]\trc 0\treport 992 1$' r.txt)" = 3 ] && pass || fail "report: $(cat r.txt)"
grep -q $'^setup\tlog 1 fake createVideoFilter\tlog 1 fake setProperty$' r.txt && pass ||
  fail "setup line: $(head -1 r.txt)"

check no_provider 1 "the provider entry registered no provider \"zelmo_video_filters_lumeroid_cadeno\""
check no_version 1 "declared no interface version"
check bad_version 1 "the provider declares interface version 2.0.0; this host speaks 1.x"
check no_filter 1 "the provider would not create the filter \"lumeroid_cadeno\""
check wrong_frame 1 "frame 0: the filter handed back a frame of 8x8 for a 16x8 frame"
check keeps_frame 0 "the extension still holds 1 host objects"

echo "cadeno_host_fakes: $passes passed, $failures failed"
[ "$failures" = 0 ]
