#!/bin/bash
# Frames of the face-free videos for training and validation: at most about 120 per video, the longer
# side at most 480 pixels, PNG files in <out>/<video>/NNNNN.png (data.py reads them from there).
#   tools/model/extract_negatives.sh [data folder] [out folder]
set -euo pipefail
src=${1:-$(cd "$(dirname "$0")/../.." && for d in .. ../..; do [ -d "$d/shared/data/faces" ] && { cd "$d/shared/data/faces"; pwd; break; }; done)}/negatives
out=${2:-/tmp/model_work/neg}
cd "$src"
for f in *; do
  b=${f%.*}; b=${b//[^A-Za-z0-9_-]/_}; mkdir -p "$out/$b"
  if [[ $f == *.yuv ]]; then
    # Raw I420 without a header: the size is in the name.
    ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s 152x100 -i "$f" "$out/$b/%05d.png"
  else
    n=$(ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets -of csv=p=0 "$f" | head -1)
    step=$(( (n + 119) / 120 )); [ "$step" -lt 1 ] && step=1
    ffmpeg -v error -y -i "$f" -vf "select='not(mod(n\,$step))',scale='if(gt(iw,ih),min(480,iw),-2)':'if(gt(iw,ih),-2,min(480,ih))'" \
      -vsync vfr "$out/$b/%05d.png"
  fi
  echo "$f $(ls "$out/$b" | wc -l)"
done
