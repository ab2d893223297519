#!/bin/bash
# Movies built to exhaust or mislead a reader: sizes the headers lie about,
# huge and tiny frames, truncations, other containers under movie names,
# playlists and references that point at other files, extreme time scales.
#
#   gen_videos.sh FOLDER [NAME...]   (needs the ffmpeg program and /usr/bin/python3)
#
# With names, only those files are made (with base.mp4, which the others come
# from): the big and long movies take minutes on a busy machine.
set -eu
mkdir -p "$1"
cd "$1"
shift
wanted=("$@")
# Whether the file $1 is asked for: every file is when no names were given.
wants() {
  local name
  [ ${#wanted[@]} -gt 0 ] || return 0
  for name in "${wanted[@]}"; do
    [ "$name" != "$1" ] || return 0
  done
  return 1
}
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
# Patches a copy of base.mp4 in Python: patch OUTPUT 'statements on d (a bytearray)'.
patch() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import struct, sys
d = bytearray(open("base.mp4", "rb").read())
exec(sys.argv[2])
open(sys.argv[1], "wb").write(d)
PY
}

# The sound clip the others are made from: 2 s of 320 × 240, H.264 and AAC.
ff -f lavfi -i testsrc=size=320x240:rate=30 -f lavfi -i sine=frequency=440 -t 2 \
   -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest base.mp4

# The sample entry and the track header claim 65535 × 65535 (the stream says 320 × 240).
wants mp4_claims_65535.mp4 && patch mp4_claims_65535.mp4 '
i = d.find(b"avc1"); struct.pack_into(">HH", d, i + 28, 65535, 65535)
j = d.find(b"tkhd") - 4; size = struct.unpack_from(">I", d, j)[0]
struct.pack_into(">II", d, j + size - 8, 65535 << 16, 65535 << 16)'
# Real frames of 8192 × 8192 (small on disk: black).
wants mp4_8192_real.mp4 &&
  ff -f lavfi -i color=c=black:size=8192x8192:rate=1 -t 3 -c:v libx264 -preset ultrafast -pix_fmt yuv420p mp4_8192_real.mp4
# Cut short: in the media data, and (moov first) in the movie header.
wants mp4_truncated_mdat.mp4 && patch mp4_truncated_mdat.mp4 'd = d[: len(d) // 2]'
if wants mp4_faststart_truncated.mp4; then
  ff -i base.mp4 -c copy -movflags +faststart base_fast.mp4
  /usr/bin/python3 -c 'import sys; d = open("base_fast.mp4", "rb").read(); open(sys.argv[1], "wb").write(d[: len(d) * 2 // 3])' \
    mp4_faststart_truncated.mp4
fi
# 60,000 frames of 16 × 16.
wants mp4_60000_tiny_frames.mp4 &&
  ff -f lavfi -i testsrc=size=16x16:rate=1000 -t 60 -c:v libx264 -preset ultrafast -pix_fmt yuv420p mp4_60000_tiny_frames.mp4
# Frames of a few pixels, narrower than the scaler's blocks of work.
wants mp4_2x2.mp4 && ff -f lavfi -i testsrc=size=2x2:rate=10 -t 1 -c:v libx264 -pix_fmt yuv420p mp4_2x2.mp4
wants mp4_4x4.mp4 && ff -f lavfi -i testsrc=size=4x4:rate=10 -t 1 -c:v libx264 -pix_fmt yuv420p mp4_4x4.mp4
# Other containers under movie names.
wants avi_named.mp4 && ff -i base.mp4 -c:v mpeg4 -c:a mp3 -f avi avi_named.mp4
wants mkv_named.mp4 && ff -i base.mp4 -c copy -f matroska mkv_named.mp4
wants mkv_named.mov && ff -i base.mp4 -c copy -f matroska mkv_named.mov
wants mp4_named.gif && cp base.mp4 mp4_named.gif
# Playlists naming files of the machine, under movie names.
hls_passwd='#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n/etc/passwd\n#EXTINF:10,\nfile:///etc/hostname\n#EXT-X-ENDLIST\n'
for name in hls_passwd.mp4 hls_passwd.m3u8 hls_passwd.mov; do
  wants "$name" && printf "$hls_passwd" > "$name"
done
for name in concat_passwd.mp4 concat_passwd.mov; do
  wants "$name" && printf 'ffconcat version 1.0\nfile /etc/passwd\nfile %s/base.mp4\n' "$PWD" > "$name"
done
# A playlist naming a real movie by its path: it would play if followed.
wants hls_real.mp4 &&
  printf '#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:2,\n%s/base.mp4\n#EXT-X-ENDLIST\n' "$PWD" > hls_real.mp4
# The data reference of the media turned external (its self-contained flag cleared).
wants mp4_dref_external.mp4 && patch mp4_dref_external.mp4 '
i = d.find(b"url ")
if i > 0: struct.pack_into(">I", d, i + 4, 0)'
# Sound alone.
wants audio_only.mp4 && ff -f lavfi -i sine=frequency=440 -t 2 -c:a aac audio_only.mp4
# The movie header claims ten hours.
wants mp4_duration_10h.mp4 && patch mp4_duration_10h.mp4 '
i = d.find(b"mvhd")
if d[i + 4] == 0: struct.pack_into(">I", d, i + 20, struct.unpack_from(">I", d, i + 16)[0] * 36000)'
# A time scale of one tick a second.
wants mp4_timescale1.mp4 &&
  ff -f lavfi -i testsrc=size=64x64:rate=1 -t 1 -c:v libx264 -pix_fmt yuv420p -video_track_timescale 1 mp4_timescale1.mp4
exit 0
