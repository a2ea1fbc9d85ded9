#!/usr/bin/env python3
"""Packs the release zip so that the same inputs give the same bytes:
entries in the order given, each with the same time stamp (the commit's),
attributes and origin, whatever the machine or the hour.

    release-zip.py OUT.zip EPOCH NAME=FILE [NAME=FILE ...]

A NAME ending in .txt is a text for Windows users: its lines end in CR LF.
"""

import sys
import time
import zipfile


def main():
    out, epoch, entries = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    stamp = time.gmtime(max(epoch, 315532800))[:6]  # zip time starts in 1980
    with zipfile.ZipFile(out, "w") as archive:
        for entry in entries:
            name, path = entry.split("=", 1)
            with open(path, "rb") as f:
                data = f.read()
            if name.endswith(".txt"):
                data = data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            # An MS-DOS entry that is an ordinary file (the archive attribute,
            # FILE_ATTRIBUTE_ARCHIVE) and carries no Unix mode: any unzip
            # gives ordinary files, with the permissions its user would get.
            info.create_system = 0
            info.external_attr = 0x20
            archive.writestr(info, data, compresslevel=9)


if __name__ == "__main__":
    main()
