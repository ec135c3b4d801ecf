#!/usr/bin/python3
# A listener as a screen reader makes one: registered on the accessibility bus for every object,
# focus and window event, and asking the source of each what a screen reader asks (its name,
# role and states; the line at the caret of a text). Prints how many events of each kind it
# heard when it is ended (SIGTERM). Used by scripts/bench-screen-reader.
import signal
import sys

import pyatspi
from gi.repository import GLib

heard = 0
kinds = {}


def on_event(event):
    global heard
    heard += 1
    kind = ":".join(event.type.split(":")[:3])
    kinds[kind] = kinds.get(kind, 0) + 1
    try:
        source = event.source
        source.name
        source.getRole()
        source.getState()
        if event.type.startswith("object:text-caret-moved") or event.type.startswith("object:text-changed"):
            text = source.queryText()
            text.getTextAtOffset(text.caretOffset, pyatspi.TEXT_BOUNDARY_LINE_START)
    except Exception:
        pass


def stop():
    print("events heard: %d" % heard, file=sys.stderr)
    for kind, count in sorted(kinds.items(), key=lambda k: -k[1]):
        print("  %6d %s" % (count, kind), file=sys.stderr)
    sys.stderr.flush()
    pyatspi.Registry.stop()
    return False


pyatspi.Registry.registerEventListener(on_event, "object:", "focus:", "window:")
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, stop)
print("listening", flush=True)
pyatspi.Registry.start()
