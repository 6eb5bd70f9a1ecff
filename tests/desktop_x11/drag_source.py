"""A GTK 3 window that offers files by drag and drop, for the window's file-drop test.

  drag_source.py PATH...   a window titled nubo-drag-source whose button drags the files
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def main():
    uris = [GLib.filename_to_uri(p, None) for p in sys.argv[1:]]
    window = Gtk.Window(title="nubo-drag-source")
    window.set_default_size(160, 120)
    window.move(900, 100)
    button = Gtk.Button(label="drag me")
    button.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
    button.drag_source_add_uri_targets()

    def on_get(_widget, _context, data, _info, _time):
        data.set_uris(uris)

    button.connect("drag-data-get", on_get)
    window.add(button)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    sys.stderr.write("ready\n")
    sys.stderr.flush()
    Gtk.main()


if __name__ == "__main__":
    main()
