#!/usr/bin/python3
"""A stand-in for UDisks2 on a private bus, for the tests of the UDisks2 client.

Owns org.freedesktop.UDisks2 on the bus of DBUS_SYSTEM_BUS_ADDRESS and answers
Manager.ResolveDevice, Block.OpenDevice and Filesystem.Unmount the way UDisks2
does, with polkit's answer chosen by --grant:
  rw    both modes are granted
  r     reading only: "rw" is refused as polkit refuses it
  none  every open is refused
OpenDevice opens --image when given, else the device path asked for (the
service runs as root then, as UDisks2 does). --unmount-fails makes Unmount
fail; otherwise it runs umount(8) on the device. --silent leaves every
ResolveDevice unanswered. Each call is appended to
--log as one line.
"""
import argparse
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BUS = "org.freedesktop.UDisks2"
PREFIX = "/org/freedesktop/UDisks2/block_devices/"


class NotAuthorized(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain"


class Failed(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.UDisks2.Error.Failed"


def log(args, text):
    if args.log:
        with open(args.log, "a") as f:
            f.write(text + "\n")


class Manager(dbus.service.Object):
    def __init__(self, bus, args):
        super().__init__(bus, "/org/freedesktop/UDisks2/Manager")
        self.args = args
        self.bus = bus

    @dbus.service.method("org.freedesktop.UDisks2.Manager", in_signature="a{sv}a{sv}", out_signature="ao",
                         async_callbacks=("reply", "error"))
    def ResolveDevice(self, spec, options, reply, error):
        path = str(spec.get("path", ""))
        log(self.args, "ResolveDevice " + path)
        if self.args.silent:
            return  # never answers
        try:
            reply(self.resolve(path))
        except dbus.DBusException as e:
            error(e)

    def resolve(self, path):
        if not path.startswith("/dev/"):
            return dbus.Array([], signature="o")
        name = os.path.basename(os.path.realpath(path))
        obj = PREFIX + "".join(c if c.isalnum() else "_" for c in name)
        if obj not in Block.objects:
            Block.objects[obj] = Block(self.bus, obj, os.path.realpath(path), self.args)
        return dbus.Array([dbus.ObjectPath(obj)], signature="o")


class Block(dbus.service.Object):
    objects = {}

    def __init__(self, bus, obj, device, args):
        super().__init__(bus, obj)
        self.device = device
        self.args = args

    @dbus.service.method("org.freedesktop.UDisks2.Block", in_signature="sa{sv}", out_signature="h")
    def OpenDevice(self, mode, options):
        log(self.args, "OpenDevice %s %s flags=%d" % (self.device, mode, int(options.get("flags", 0))))
        if self.args.grant == "none" or (mode != "r" and self.args.grant == "r"):
            raise NotAuthorized("Not authorized to perform operation")
        flags = {"r": os.O_RDONLY, "w": os.O_WRONLY, "rw": os.O_RDWR}[mode]
        fd = os.open(self.args.image or self.device, flags | int(options.get("flags", 0)))
        try:
            return dbus.types.UnixFd(fd)
        finally:
            os.close(fd)

    @dbus.service.method("org.freedesktop.UDisks2.Filesystem", in_signature="a{sv}", out_signature="")
    def Unmount(self, options):
        log(self.args, "Unmount " + self.device)
        if self.args.unmount_fails:
            raise Failed("Error unmounting %s: target is busy" % self.device)
        if os.system("umount " + self.device) != 0:
            raise Failed("Error unmounting " + self.device)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--grant", choices=["rw", "r", "none"], default="rw")
    parser.add_argument("--image")
    parser.add_argument("--log")
    parser.add_argument("--unmount-fails", action="store_true")
    parser.add_argument("--silent", action="store_true", help="ResolveDevice never answers")
    args = parser.parse_args()
    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(os.environ["DBUS_SYSTEM_BUS_ADDRESS"])
    Manager(bus, args)
    name = dbus.service.BusName(BUS, bus)  # held while the service runs
    log(args, "ready " + str(name.get_name()))
    GLib.MainLoop().run()


if __name__ == "__main__":
    sys.exit(main())
