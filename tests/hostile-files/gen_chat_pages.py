#!/usr/bin/python3 -B
"""Chat pages that try to download and open windows without the user:
served by a loopback HTTP server, their links relative to it.

    gen_chat_pages.py FOLDER [ANCHORS] [WINDOWS]

  download_burst.html  ANCHORS (500) links with a download attribute, each to
                       its own small attachment, clicked by the page's script:
                       on its own (a timer) when loaded with #auto, else on
                       one click on the button #burst
  endless_download.html  the link #endless to /endless, an attachment that
                       never ends (the server streams until the client goes);
                       with #auto the page clicks it itself
  window_burst.html    WINDOWS (50) calls of window.open and WINDOWS links with
                       target=_blank, all run by one click on the button
                       #burst, or by a timer when loaded with #auto
Each page counts what its script did in window.done and draws its button
across the top of the page, 200 pixels high, easy to hit with a click.
"""
import os
import sys

from hostile import write

folder = sys.argv[1]
anchors = int(sys.argv[2]) if len(sys.argv) > 2 else 500
windows = int(sys.argv[3]) if len(sys.argv) > 3 else 50
os.makedirs(folder, exist_ok=True)

BUTTON = ('<button id="burst" style="position:absolute;left:0;top:0;width:100%;height:200px">'
          'burst</button>')


def page(body, burst):
    """A page whose `burst` script runs on a click on #burst, or from a
    timer when the address ends in #auto."""
    return ("""<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>
%s
%s
<script>
window.done = 0;
function burst() { %s }
document.getElementById('burst').addEventListener('click', burst);
if (location.hash === '#auto') { setTimeout(burst, 50); }
</script></body></html>""" % (BUTTON, body, burst)).encode()


links = "\n".join(
    '<a class="file" href="/generated?size=64&amp;disposition=attachment%%3B%%20filename%%3Dburst-%d.bin" '
    'download="burst-%d.bin"></a>' % (i, i) for i in range(anchors))
# One link a task: links clicked within one task end up as one download (each
# new navigation of the frame replaces the one before), one a task each
# become their own. The timers run on the click's user gesture while the
# engine carries it over to them.
write(folder, "download_burst.html", page(
    '<div style="margin-top:220px">%s</div>' % links,
    "const all = [...document.querySelectorAll('a.file')]; "
    "const next = () => { if (all.length) { all.shift().click(); window.done++; setTimeout(next, 0); } }; next();"))

write(folder, "endless_download.html", page(
    '<a id="endless" href="/endless" download="endless.bin" style="margin-top:220px">endless</a>',
    "document.getElementById('endless').click(); window.done++;"))

targets = "\n".join(
    '<a class="away" href="https://example.com/link/%d" target="_blank"></a>' % i for i in range(windows))
write(folder, "window_burst.html", page(
    '<div style="margin-top:220px">%s</div>' % targets,
    "for (let i = 0; i < %d; i++) { window.open('https://example.com/open/' + i); window.done++; }"
    " for (const a of document.querySelectorAll('a.away')) { a.click(); window.done++; }" % windows))
