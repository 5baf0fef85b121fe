#!/usr/bin/python3
"""Builds the MSI with wixl so that its bytes depend only on its inputs and
SOURCE_DATE_EPOCH.

usage: build_msi.py OUT.msi WXS VERSION PRODUCT_CODE EXE LICENSE ICON ACTION_DLL

The Installed-apps links are the release URL (release_urls.py). What wixl
cannot express is set in the tables afterwards with msitools' msibuild: the
short names, the exe's version and language (read from the exe itself), so
that Windows Installer can apply its file version rules, the Startup
shortcut's condition, with STARTUPSHORTCUT among the properties a managed
install passes on, and the place of
RemoveExistingProducts, which wixl puts before InstallInitialize, where the
old version would be removed before the install script has ended the
running copies.

wixl stamps the package with the time of the build, takes the cabinet's file
times from the files, and gives the package a random package code. Here the
files are staged with the SOURCE_DATE_EPOCH time (or 2000-01-01), and the
summary information's times and package code are set afterwards in place:
the times to the same moment, the code to one derived from the package's
bytes, so that a package that differs gets a code that differs, as Windows
Installer wants."""
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import uuid

import pefile

from release_urls import release_url

SUMMARY = "\x05SummaryInformation"
PID_REVNUMBER, PID_CREATE_DTM, PID_LASTSAVE_DTM = 9, 12, 13
VT_LPSTR, VT_FILETIME = 30, 64
END_OF_CHAIN = 0xFFFFFFFA  # this and above end a sector chain


def stream_offsets(data, name):
    """The file offset of every byte of a stream of the compound file (the
    container of an MSI): its sectors need not be adjacent."""
    u32 = lambda at: struct.unpack_from("<I", data, at)[0]  # noqa: E731
    sector = 1 << struct.unpack_from("<H", data, 0x1E)[0]
    mini = 1 << struct.unpack_from("<H", data, 0x20)[0]
    fat_sectors = [u32(0x4C + 4 * i) for i in range(109)]
    extra, count = u32(0x44), u32(0x48)
    for _ in range(count):  # more of the FAT's sectors, in DIFAT sectors
        base = (extra + 1) * sector
        fat_sectors += [u32(base + 4 * i) for i in range(sector // 4 - 1)]
        extra = u32(base + sector - 4)
    fat = [u32((s + 1) * sector + 4 * i) for s in fat_sectors if s < END_OF_CHAIN for i in range(sector // 4)]

    def chain(start, table):
        while start < END_OF_CHAIN:
            yield start
            start = table[start]

    def bytes_of(start):
        return [(s + 1) * sector + i for s in chain(start, fat) for i in range(sector)]

    directory = bytes_of(u32(0x30))
    entries = [bytes(data[o] for o in directory[i:i + 128]) for i in range(0, len(directory), 128)]
    minifat_bytes = bytes(data[o] for o in bytes_of(u32(0x3C))) if u32(0x3C) < END_OF_CHAIN else b""
    minifat = list(struct.unpack(f"<{len(minifat_bytes) // 4}I", minifat_bytes))
    ministream = bytes_of(struct.unpack_from("<I", entries[0], 0x74)[0])
    for entry in entries:
        length = struct.unpack_from("<H", entry, 0x40)[0]
        if entry[:max(length - 2, 0)].decode("utf-16-le") != name:
            continue
        start, size = struct.unpack_from("<II", entry, 0x74)
        if size < u32(0x38):  # in the mini stream
            return [ministream[m * mini + i] for m in chain(start, minifat) for i in range(mini)][:size]
        return bytes_of(start)[:size]
    sys.exit(f"no stream {name!r}")


def properties(stream):
    """(id, type, offset of the value) of each property of the first section."""
    section = struct.unpack_from("<I", stream, 44)[0]
    count = struct.unpack_from("<I", stream, section + 4)[0]
    for i in range(count):
        pid, at = struct.unpack_from("<II", stream, section + 8 + 8 * i)
        yield pid, struct.unpack_from("<I", stream, section + at)[0], section + at + 4


def set_summary(msi, epoch):
    data = bytearray(open(msi, "rb").read())
    where = stream_offsets(data, SUMMARY)
    stream = bytearray(data[o] for o in where)
    filetime = struct.pack("<Q", (epoch + 11644473600) * 10**7)
    code_at = None
    for pid, kind, at in properties(stream):
        if pid in (PID_CREATE_DTM, PID_LASTSAVE_DTM) and kind == VT_FILETIME:
            stream[at:at + 8] = filetime
        elif pid == PID_REVNUMBER and kind == VT_LPSTR:
            code_at = at + 4  # after the length: "{XXXXXXXX-...}"
            stream[code_at:code_at + 38] = b"{00000000-0000-0000-0000-000000000000}"
    if code_at is None:
        sys.exit("no package code in the summary information")
    for o, b in zip(where, stream):
        data[o] = b
    code = "{" + str(uuid.UUID(bytes=hashlib.sha256(data).digest()[:16], version=4)).upper() + "}"
    stream[code_at:code_at + 38] = code.encode()
    for o, b in zip(where, stream):
        data[o] = b
    open(msi, "wb").write(data)


def exe_version(exe):
    """The exe's file version ("1.0.0.0") and language ("1033") from its
    version resource."""
    pe = pefile.PE(exe, fast_load=True)
    pe.parse_data_directories([pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    fixed = pe.VS_FIXEDFILEINFO[0]
    version = ".".join(str(n) for n in (fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF,
                                        fixed.FileVersionLS >> 16, fixed.FileVersionLS & 0xFFFF))
    for info in pe.FileInfo[0]:
        if info.Key == b"VarFileInfo":
            language = info.Var[0].entry[b"Translation"].split()[0]
            return version, str(int(language, 16))
    sys.exit(f"{exe}: no language in its version resource")


def fix_tables(msi, exe):
    version, language = exe_version(exe)
    exported = subprocess.run(["msiinfo", "export", msi, "Property"], check=True, capture_output=True,
                              text=True).stdout
    secure = dict(line.split("\t", 1) for line in exported.splitlines()[3:])["SecureCustomProperties"]
    queries = [
        # A component whose condition is false is left alone, also on removal.
        "UPDATE `Component` SET `Condition` = 'STARTUPSHORTCUT = \"1\" OR REMOVE = \"ALL\"' "
        "WHERE `Component` = 'Startup'",
        f"UPDATE `Property` SET `Value` = '{secure};STARTUPSHORTCUT' WHERE `Property` = 'SecureCustomProperties'",
        # Short names, as Windows Installer wants them for names that are not 8.3.
        f"UPDATE `File` SET `FileName` = 'VOLTIPHN.EXE|voltiphon.exe', `Version` = '{version}', "
        f"`Language` = '{language}' WHERE `File` = 'voltiphon.exe'",
        "UPDATE `Directory` SET `DefaultDir` = 'VOLTIPHN|Voltiphon' WHERE `Directory` = 'INSTALLFOLDER'",
        "UPDATE `Shortcut` SET `Name` = 'VOLTIPHN|Voltiphon'",
        # Inside the install script, right after EndVoltiphon (1501).
        "UPDATE `InstallExecuteSequence` SET `Sequence` = 1502 WHERE `Action` = 'RemoveExistingProducts'",
    ]
    for query in queries:
        subprocess.run(["msibuild", msi, "-q", query], check=True)


def main():
    out, wxs, version, product_code, exe, licence, icon, action = sys.argv[1:9]
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "946684800"))
    with tempfile.TemporaryDirectory() as stage:
        for source, name in ((exe, "voltiphon.exe"), (licence, "LICENSE.txt"), (icon, "voltiphon.ico"),
                             (action, "msi_actions.dll")):
            shutil.copyfile(source, os.path.join(stage, name))
            os.utime(os.path.join(stage, name), (epoch, epoch))
        # wixl finds the files named in the .wxs in its working folder.
        subprocess.run(["wixl", "-a", "x64", "-D", f"Version={version}", "-D", f"ProductCode={product_code}",
                        "-D", f"ReleaseUrl={release_url(version)}", "-o", os.path.abspath(out),
                        os.path.abspath(wxs)], cwd=stage, check=True)
    fix_tables(out, exe)
    set_summary(out, epoch)


if __name__ == "__main__":
    if len(sys.argv) != 9:
        sys.exit(__doc__.strip().splitlines()[3])
    main()
