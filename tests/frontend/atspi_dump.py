#!/usr/bin/env python3
"""Reads the launcher window as assistive technology sees it, over AT-SPI.

  atspi_dump.py tree TITLE
      Prints the accessible tree of the application that shows a frame named
      TITLE, one object per line: depth, role, name, text, value, states
      (tab-separated).
  atspi_dump.py watch TITLE
      Prints "ready" once listening, then one line per change of an
      accessible name or appearance of an alert in that application: event
      type, role, name. Runs until it is ended.
"""
import sys
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

STATES = ("showing", "focusable", "focused", "enabled", "is_default")
# The per-interface getters are the ones every version of the bindings has.
warnings.filterwarnings("ignore", category=DeprecationWarning)


def find_app(title):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None:
            continue
        for j in range(app.get_child_count()):
            frame = app.get_child_at_index(j)
            if frame is not None and frame.get_name() == title:
                return app
    return None


def clean(text):
    return (text or "").replace("\t", " ").replace("\n", "\\n")


def dump(obj, depth):
    text = ""
    value = ""
    iface = obj.get_text_iface()
    if iface is not None:
        text = iface.get_text(0, iface.get_character_count())
    value_iface = obj.get_value_iface()
    if value_iface is not None:
        value = "%g" % value_iface.get_current_value()
    states = obj.get_state_set()
    held = [s for s in STATES if states.contains(getattr(Atspi.StateType, s.upper()))]
    print("\t".join([str(depth), obj.get_role_name(), clean(obj.get_name()), clean(text), value, ",".join(held)]))
    for i in range(obj.get_child_count()):
        child = obj.get_child_at_index(i)
        if child is not None:
            dump(child, depth + 1)


def watch(title):
    app = find_app(title)
    if app is None:
        return 1
    pid = app.get_process_id()

    def on_event(event):
        source = event.source
        try:
            if source is None or source.get_process_id() != pid:
                return
            if event.type.startswith("object:state-changed:showing") and (
                event.detail1 != 1 or source.get_role() != Atspi.Role.ALERT
            ):
                return
            print("\t".join([event.type, source.get_role_name(), clean(source.get_name())]), flush=True)
        except gi.repository.GLib.Error:
            pass

    listener = Atspi.EventListener.new(on_event)
    listener.register("object:property-change:accessible-name")
    listener.register("object:state-changed:showing")
    print("ready", flush=True)
    Atspi.event_main()
    return 0


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("tree", "watch"):
        print(__doc__, file=sys.stderr)
        return 2
    if sys.argv[1] == "watch":
        return watch(sys.argv[2])
    app = find_app(sys.argv[2])
    if app is None:
        print("no application shows " + sys.argv[2], file=sys.stderr)
        return 1
    dump(app, 0)
    return 0


if __name__ == "__main__":
    sys.exit(main())
