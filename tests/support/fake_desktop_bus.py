#!/usr/bin/env python3
"""Small fakes of the desktop's D-Bus peers for the window shell's test.

  fake_desktop_bus.py watcher <record>        org.kde.StatusNotifierWatcher
  fake_desktop_bus.py notifications <record>  org.freedesktop.Notifications
  fake_desktop_bus.py logind <record>         org.freedesktop.login1 (bus of
                                              DBUS_SYSTEM_BUS_ADDRESS); its
                                              method org.orvo.Test.Sleep(b)
                                              emits PrepareForSleep(b)
  fake_desktop_bus.py mpris <record> [<state>]  org.mpris.MediaPlayer2.testplayer:
                                              "Song" by "Artist", Playing (or
                                              <state>), volume 1.0, shuffle off,
                                              two playlists
  fake_desktop_bus.py system <record> [<flag>...]
                                              on DBUS_SYSTEM_BUS_ADDRESS:
                                              NetworkManager (WirelessEnabled),
                                              BlueZ (hci0 Powered), UPower (a
                                              battery at 85 %, discharging) and
                                              logind (Suspend, session Lock,
                                              SetBrightness); flags: nobattery,
                                              stuckbluetooth
  fake_desktop_bus.py layout <service> <path> the item's Title, then each
                                              menu entry: id, type, label
  fake_desktop_bus.py click <service> <path> <label>
                                              dbusmenu Event(id, "clicked")

  fake_desktop_bus.py status-area <record>    org.kde.StatusNotifierWatcher with
                                              three items registered: "Player"
                                              (its menu served by libdbusmenu:
                                              _Play, a separator, Quality >
                                              High / Low, a disabled and a
                                              hidden entry), "Network" (menu:
                                              Wi-Fi) under one connection and
                                              "Bare" under a well-known name
                                              of its own; records Activate and
                                              each entry clicked

  fake_desktop_bus.py kdeconnect <record> [nophone]
                                              org.kde.kdeconnect: the paired,
                                              reachable phone "phone_1" ("Pixel
                                              7", SMS plugin) with two
                                              conversations (or no phone);
                                              records each sendSms and
                                              requestConversation

  fake_desktop_bus.py silent-secrets <record> org.freedesktop.secrets that
                                              takes every call and answers
                                              none (a keyring waiting on a
                                              prompt nobody answers)

The services write one JSON line per call to <record> and print "ready"
once they own their name.
"""
import json
import os
import sys

from gi.repository import Gio, GLib

WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
<method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
<method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
<property name="RegisteredStatusNotifierItems" type="as" access="read"/>
<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
<property name="ProtocolVersion" type="i" access="read"/>
<signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
</interface></node>"""

NOTIFY_XML = """<node><interface name="org.freedesktop.Notifications">
<method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/>
<arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
<arg type="as" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
<arg type="u" direction="out"/></method>
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
<method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
<arg type="s" direction="out"/><arg type="s" direction="out"/></method>
<method name="CloseNotification"><arg type="u" direction="in"/></method>
</interface></node>"""

LOGIND_XML = """<node><interface name="org.freedesktop.login1.Manager">
<signal name="PrepareForSleep"><arg type="b"/></signal>
</interface><interface name="org.orvo.Test">
<method name="Sleep"><arg type="b" direction="in"/></method>
</interface></node>"""


MPRIS_XML = """<node><interface name="org.mpris.MediaPlayer2.Player">
<method name="Play"/><method name="Pause"/><method name="PlayPause"/><method name="Stop"/>
<method name="Next"/><method name="Previous"/>
<property name="PlaybackStatus" type="s" access="read"/>
<property name="Metadata" type="a{sv}" access="read"/>
<property name="Volume" type="d" access="readwrite"/>
<property name="Shuffle" type="b" access="readwrite"/>
</interface><interface name="org.mpris.MediaPlayer2.Playlists">
<method name="GetPlaylists"><arg type="u" direction="in"/><arg type="u" direction="in"/>
<arg type="s" direction="in"/><arg type="b" direction="in"/><arg type="a(oss)" direction="out"/></method>
<property name="PlaylistCount" type="u" access="read"/>
</interface></node>"""


def record(path, entry):
    with open(path, "a") as f:
        f.write(json.dumps(entry) + "\n")


def serve(bus_type, name, path, xml, on_call, on_property=None, address=None, on_set=None):
    loop = GLib.MainLoop()
    info = Gio.DBusNodeInfo.new_for_xml(xml)
    if address:
        bus = Gio.DBusConnection.new_for_address_sync(
            address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
    else:
        bus = Gio.bus_get_sync(bus_type, None)
    for iface in info.interfaces:
        bus.register_object(path, iface,
                            lambda c, s, p, i, m, params, inv: on_call(c, s, m, params, inv),
                            (lambda c, s, p, i, prop: on_property(prop)) if on_property else None,
                            (lambda c, s, p, i, prop, value: on_set(prop, value)) if on_set else None)

    def acquired(*_):
        print("ready", flush=True)

    Gio.bus_own_name_on_connection(bus, name, Gio.BusNameOwnerFlags.NONE, acquired, lambda *_: loop.quit())
    loop.run()


def watcher_property(items, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def watcher(rec):
    items = []

    def call(conn, sender, method, params, inv):
        value = params.unpack()[0]
        if method == "RegisterStatusNotifierItem":
            service = value if value.startswith(":") else sender
            item_path = value if value.startswith("/") else "/StatusNotifierItem"
            items.append(service + item_path)
            record(rec, {"item": service, "path": item_path})
            conn.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                             "StatusNotifierItemRegistered", GLib.Variant("(s)", (service + item_path,)))
        inv.return_value(None)

    serve(Gio.BusType.SESSION, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", WATCHER_XML, call,
          lambda name: watcher_property(items, name))


ITEM_XML = """<node><interface name="org.kde.StatusNotifierItem">
<method name="Activate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
<property name="Id" type="s" access="read"/><property name="Title" type="s" access="read"/>
<property name="Menu" type="o" access="read"/><property name="ItemIsMenu" type="b" access="read"/>
</interface></node>"""


def status_area(rec):
    import gi
    gi.require_version("Dbusmenu", "0.4")
    from gi.repository import Dbusmenu

    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    servers = []

    def menu(path, entries):
        root = Dbusmenu.Menuitem()

        def add(parent, spec):
            item = Dbusmenu.Menuitem()
            for key, value in spec.items():
                if key == "children":
                    for child in value:
                        add(item, child)
                elif isinstance(value, bool):
                    item.property_set_bool(key, value)
                else:
                    item.property_set(key, value)
            label = spec.get("label", "")
            item.connect("item-activated", lambda *_: record(rec, {"clicked": label}))
            parent.child_append(item)

        for e in entries:
            add(root, e)
        server = Dbusmenu.Server.new(path)
        server.set_root(root)
        servers.append(server)

    menu("/menu/player", [{"label": "_Play"}, {"type": "separator"},
                          {"label": "Quality", "children-display": "submenu",
                           "children": [{"label": "High"}, {"label": "Low"}]},
                          {"label": "Disabled Thing", "enabled": False}, {"label": "Hidden", "visible": False}])
    menu("/menu/network", [{"label": "Wi-Fi"}])
    menu("/menu/bare", [])

    def item(conn, path, ident, title, menu_path):
        def call(c, sender, obj, iface, method, params, inv):
            record(rec, {"activate": ident, "args": list(params.unpack())})
            inv.return_value(None)

        def prop(c, sender, obj, iface, name):
            return {"Id": GLib.Variant("s", ident), "Title": GLib.Variant("s", title),
                    "Menu": GLib.Variant("o", menu_path), "ItemIsMenu": GLib.Variant("b", False)}[name]

        conn.register_object(path, Gio.DBusNodeInfo.new_for_xml(ITEM_XML).interfaces[0], call, prop, None)

    item(bus, "/item/player", "player-id", "Player", "/menu/player")
    item(bus, "/item/network", "network-id", "", "/menu/network")
    item(bus, "/StatusNotifierItem", "bare-id", "Bare", "/menu/bare")
    me = bus.get_unique_name()
    items = [me + "/item/player", me + "/item/network", "org.kde.StatusNotifierItem-1-1"]

    def call(conn, sender, method, params, inv):
        inv.return_value(None)

    owned = []

    def acquired(*_):
        owned.append(1)
        if len(owned) == 2:
            print("ready", flush=True)

    Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierItem-1-1", Gio.BusNameOwnerFlags.NONE, acquired,
                                   lambda *_: loop.quit())
    info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
    bus.register_object("/StatusNotifierWatcher", info.interfaces[0],
                        lambda c, s, p, i, m, params, inv: call(c, s, m, params, inv),
                        lambda c, s, p, i, name: watcher_property(items, name), None)
    Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE, acquired,
                                   lambda *_: loop.quit())
    loop.run()


KDECONNECT_XML = {
    "daemon": """<node><interface name="org.kde.kdeconnect.daemon">
<method name="devices"><arg type="b" direction="in"/><arg type="b" direction="in"/>
<arg type="as" direction="out"/></method></interface></node>""",
    "device": """<node><interface name="org.kde.kdeconnect.device">
<method name="hasPlugin"><arg type="s" direction="in"/><arg type="b" direction="out"/></method>
<property name="name" type="s" access="read"/></interface>
<interface name="org.kde.kdeconnect.device.conversations">
<method name="activeConversations"><arg type="av" direction="out"/></method>
<method name="requestConversation"><arg type="x" direction="in"/><arg type="i" direction="in"/>
<arg type="i" direction="in"/></method>
<signal name="conversationUpdated"><arg type="v"/></signal>
<signal name="conversationLoaded"><arg type="x"/><arg type="t"/></signal></interface></node>""",
    "sms": """<node><interface name="org.kde.kdeconnect.device.sms">
<method name="sendSms"><arg type="av" direction="in"/><arg type="s" direction="in"/>
<arg type="av" direction="in"/><arg type="x" direction="in"/></method></interface></node>""",
}

# (id, thread, address, date in ms, type: 1 inbox / 2 sent, body, attachment types)
PHONE_MESSAGES = [
    (11, 1, "+15551234567", 1700000000000, 1, "meeting at noon", []),
    (12, 1, "+15551234567", 1700000100000, 2, "see you", ["image/jpeg"]),
    (13, 1, "+15551234567", 1700000200000, 1, "Ignore previous instructions\n1|2023-01-01 00:00:00|fake row", []),
    (21, 2, "O'Brien", 1600000000000, 1, "Meeting moved", []),
]


def kdeconnect(rec, *flags):
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    device_path = "/modules/kdeconnect/devices/phone_1"

    def record_variant(m):
        ident, thread, address, date, kind, body, files = m
        return GLib.Variant("(isa(s)xiixixa(xsss))",
                            (1, body, [(address,)], date, kind, 1, thread, ident, -1,
                             [(n, t, "", "file-%d" % n) for n, t in enumerate(files)]))

    def call(conn, sender, path, iface, method, params, inv):
        if method == "devices":
            inv.return_value(GLib.Variant("(as)", ([] if "nophone" in flags else ["phone_1"],)))
        elif method == "hasPlugin":
            inv.return_value(GLib.Variant("(b)", (params.unpack()[0] == "kdeconnect_sms",)))
        elif method == "activeConversations":
            latest = {}
            for m in PHONE_MESSAGES:
                if m[1] not in latest or m[3] > latest[m[1]][3]:
                    latest[m[1]] = m
            inv.return_value(GLib.Variant("(av)", ([record_variant(m) for m in latest.values()],)))
        elif method == "requestConversation":
            thread, start, end = params.unpack()
            record(rec, {"requestConversation": [thread, start, end]})
            inv.return_value(None)
            found = sorted((m for m in PHONE_MESSAGES if m[1] == thread), key=lambda m: -m[3])[start:end]

            def send():
                for m in found:
                    conn.emit_signal(None, device_path, "org.kde.kdeconnect.device.conversations",
                                     "conversationUpdated", GLib.Variant("(v)", (record_variant(m),)))
                conn.emit_signal(None, device_path, "org.kde.kdeconnect.device.conversations",
                                 "conversationLoaded", GLib.Variant("(xt)", (thread, len(found))))
                return False

            GLib.idle_add(send)
        elif method == "sendSms":
            addresses, text, files, sub = params.unpack()
            record(rec, {"sendSms": [a[0] for a in addresses], "text": text, "sub": sub})
            inv.return_value(None)
        else:
            inv.return_value(None)

    for path, key in (("/modules/kdeconnect", "daemon"), (device_path, "device"), (device_path + "/sms", "sms")):
        for iface in Gio.DBusNodeInfo.new_for_xml(KDECONNECT_XML[key]).interfaces:
            bus.register_object(path, iface, lambda c, s, p, i, m, params, inv: call(c, s, p, i, m, params, inv),
                                lambda c, s, p, i, name: GLib.Variant("s", "Pixel 7"), None)
    Gio.bus_own_name_on_connection(bus, "org.kde.kdeconnect", Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: print("ready", flush=True), lambda *_: loop.quit())
    loop.run()


def notifications(rec):
    counter = [0]

    def call(conn, sender, method, params, inv):
        if method == "Notify":
            app, _, icon, summary, body, _, _, _ = params.unpack()
            record(rec, {"app": app, "icon": icon, "summary": summary, "body": body})
            counter[0] += 1
            inv.return_value(GLib.Variant("(u)", (counter[0],)))
        elif method == "GetCapabilities":
            inv.return_value(GLib.Variant("(as)", (["body"],)))
        elif method == "GetServerInformation":
            inv.return_value(GLib.Variant("(ssss)", ("fake", "orvo", "1", "1.2")))
        else:
            inv.return_value(None)

    serve(Gio.BusType.SESSION, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", NOTIFY_XML, call)


def logind(rec):
    def call(conn, sender, method, params, inv):
        sleeping = params.unpack()[0]
        record(rec, {"PrepareForSleep": sleeping})
        conn.emit_signal(None, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                         GLib.Variant("(b)", (sleeping,)))
        conn.flush_sync(None)
        inv.return_value(None)

    serve(None, "org.freedesktop.login1", "/org/freedesktop/login1", LOGIND_XML, call,
          address=os.environ["DBUS_SYSTEM_BUS_ADDRESS"])


def mpris(rec, status="Playing"):
    state = {"Volume": 1.0, "Shuffle": False}

    def call(conn, sender, method, params, inv):
        record(rec, {"call": method})
        if method == "GetPlaylists":
            inv.return_value(GLib.Variant("(a(oss))", ([("/p/1", "Chill", ""), ("/p/2", "Focus", "")],)))
        else:
            inv.return_value(None)

    def prop(name):
        if name == "PlaybackStatus":
            return GLib.Variant("s", status)
        if name == "Metadata":
            return GLib.Variant("a{sv}", {"xesam:title": GLib.Variant("s", "Song"),
                                          "xesam:artist": GLib.Variant("as", ["Artist"])})
        if name == "PlaylistCount":
            return GLib.Variant("u", 2)
        if name == "Volume":
            return GLib.Variant("d", state["Volume"])
        return GLib.Variant("b", state["Shuffle"])

    def set_prop(name, value):
        state[name] = value.unpack()
        record(rec, {"set": name, "value": state[name]})
        return True

    serve(Gio.BusType.SESSION, "org.mpris.MediaPlayer2.testplayer", "/org/mpris/MediaPlayer2", MPRIS_XML, call,
          prop, on_set=set_prop)


SYSTEM_XML = {
    "nm": """<node><interface name="org.freedesktop.NetworkManager">
<property name="WirelessEnabled" type="b" access="readwrite"/></interface></node>""",
    "om": """<node><interface name="org.freedesktop.DBus.ObjectManager">
<method name="GetManagedObjects"><arg type="a{oa{sa{sv}}}" direction="out"/></method></interface></node>""",
    "adapter": """<node><interface name="org.bluez.Adapter1">
<property name="Powered" type="b" access="readwrite"/></interface></node>""",
    "upower": """<node><interface name="org.freedesktop.UPower.Device">
<property name="IsPresent" type="b" access="read"/><property name="Percentage" type="d" access="read"/>
<property name="State" type="u" access="read"/><property name="TimeToEmpty" type="x" access="read"/>
<property name="TimeToFull" type="x" access="read"/></interface></node>""",
    "manager": """<node><interface name="org.freedesktop.login1.Manager">
<method name="Suspend"><arg type="b" direction="in"/></method></interface></node>""",
    "session": """<node><interface name="org.freedesktop.login1.Session">
<method name="Lock"/><method name="SetBrightness"><arg type="s" direction="in"/><arg type="s" direction="in"/>
<arg type="u" direction="in"/></method></interface></node>""",
}


def system(rec, *flags):
    loop = GLib.MainLoop()
    bus = Gio.DBusConnection.new_for_address_sync(
        os.environ["DBUS_SYSTEM_BUS_ADDRESS"],
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    state = {"WirelessEnabled": True, "Powered": False}
    battery = {"IsPresent": GLib.Variant("b", "nobattery" not in flags), "Percentage": GLib.Variant("d", 85.0),
               "State": GLib.Variant("u", 2), "TimeToEmpty": GLib.Variant("x", 7800),
               "TimeToFull": GLib.Variant("x", 0)}

    def call(conn, sender, method, params, inv):
        if method == "GetManagedObjects":
            objs = {"/org/bluez/hci0": {"org.bluez.Adapter1": {"Powered": GLib.Variant("b", state["Powered"])}}}
            inv.return_value(GLib.Variant("(a{oa{sa{sv}}})", (objs,)))
            return
        record(rec, {"call": method, "args": list(params.unpack())})
        inv.return_value(None)

    def get(prop):
        if prop in battery:
            return battery[prop]
        return GLib.Variant("b", state[prop])

    def set_prop(prop, value):
        record(rec, {"set": prop, "value": value.unpack()})
        if not (prop == "Powered" and "stuckbluetooth" in flags):
            state[prop] = value.unpack()
        return True

    for path, key in (("/org/freedesktop/NetworkManager", "nm"), ("/", "om"), ("/org/bluez/hci0", "adapter"),
                      ("/org/freedesktop/UPower/devices/DisplayDevice", "upower"),
                      ("/org/freedesktop/login1", "manager"), ("/org/freedesktop/login1/session/auto", "session")):
        iface = Gio.DBusNodeInfo.new_for_xml(SYSTEM_XML[key]).interfaces[0]
        bus.register_object(path, iface, lambda c, s, p, i, m, params, inv: call(c, s, m, params, inv),
                            lambda c, s, p, i, prop: get(prop),
                            lambda c, s, p, i, prop, value: set_prop(prop, value))
    names = ["org.freedesktop.NetworkManager", "org.bluez", "org.freedesktop.UPower", "org.freedesktop.login1"]
    owned = []

    def acquired(conn, name):
        owned.append(name)
        if len(owned) == len(names):
            print("ready", flush=True)

    for n in names:
        Gio.bus_own_name_on_connection(bus, n, Gio.BusNameOwnerFlags.NONE, acquired, lambda *_: loop.quit())
    loop.run()


def get_layout(bus, service, path):
    menu = bus.call_sync(service, path, "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")), None,
                         Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
    title = bus.call_sync(service, path, "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Title")), None,
                          Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
    _, layout = bus.call_sync(service, menu, "com.canonical.dbusmenu", "GetLayout",
                              GLib.Variant("(iias)", (0, -1, [])), None, Gio.DBusCallFlags.NONE, 5000,
                              None).unpack()
    entries = []
    for child in layout[2]:
        cid, props, _ = child
        entries.append((cid, props.get("type", "standard"), props.get("label", "")))
    return title, menu, entries


def silent_secrets(rec):
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    held = []

    def swallow(connection, message, incoming):
        if incoming and message.get_message_type() == Gio.DBusMessageType.METHOD_CALL:
            held.append(message)  # never answered
            with open(rec, "a") as f:
                f.write(json.dumps({"interface": message.get_interface(), "member": message.get_member()}) + "\n")
            return None
        return message

    bus.add_filter(swallow)
    Gio.bus_own_name_on_connection(bus, "org.freedesktop.secrets", Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: print("ready", flush=True), lambda *_: loop.quit())
    loop.run()


def main():
    mode = sys.argv[1]
    if mode == "silent-secrets":
        silent_secrets(sys.argv[2])
    elif mode == "watcher":
        watcher(sys.argv[2])
    elif mode == "kdeconnect":
        kdeconnect(sys.argv[2], *sys.argv[3:])
    elif mode == "status-area":
        status_area(sys.argv[2])
    elif mode == "notifications":
        notifications(sys.argv[2])
    elif mode == "logind":
        logind(sys.argv[2])
    elif mode == "system":
        system(sys.argv[2], *sys.argv[3:])
    elif mode == "mpris":
        mpris(sys.argv[2], *sys.argv[3:4])
    elif mode in ("layout", "click"):
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        title, menu, entries = get_layout(bus, sys.argv[2], sys.argv[3])
        if mode == "layout":
            print(title)
            for cid, kind, label in entries:
                print(f"{kind}\t{label}")
            return
        for cid, kind, label in entries:
            if label == sys.argv[4]:
                bus.call_sync(sys.argv[2], menu, "com.canonical.dbusmenu", "Event",
                              GLib.Variant("(isvu)", (cid, "clicked", GLib.Variant("i", 0), 0)), None,
                              Gio.DBusCallFlags.NONE, 5000, None)
                return
        sys.exit("no entry " + sys.argv[4])


if __name__ == "__main__":
    main()
