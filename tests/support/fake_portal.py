#!/usr/bin/env python3
"""A stand-in for the desktop portal's FileChooser on the session bus.

  fake_portal.py <record> <mode>

Each OpenFile call appends one JSON line to <record> (title, multiple,
directory) and is answered, on its Request object, by <mode>:
  pick    code 0 with the uris file:///tmp/b, file:///tmp/a, a non-UTF-8 one
  cancel  code 1
  fail    code 2
  hold    never
Prints "ready" once it owns org.freedesktop.portal.Desktop.
"""
import json
import sys

from gi.repository import Gio, GLib

XML = """<node><interface name="org.freedesktop.portal.FileChooser">
<method name="OpenFile"><arg type="s" direction="in"/><arg type="s" direction="in"/>
<arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
</interface></node>"""

record, mode = sys.argv[1], sys.argv[2]
loop = GLib.MainLoop()


def respond(conn, path):
    if mode == "pick":
        uris = ["file:///tmp/b", "file:///tmp/a", "file:///tmp/bad%FF"]
        results = {"uris": GLib.Variant("as", uris)}
        code = 0
    else:
        results = {}
        code = 1 if mode == "cancel" else 2
    conn.emit_signal(None, path, "org.freedesktop.portal.Request", "Response",
                     GLib.Variant("(ua{sv})", (code, results)))
    return False


def on_call(conn, sender, path, iface, method, params, invocation):
    parent, title, options = params.unpack()
    with open(record, "a") as f:
        f.write(json.dumps({"title": title, "multiple": options.get("multiple", False),
                            "directory": options.get("directory", False)}) + "\n")
    token = options.get("handle_token", "t")
    handle = "/org/freedesktop/portal/desktop/request/%s/%s" % (sender[1:].replace(".", "_"), token)
    invocation.return_value(GLib.Variant("(o)", (handle,)))
    if mode != "hold":
        GLib.timeout_add(50, respond, conn, handle)


def on_bus(conn, name):
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    conn.register_object("/org/freedesktop/portal/desktop", node.interfaces[0], on_call, None, None)


def on_name(conn, name):
    print("ready", flush=True)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE,
                 on_bus, on_name, lambda *a: loop.quit())
loop.run()
