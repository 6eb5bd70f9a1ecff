"""Plays a GTK 3 application on the clipboard for the X11 clipboard tests.

  set-text TEXT     own the clipboard with TEXT until ended
  set-image PNG     own the clipboard with the picture in the file PNG
  get-text          print the clipboard text
  get-image         print "W H" and then the raw RGBA rows
  get-uris          print the file URIs, one per line
  paste-target FILE a focused text view to paste into; its whole text is written to FILE
                    after every change, and "ready" once it has the keyboard
"""
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GdkPixbuf, Gtk  # noqa: E402


def own():
    # Serves the clipboard until the test ends the process; "ready" tells it to look.
    sys.stderr.write("ready\n")
    sys.stderr.flush()
    Gtk.main()


def paste_target(path):
    window = Gtk.Window(title="nubo-paste-target")
    view = Gtk.TextView()
    window.add(view)
    buffer = view.get_buffer()

    def changed(b):
        text = b.get_text(b.get_start_iter(), b.get_end_iter(), False)
        with open(path + ".tmp", "w", encoding="utf-8") as out:
            out.write(text)
        os.replace(path + ".tmp", path)

    def mapped(*_):
        # No window manager hands out the focus here: take it.
        window.get_window().focus(Gdk.CURRENT_TIME)
        view.grab_focus()
        return False

    def focused(*_):
        sys.stderr.write("ready\n")
        sys.stderr.flush()
        return False

    buffer.connect("changed", changed)
    window.connect("map-event", mapped)
    window.connect("focus-in-event", focused)
    window.show_all()
    Gtk.main()


def main():
    clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
    mode = sys.argv[1]
    if mode == "set-text":
        clipboard.set_text(sys.argv[2], -1)
        own()
    elif mode == "set-image":
        clipboard.set_image(GdkPixbuf.Pixbuf.new_from_file(sys.argv[2]))
        own()
    elif mode == "get-text":
        text = clipboard.wait_for_text()
        if text is None:
            return 1
        sys.stdout.write(text)
    elif mode == "get-image":
        pixbuf = clipboard.wait_for_image()
        if pixbuf is None:
            return 1
        if not pixbuf.get_has_alpha():
            pixbuf = pixbuf.add_alpha(False, 0, 0, 0)
        w, h, stride = pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_rowstride()
        data = pixbuf.get_pixels()
        out = sys.stdout.buffer
        out.write(f"{w} {h}\n".encode())
        for y in range(h):
            out.write(data[y * stride:y * stride + w * 4])
    elif mode == "paste-target":
        paste_target(sys.argv[2])
    elif mode == "get-uris":
        uris = clipboard.wait_for_uris()
        if not uris:
            return 1
        sys.stdout.write("".join(u + "\n" for u in uris))
    return 0


if __name__ == "__main__":
    sys.exit(main())
