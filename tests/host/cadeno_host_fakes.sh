#!/usr/bin/env bash
# cadeno-host against misbehaving extension libraries (built from fake_extension.cpp): each one is
# refused with a clear message and exit status 1, or, for a filter that keeps a host frame, warned
# about; the well-behaved fake runs through.
# usage: cadeno_host_fakes.sh WORKDIR [EMULATOR ARGS...] -- CADENO_HOST FAKE_LIBRARY_DIR
source "$(dirname "$0")/script_common.sh"
fakes=${extra[0]}

# fake-name expected-status message-part
check() {
  expect_failure "$2" "$3" "$1" host -q --library "$fakes/libfake_$1.so" --synthetic 16x8:3 \
    --mode 1 "o-$1.y4m"
}

host -q --library "$fakes/libfake_well_behaved.so" --synthetic 16x8:3 \
  --mode 1 --report r.txt o.y4m 2>err.txt && pass || fail "well-behaved fake: $(cat err.txt)"
grep -v '^fake: frame' err.txt | grep -q . && fail "well-behaved fake: unexpected messages: $(cat err.txt)" || pass
[ "$(grep -c $'^frame [0-2]\trc 0\treport 992 1$' r.txt)" = 3 ] && pass || fail "report: $(cat r.txt)"
grep -q $'^setup\tlog 1 fake createVideoFilter\tlog 1 fake setProperty$' r.txt && pass ||
  fail "setup line: $(head -1 r.txt)"

# Video on standard output stays clean of what the library prints; that goes to standard error.
host -q --library "$fakes/libfake_well_behaved.so" --synthetic 16x8:3 --mode 1 - >o-pipe.y4m \
  2>err-pipe.txt && pass || fail "well-behaved fake to stdout: $(cat err-pipe.txt)"
cmp -s o.y4m o-pipe.y4m && pass || fail "video on stdout differs from the file"
grep -q "^fake: frame 2$" err-pipe.txt && pass || fail "library output not on stderr: $(cat err-pipe.txt)"

check no_provider 1 "the provider entry registered no provider \"zelmo_video_filters_lumeroid_cadeno\""
check no_version 1 "declared no interface version"
check bad_version 1 "the provider declares interface version 2.0.0; this host speaks 1.x"
check no_filter 1 "the provider would not create the filter \"lumeroid_cadeno\""
check wrong_frame 1 "frame 0: the filter handed back a frame of 8x8 for a 16x8 frame"
check keeps_frame 0 "the extension still holds 1 host objects"

finish cadeno_host_fakes
