#!/usr/bin/env python3
"""A GTK 3 client for the tests and benchmarks: a window of one colour with the app id given
(the compositor's rules place it). SIGUSR1 turns one pixel, at the window's centre, white (and
back on the next signal). Prints "shown" once drawn.

usage: test_window.py APP_ID RRGGBB [typing|full WIDTHxHEIGHT]
  typing: a character-sized cell at the centre changes 10 times a second
  full:   the whole window, of the size given, changes colour 10 times a second"""
import signal
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

app_id, colour = sys.argv[1], sys.argv[2]
motion = sys.argv[3] if len(sys.argv) > 3 else None
size = tuple(int(v) for v in sys.argv[4].split("x")) if len(sys.argv) > 4 else (320, 240)
rgb = tuple(int(colour[i:i + 2], 16) / 255 for i in (0, 2, 4))
GLib.set_prgname(app_id)  # the xdg_toplevel app id
state = {"pixel": False, "said": False}


def draw(widget, cr):
    ticks = state.get("ticks", 0)
    cr.set_source_rgb(*(1 - c for c in rgb) if motion == "full" and ticks % 2 else rgb)
    cr.paint()
    if motion == "typing" and ticks % 2:
        cr.set_source_rgb(0, 0, 0)
        cr.rectangle(widget.get_allocated_width() // 2, widget.get_allocated_height() // 2, 8, 16)
        cr.fill()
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


def tick():
    state["ticks"] = state.get("ticks", 0) + 1
    if motion == "typing":
        area.queue_draw_area(area.get_allocated_width() // 2, area.get_allocated_height() // 2, 8, 16)
    else:
        area.queue_draw()
    return GLib.SOURCE_CONTINUE


window = Gtk.Window(title=app_id)
window.set_default_size(*size)
window.move(0, 0)
area = Gtk.DrawingArea()
area.connect("draw", draw)
window.add(area)
window.connect("destroy", Gtk.main_quit)
window.show_all()
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, flip)
if motion:
    GLib.timeout_add(100, tick)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, Gtk.main_quit)
Gtk.main()
