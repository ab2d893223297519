#!/usr/bin/python3
# The whole screen as KWin itself shows it (its ScreenShot2 interface on the
# session bus), written as PNG to the file named by the only argument. The
# test session runs KWin without its permission checks.
import os
import sys

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gio, GLib

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
read_end, write_end = os.pipe()
fds = Gio.UnixFDList.new()
index = fds.append(write_end)
os.close(write_end)
reply, _ = bus.call_with_unix_fd_list_sync(
    "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", "CaptureWorkspace",
    GLib.Variant("(a{sv}h)", ({"native-resolution": GLib.Variant("b", True)}, index)),
    GLib.VariantType("(a{sv})"), Gio.DBusCallFlags.NONE, 30000, fds, None)
del fds
data = bytearray()
with os.fdopen(read_end, "rb") as pipe:
    while True:
        chunk = pipe.read(1 << 20)
        if not chunk:
            break
        data += chunk
results = reply.unpack()[0]
width, height, stride, image_format = results["width"], results["height"], results["stride"], results["format"]
# QImage::Format_RGB32 (4), ARGB32 (5) and ARGB32_Premultiplied (6): B, G, R, A in memory.
if image_format not in (4, 5, 6):
    sys.exit("kwin_screenshot: unknown image format %d" % image_format)
rgba = bytearray(len(data))
rgba[0::4] = data[2::4]
rgba[1::4] = data[1::4]
rgba[2::4] = data[0::4]
rgba[3::4] = bytes([255]) * (len(data) // 4)
image = GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(bytes(rgba)), GdkPixbuf.Colorspace.RGB, True, 8, width,
                                        height, stride)
image.savev(sys.argv[1], "png", [], [])
