#!/usr/bin/env python3
"""A GTK 3 Wayland client for the tests: a window of one colour with the app id given (the
compositor's rules place it). SIGUSR1 turns one pixel, at the window's centre, white (and
back on the next signal). Prints "shown" once drawn."""
import signal
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

app_id, colour = sys.argv[1], sys.argv[2]
rgb = tuple(int(colour[i:i + 2], 16) / 255 for i in (0, 2, 4))
GLib.set_prgname(app_id)  # the xdg_toplevel app id
state = {"pixel": False, "said": False}


def draw(widget, cr):
    cr.set_source_rgb(*rgb)
    cr.paint()
    if state["pixel"]:
        cr.set_source_rgb(1, 1, 1)
        cr.rectangle(widget.get_allocated_width() // 2, widget.get_allocated_height() // 2, 1, 1)
        cr.fill()
    if not state["said"]:
        state["said"] = True
        GLib.timeout_add(200, lambda: print("shown", flush=True) or False)
    return False


def flip():
    state["pixel"] = not state["pixel"]
    area.queue_draw_area(area.get_allocated_width() // 2, area.get_allocated_height() // 2, 1, 1)
    return GLib.SOURCE_CONTINUE


window = Gtk.Window(title=app_id)
window.set_default_size(320, 240)
area = Gtk.DrawingArea()
area.connect("draw", draw)
window.add(area)
window.connect("destroy", Gtk.main_quit)
window.show_all()
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, flip)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, Gtk.main_quit)
Gtk.main()
