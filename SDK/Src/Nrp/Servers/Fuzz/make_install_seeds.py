#!/usr/bin/env python3
"""Writes the seed corpus of the table-installation fuzz target (WatchInstall/): symbol-data
Writes (64-byte header, symbol area, data-type area) in the wire format, written here on their
own rather than by the server's test writer."""
import os
import struct

def text3(name, typ, comment):
    return name.encode() + b"\0" + typ.encode() + b"\0" + comment.encode() + b"\0"

def symbol(name, typ, group, offset, size, type_id=65, flags=0):
    body = struct.pack("<IIIIHHHHH", group, offset, size, type_id, flags, 0, len(name), len(typ), 0)
    body += text3(name, typ, "")
    return struct.pack("<I", len(body) + 4) + body

def datatype(name, typ, size, offset=0, type_id=65, flags=0, dims=(), subs=(), tail=b""):
    body = struct.pack("<IIIIIII", 1, 0, 0, size, offset, type_id, flags)
    body += struct.pack("<HHHHH", len(name), len(typ), 0, len(dims), len(subs))
    body += text3(name, typ, "")
    for lower, count in dims:
        body += struct.pack("<iI", lower, count)
    for sub in subs:
        body += sub
    body += tail
    return struct.pack("<I", len(body) + 4) + body

def method(name, slot, params=()):
    body = struct.pack("<IIIIIIIIIII", 0, slot, 4, 4, 0, 0, 0, 0, 0, 3, 0)
    body += struct.pack("<HHHH", len(name), 4, 0, len(params)) + text3(name, "DINT", "")
    for pname, size in params:
        p = struct.pack("<IIIII", size, size, 3, 1, 0) + bytes(16) + struct.pack("<HHHH", 0, len(pname), 4, 0)
        p += text3(pname, "DINT", "")
        body += struct.pack("<I", len(p) + 4) + p
    return struct.pack("<I", len(body) + 4) + body

def write(symbols, types, flags=0, handles=64):
    s = b"".join(symbols)
    t = b"".join(types)
    header = struct.pack("<BBHIIIIIIIIIII", 3, 0, 64, len(symbols), len(s), len(types), len(t), handles, 0, flags,
                         0, 0, 0, 0) + bytes(16)
    return header + s + t

def download(symbols, types, flags=0, handles=64, extension_flags=0xB):
    """The older download form: 24-byte header, both areas, a 64-byte extension. Its first byte is
    the symbol count, which the fuzz target tells from a header version (3 or 4)."""
    s = b"".join(symbols)
    t = b"".join(types)
    header = struct.pack("<IIIIII", len(symbols), len(s), len(types), len(t), handles, flags)
    extension = struct.pack("<II", 0x11, extension_flags) + bytes(8) + bytes(range(16)) + struct.pack("<III", 0, 0, 0x22)
    extension += bytes(64 - len(extension))
    return header + s + t + extension

point = datatype("ST_Point", "", 8, subs=(datatype("x", "DINT", 4, 0, 3), datatype("y", "DINT", 4, 4, 3)))
array = datatype("ARRAY [1..3] OF INT", "INT", 6, dims=((1, 3),))
methods = b"\x02\x00" + method("Go", 3, (("a", 4),)) + method("Stop", 4)
attributes = b"\x01\x00" + bytes([4, 1]) + b"pack\0" + b"1\0"
fb = datatype("FB", "", 8, flags=0x800 | 0x1000, subs=(datatype("n", "DINT", 4, 0, 3),), tail=methods + attributes)
seeds = {
    "one-symbol": write([symbol("G.v", "INT", 0x4040, 0, 2, 2)], []),
    "structure-and-array": write([symbol("MAIN.pt", "ST_Point", 0x4040, 0, 8), symbol("MAIN.a", "ARRAY [1..3] OF INT",
                                  0x4040, 8, 6)], [point, array], flags=0x8),
    "methods": write([symbol("MAIN.fb", "FB", 0x4040, 0, 8)], [fb]),
    "download-with-extension": download([symbol("MAIN.pt", "ST_Point", 0x4040, 0, 8),
                                         symbol("MAIN.a", "ARRAY [1..3] OF INT", 0x4040, 8, 6)], [point, array]),
}
folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "WatchInstall")
os.makedirs(folder, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
