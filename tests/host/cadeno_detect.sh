#!/usr/bin/env bash
# Runs cadeno-detect on pictures and streams: one JSON line a frame, PNGs with --draw, and a clear
# failure (never a crash) for each kind of bad input.
# usage: cadeno_detect.sh WORKDIR [EMULATOR ARGS...] -- CADENO_DETECT CADENO_HOST FRAMES_DIR
source "$(dirname "$0")/script_common.sh"
cadeno_host=${extra[0]}
frames=${extra[1]}
detect() { host "$@"; }

# Inputs: a stream of the built-in test picture, a committed face frame, and a PNG and a JPEG made
# from it (ffmpeg, when the machine has it).
"${emulator[@]}" "$cadeno_host" -q --synthetic 64x48:3 --mode 0 clip.y4m 2>/dev/null || fail "making clip.y4m"
face="$frames/portrait_00325.y4m"
have_ffmpeg=0
if command -v ffmpeg >/dev/null 2>&1; then
  ffmpeg -loglevel error -y -i "$face" face.png && ffmpeg -loglevel error -y -i "$face" face.jpg && have_ffmpeg=1
fi

# 1. Bad input: a message on standard error and status 1.
printf 'not a picture' >junk.bin
printf '\x89PNG\r\n\x1a\n broken' >broken.png
printf '\xff\xd8\xff broken' >broken.jpg
printf 'YUV4MPEG2 W64 H48 F30:1\nFRAME\nshort' >short.y4m
printf 'YUV4MPEG2 W63 H48 F30:1\n' >odd.y4m
expect_failure 1 "no input" "no input" detect
expect_failure 1 "unknown option" "unknown option" detect --frobnicate clip.y4m
expect_failure 1 "cannot open" "missing file" detect missing.png
expect_failure 1 "not a PNG or JPEG" "unknown format" detect junk.bin
expect_failure 1 "PNG" "broken PNG" detect broken.png
expect_failure 1 "JPEG" "broken JPEG" detect broken.jpg
expect_failure 1 "odd" "odd stream size" detect odd.y4m
expect_failure 1 "--threshold" "threshold 0" detect --threshold 0 clip.y4m
expect_failure 1 "--threshold" "threshold not a number" detect --threshold abc clip.y4m
expect_failure 1 "--threshold" "threshold above 1" detect --threshold 1.5 clip.y4m
expect_failure 1 "--threshold" "threshold 0 in single precision" detect --threshold 1e-50 clip.y4m
expect_failure 1 "needs a value" "draw without a folder" detect clip.y4m --draw
touch notadir
expect_failure 1 "not a folder" "draw into a file" detect --draw notadir clip.y4m

# 2. Without a network the detector is plainly not ready.
if detect clip.y4m >out.txt 2>err.txt; then
  # 3. One line a frame, frames numbered from 0, the tracker carried along the stream.
  [ "$(grep -c '^{"input": "clip.y4m", "frame": [0-2], "faces": \[' out.txt)" = 3 ] && pass ||
    fail "three frame lines for clip.y4m: $(head -c 300 out.txt)"
  # Standard output holds the JSON lines and nothing else (the engine's own lines go to standard error).
  [ "$(grep -vc '^{"input": ' out.txt)" = 0 ] && pass || fail "other lines on standard output: $(head -c 300 out.txt)"
  detect - <clip.y4m >stdin.txt 2>err.txt && grep -q '^{"input": "-", "frame": 2, ' stdin.txt && pass ||
    fail "standard input: $(cat err.txt)"
  expect_failure 1 "short.y4m" "truncated stream" detect short.y4m
  # A face frame: at least one face, with the JSON fields in order.
  detect "$face" >face.txt 2>err.txt || fail "face frame: $(cat err.txt)"
  grep -q '"faces": \[{"x1": [0-9]*, "y1": [0-9]*, "x2": [0-9]*, "y2": [0-9]*, "score": 0\.[0-9]*}' face.txt && pass ||
    fail "no face in $face: $(cat face.txt)"
  if [ "$have_ffmpeg" = 1 ]; then
    detect --threshold 0.5 --draw drawn face.png face.jpg >still.txt 2>err.txt || fail "stills: $(cat err.txt)"
    [ "$(grep -c '"frame": 0, "faces": \[{' still.txt)" = 2 ] && pass || fail "stills: $(cat still.txt)"
    [ -s drawn/face-00000.png ] && pass || fail "no drawn PNG"
    cmp -s <(head -c 8 drawn/face-00000.png) <(printf '\x89PNG\r\n\x1a\n') && pass || fail "drawn file is no PNG"
    # Pictures cut short: libpng fails, libjpeg only warns and fills the rest with grey; both refused.
    head -c $(($(wc -c <face.jpg) / 2)) face.jpg >half.jpg
    head -c $(($(wc -c <face.png) / 2)) face.png >half.png
    expect_failure 1 "malformed JPEG" "truncated JPEG" detect half.jpg
    expect_failure 1 "malformed PNG" "truncated PNG" detect half.png
  fi
else
  grep -q "not ready: its network could not be built" err.txt && pass || fail "missing network: $(cat err.txt)"
fi

finish cadeno_detect
