#!/usr/bin/env bash
# Runs cadeno-host end to end over small synthetic clips: the filter's modes, the report, repeatable
# output with the frame clock, stdin/stdout piping, and a clear failure (never a crash) for each kind of
# bad input.
# usage: cadeno_host_e2e.sh WORKDIR [EMULATOR ARGS...] -- CADENO_HOST
source "$(dirname "$0")/script_common.sh"

# Frame bytes of a 96x64 4:2:0 picture and the size of an n-frame stream with the given header line.
frame_bytes=$((96 * 64 * 3 / 2))
stream_size() { echo $(($(printf '%s\n' "$1" | wc -c) + $2 * (6 + frame_bytes))); }
header_of() { head -n 1 "$1"; }

# 1. Mode 0 leaves every frame as it was, and each frame reports processFrame's result 1.
if host -q --synthetic 96x64:12 --mode 0 --report r0.txt in.y4m 2>err0.txt; then
  pass
else
  fail "mode 0 run failed: $(cat err0.txt)"
fi
header=$(header_of in.y4m)
[ "$header" = "YUV4MPEG2 W96 H64 F30:1 Ip A1:1 C420jpeg" ] && pass || fail "synthetic header: $header"
[ "$(stat -c %s in.y4m)" = "$(stream_size "$header" 12)" ] && pass || fail "mode 0 stream size"
[ "$(grep -c '^frame' r0.txt)" = 12 ] && pass || fail "mode 0 report has not 12 frame lines"
[ "$(grep '^frame' r0.txt | grep -vc $'\trc 1$')" = 0 ] && pass || fail "mode 0 frames not all rc 1"

# 2. Mode 1 animates: return code 0, mode and cost reports on every frame, the output differs.
if host -q --mode 1 --report r1.txt in.y4m out1.y4m 2>err1.txt; then
  pass
else
  fail "mode 1 run failed: $(cat err1.txt)"
fi
[ "$(stat -c %s out1.y4m)" = "$(stat -c %s in.y4m)" ] && pass || fail "mode 1 output size"
cmp -s in.y4m out1.y4m && fail "mode 1 output equals its input" || pass
# (A frame over the time budget logs its overrun before the reports.)
[ "$(grep -c $'^frame [0-9]*\trc 0\t.*report 992 1\treport 993 [0-9]' r1.txt)" = 12 ] && pass ||
  fail "mode 1 report lines: $(head -3 r1.txt)"
grep '^setup' r1.txt | grep -q $'\tlog 1 CadenoVideoFilter start' && pass ||
  fail "start log missing from the report's setup line"
grep -q $'\tlog 1 CadenoVideoFilter costtime: ' r1.txt && pass || fail "cost log line missing from report"
# The first frame is the start of the cycle (zoom 1) and comes back unchanged.
first=$(( $(printf '%s\n' "$header" | wc -c) + 6 ))
cmp -s <(tail -c +$((first + 1)) in.y4m | head -c $frame_bytes) \
       <(tail -c +$((first + 1)) out1.y4m | head -c $frame_bytes) && pass ||
  fail "mode 1 changed the first frame of the cycle"

# 3. The frame clock makes runs repeatable; pipes give the same bytes as files.
# The filter lowers its quality for good after frames over its 30 ms budget, which depends on how
# busy the machine is: two runs must agree byte for byte when they made the same quality steps.
overruns() { grep 'exceeded limit' "$1" | cut -f1 | tr '\n' ' '; }
same_run() {  # description other-output other-report
  if [ "$(overruns r1.txt)" != "$(overruns "$3")" ]; then
    echo "note: $1: quality steps differ (timing), output not compared" >&2
    pass
  else
    cmp -s out1.y4m "$2" && pass || fail "$1 differs from the first mode 1 run"
  fi
}
host -q --mode 1 --report r1b.txt in.y4m out1b.y4m 2>/dev/null
same_run "a second run with the frame clock" out1b.y4m r1b.txt
host -q --mode 1 --report r1p.txt - - <in.y4m >out1p.y4m 2>errp.txt
# Only video on standard output: whatever the library prints goes to standard error there.
[ "$(stat -c %s out1p.y4m)" = "$(stat -c %s in.y4m)" ] && pass ||
  fail "stdin/stdout output size ($(cat errp.txt))"
same_run "the stdin/stdout run" out1p.y4m r1p.txt
host -q --clock wall --mode 1 in.y4m outw.y4m 2>errw.txt && pass || fail "wall clock run: $(cat errw.txt)"

# 4. Sways, configs and plain properties are taken.
host -q --mode 4 --configs '{"heart_scale1": 1.2}' --property other=1 in.y4m out4.y4m 2>err4.txt &&
  pass || fail "mode 4 with configs failed: $(cat err4.txt)"
cmp -s in.y4m out4.y4m && fail "mode 4 output equals its input" || pass

# Every other mode, the face-driven ones included, and numbers without a meaning run every frame.
for m in 2 3 5 6 7 8 99 -3; do
  if host -q --mode "$m" --report "rm.txt" in.y4m "out-m.y4m" 2>errm.txt; then
    [ "$(grep -c $'^frame [0-9]*\trc 0\t.*report 992 '"$m"$'\treport 993 ' rm.txt)" = 12 ] && pass ||
      fail "mode $m report: $(head -2 rm.txt | tail -1)"
  else
    fail "mode $m run failed: $(cat errm.txt)"
  fi
done

# 5. Bad input: a clear message and exit status 1 (2 for a bad command line), never a crash.
head -c $(( $(stat -c %s in.y4m) - 100 )) in.y4m >truncated.y4m
expect_failure 1 "truncated frame 11" "truncated frame" host -q --mode 1 truncated.y4m partial.y4m
# The frames before the damage are all written out.
[ "$(stat -c %s partial.y4m)" = "$(stream_size "$header" 11)" ] && pass || fail "partial output size"
head -c 20 in.y4m >short-header.y4m
expect_failure 1 "truncated y4m stream header" "truncated header" host -q short-header.y4m o.y4m
sed '1s/C420jpeg/C444/' in.y4m >c444.y4m
expect_failure 1 "C444 is not supported" "colour space 4:4:4" host -q c444.y4m o.y4m
sed '1s/W96/W95/' in.y4m >odd.y4m
expect_failure 1 "is odd" "odd width" host -q odd.y4m o.y4m
sed '1s/W96/Wx96/' in.y4m >bad-width.y4m
expect_failure 1 "bad width" "malformed width" host -q bad-width.y4m o.y4m
printf 'GIF89a\n' >not-y4m.y4m
expect_failure 1 "not a YUV4MPEG2 stream" "not a y4m file" host -q not-y4m.y4m o.y4m
expect_failure 1 "empty input" "empty input" host -q /dev/null o.y4m
expect_failure 1 "cannot open input" "missing input" host -q no-such-file.y4m o.y4m
expect_failure 1 "cannot open output" "unwritable output" host -q in.y4m no-such-dir/o.y4m
expect_failure 1 "cannot load the extension library" "missing library" \
  host -q --library ./no-such-lib.so in.y4m o.y4m
expect_failure 1 "cannot load the extension library" "library that is no library" \
  host -q --library ./in.y4m in.y4m o.y4m
# A real shared library that registers no provider: the host library itself.
expect_failure 1 "registered no provider entry \"zelmo_video_filters_lumeroid_cadeno\"" \
  "library without a provider" host -q --library "$(dirname "$program")/libhalvora.so" in.y4m o.y4m
expect_failure 1 "no filter named \"lumeroid_cadenO\"" "unknown filter" \
  host -q --filter lumeroid_cadenO in.y4m o.y4m
expect_failure 1 "refused property mode=abc" "unreadable mode property" \
  host -q --property mode=abc in.y4m o.y4m
expect_failure 2 "unknown option --bogus" "unknown option" host --bogus in.y4m o.y4m
expect_failure 2 "not an integer" "bad mode" host --mode 1.5 in.y4m o.y4m
expect_failure 2 "not a JSON object" "bad configs" host --configs '{' in.y4m o.y4m
expect_failure 2 "is odd" "odd synthetic size" host --synthetic 95x64:3 o.y4m
[ -e o.y4m ] && fail "a failed run left an output file" || pass

# 6. The report never overwrites the video: a report path naming the input or the output (however
# spelled) is refused before anything is opened for writing, and the input stays as it was.
cp in.y4m keep.y4m
expect_failure 1 "is the input file" "report over the input" host -q --report in.y4m in.y4m o.y4m
expect_failure 1 "is the input file" "report over the input, other spelling" \
  host -q --report ./in.y4m in.y4m o.y4m
cmp -s in.y4m keep.y4m && pass || fail "a refused report truncated the input"
expect_failure 1 "is the output file" "report over the output" host -q --report o.y4m in.y4m o.y4m
expect_failure 1 "is the output file" "report over the output, other spelling" \
  host -q --report "$PWD/o.y4m" in.y4m ./o.y4m
expect_failure 1 "is the output file" "report over the synthetic output" \
  host -q --synthetic 96x64:2 --report o.y4m o.y4m
[ -e o.y4m ] && fail "a refused report left an output file" || pass
# "-" is standard error; a report that cannot be written (a full disk) fails the run.
if host -q --mode 1 --report - in.y4m outr.y4m 2>rep-stderr.txt; then
  [ "$(grep -c $'^frame [0-9]*\trc 0\t' rep-stderr.txt)" = 12 ] && pass ||
    fail "--report - wrote no frame lines to standard error: $(head -c 300 rep-stderr.txt)"
else
  fail "--report - failed: $(head -c 300 rep-stderr.txt)"
fi
[ -e ./- ] && fail "--report - made a file named -" || pass
expect_failure 1 "cannot write report file /dev/full" "report on a full disk" \
  host -q --mode 1 --report /dev/full in.y4m outf.y4m

# 7. Frames are allocated when the first one comes: a header declaring 32768 x 32768 (1.6 GB a frame)
# with no frame, or with a truncated one, commits no such memory (peak resident size well under it).
peak_kb() { /usr/bin/time -f %M -o rss.txt "${emulator[@]}" "$program" "$@" >/dev/null 2>err.txt; }
printf 'YUV4MPEG2 W32768 H32768 F30:1\n' >huge.y4m
peak_kb -q --mode 1 huge.y4m huge-out.y4m && pass || fail "header-only huge stream: $(cat err.txt)"
[ "$(tail -n 1 rss.txt)" -lt 800000 ] && pass || fail "header-only huge stream peaked at $(tail -n 1 rss.txt) kB"
[ "$(cat huge-out.y4m)" = "YUV4MPEG2 W32768 H32768 F30:1" ] && pass || fail "header-only huge output"
{ printf 'YUV4MPEG2 W32768 H32768 F30:1\nFRAME\n'; head -c 100000 /dev/zero; } >huge-cut.y4m
if peak_kb -q --mode 1 huge-cut.y4m huge-out.y4m; then
  fail "truncated huge frame accepted"
else
  grep -q "truncated frame 0: 100000 of" err.txt && pass || fail "truncated huge frame: $(cat err.txt)"
fi
[ "$(tail -n 1 rss.txt)" -lt 800000 ] && pass || fail "truncated huge frame peaked at $(tail -n 1 rss.txt) kB"

finish cadeno_host_e2e
