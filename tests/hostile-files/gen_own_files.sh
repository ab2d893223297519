#!/bin/bash
# The application's own files grown far past anything it writes: each is
# 50 GiB long and sparse (a few blocks on disk), as a damaged file system or
# another program may leave them. Reading one whole ran out of memory.
#
#   gen_own_files.sh FOLDER
#
# FOLDER/<name>: the preferences (quorvelai.conf), the clipboard history's
# index (index.json), the memo tabs (memo-tabs.json), the remote
# configuration cache (remote-config.json) and the equaliser's saved routing
# (stream-restore.json), each of 50 GiB; and quorvelai.conf-4MiB-plus-1, a
# real key file one byte over the preferences' 4 MiB bound.
set -eu
mkdir -p "$1"
cd "$1"
for name in quorvelai.conf index.json memo-tabs.json remote-config.json stream-restore.json; do
  rm -f "$name"
  truncate -s 50G "$name"
done
# A key file of 4 MiB + 1 byte with real content: one long value.
/usr/bin/python3 - <<'PY'
header = b"[General]\nk="
size = 4 * 1024 * 1024 + 1
open("quorvelai.conf-4MiB-plus-1", "wb").write(header + b"x" * (size - len(header) - 1) + b"\n")
PY
