#!/usr/bin/env python3
"""Writes a BBS tree for the benchmark: USERS users, EXPIRED of them due at
level 20 (spread evenly through the file), the rest at level 20 but due in
2100. Unused bytes are filler. Drive C: is meant to be mapped onto DIR."""
import os
import struct
import sys


def counted(text, capacity):
    data = text.encode("cp437")[:capacity]
    return bytes([len(data)]) + data + b"\0" * (capacity - len(data))


def rego(year, month, day):
    return ((year - 1980) << 9) | ((month - 1) << 5) | (day - 1)


def main():
    directory, users, expired = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    ezy = os.path.join(directory, "EZY")
    for d in range(1, 17):
        os.makedirs(os.path.join(ezy, "MSG", f"AREA{d}"), exist_ok=True)
    os.makedirs(os.path.join(directory, "work"), exist_ok=True)

    config = bytearray(b"\x5a" * 6144)
    config[452:452 + 256] = counted("C:\\EZY\\MSG\\", 255)
    config[757:757 + 256] = counted("C:\\EZY\\", 255)
    with open(os.path.join(ezy, "CONFIG.EZY"), "wb") as f:
        f.write(config)
    constant = bytearray(b"\x33" * 1511)
    constant[0:9] = counted("1.20", 8)
    constant[9:50] = counted("Bench BBS", 40)
    constant[50:86] = counted("Sysop", 35)
    constant[86:122] = counted("Boss", 35)
    constant[122:158] = counted("Benchtown", 35)
    constant[158] = 0
    with open(os.path.join(ezy, "CONSTANT.EZY"), "wb") as f:
        f.write(constant)

    step = users // expired if expired else 0
    # Byte 90 holds the record's flags: bit 0 clear, a live user.
    filler_user = b"\xa4" + b"\xa5" * (128 - 91)
    filler_ext = b"\x5a" * (320 - 132)
    location = counted("Somewhere", 129)
    due = struct.pack("<H", rego(1995, 6, 30))
    later = struct.pack("<H", rego(2100, 1, 1))
    alias = counted("alias", 51)
    level = struct.pack("<H", 20)
    with open(os.path.join(ezy, "USERS.BBS"), "wb") as u, \
            open(os.path.join(ezy, "USERSEXT.BBS"), "wb") as e:
        chunk_u, chunk_e = [], []
        for i in range(users):
            chunk_u.append(counted(f"USER {i:07d}", 35) + alias + level + filler_user)
            is_due = step and i % step == 0 and i // step < expired
            chunk_e.append(location + (due if is_due else later) + filler_ext)
            if len(chunk_u) == 8192:
                u.write(b"".join(chunk_u))
                e.write(b"".join(chunk_e))
                chunk_u, chunk_e = [], []
        u.write(b"".join(chunk_u))
        e.write(b"".join(chunk_e))
    with open(os.path.join(directory, "work", "USERMSG.TXT"), "wb") as f:
        f.write(b"Dear @FIRSTNAME@,\r\n\r\nYour registration on @BBSNAME@ has run out;\r\n"
                b"your level is now @SECURITY@.\r\n\r\n-- @SYSOPNAME@\r\n")


if __name__ == "__main__":
    main()
