#!/usr/bin/env python3
"""End to end through libvexa.so on the simulated QV610, with statistics on.

VEXAInit creates the scanner's statistics file, the exported counting entry
points count, VEXAExit stores the run in slot 0, and a second run goes to
slot 1. The file is read by byte offsets with struct, written from the
file's layout (a 227-byte header, the cumulative block at 227, four slots of
1552 bytes at 1779, 3331, 4883 and 6435); the XML report is parsed by
Python's XML parser and checked by xmllint.

Usage: statistics_library_check.py LIBVEXA
"""
import ctypes
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

RECORD = 7987
CUMULATIVE = 227
SLOTS = (1779, 3331, 4883, 6435)
BLOCK = 1552
TIME = re.compile(rb"^\d{4}:\d\d:\d\d \d\d:\d\d:\d\d$")


def i32(data, offset):
    return struct.unpack_from("<i", data, offset)[0]


def text(data, offset, width):
    field = data[offset:offset + width]
    return field.split(b"\0", 1)[0]


def block(data, at):
    """The counters of the block at offset at, by name."""
    names = {"ColorImages": 48, "Gray8Images": 52, "Gray4Images": 56, "Gray1Images": 60,
             "TotalImages": 64, "EndorsePrints": 68, "NoFeedErrors": 80, "DoubleFeedErrors": 84,
             "PaperJamErrors": 88, "ImageTooLongErrors": 92, "OtherErrors": 96, "MICR3": 240,
             "MICR2": 244, "MICR1": 248, "MICR0": 252}
    out = {name: i32(data, at + off) for name, off in names.items()}
    out["InitTime"] = text(data, at, 24)
    out["ExitTime"] = text(data, at + 24, 24)
    out["Errors0"] = i32(data, at + 100)
    out["Density"] = [i32(data, at + 272 + 4 * i) for i in range(256)]
    return out


failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED:", what)


def make_usb_tree(root):
    for name, values in {"usb1": ("1d6b", "0002", "09"), "1-1": ("2f4e", "0610", "00")}.items():
        d = os.path.join(root, name)
        os.makedirs(d)
        for key, value in zip(("idVendor", "idProduct", "bDeviceClass"), values):
            with open(os.path.join(d, key), "w") as f:
                f.write(value + "\n")
    with open(os.path.join(root, "1-1", "speed"), "w") as f:
        f.write("480\n")


def main():
    library = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="vexa-statistics-")
    try:
        make_usb_tree(os.path.join(work, "usb"))
        os.makedirs(os.path.join(work, "tmp"))
        win = os.path.join(work, "win", "system")  # made by the open
        os.environ.update({"VEXA_USB_ROOT": os.path.join(work, "usb"), "TMPDIR": os.path.join(work, "tmp") + "/",
                           "VEXA_WINDIR": win, "VEXA_SIM_MODEL": ""})
        os.environ.pop("VEXA_SIM_DECK", None)
        os.chdir(work)
        settings = os.path.join(work, "vexascan.ini")
        with open(settings, "wb") as f:
            f.write(b"[ACQ. SETUP]\r\nStatistics=1\r\n")

        vexa = ctypes.CDLL(library)
        for name in ("StatisticsError", "StatisticsImage", "StatisticsMICR", "StatisticsEndorse",
                     "StatisticsDensity", "StatisticsToText", "StatisticsToXml", "StatisticsTextLine",
                     "StatisticsLog"):
            check(hasattr(vexa, name), "libvexa.so exports " + name)
            getattr(vexa, name).restype = ctypes.c_int32
        for name in ("StatisticsOpen", "StatisticsSave"):
            check(not hasattr(vexa, name), "libvexa.so keeps %s inside" % name)
        vexa.VEXASetParamString.argtypes = [ctypes.c_int32, ctypes.c_char_p]
        vexa.StatisticsToText.argtypes = [ctypes.c_char_p, ctypes.c_int32, ctypes.c_char_p]
        vexa.StatisticsToXml.argtypes = [ctypes.c_char_p, ctypes.c_char_p]

        # First run.
        vexa.VEXASetParamString(135, settings.encode())
        check(vexa.VEXAInit() == 1, "VEXAInit")
        path = os.path.join(win, "SN1000042.OVX")
        check(os.path.isfile(path), "the file %s is made" % path)
        check(os.stat(win).st_mode & 0o777 == 0o700, "the system folder is made private")
        data = open(path, "rb").read()
        check(len(data) == RECORD, "a first start makes 7987 bytes")
        check(i32(data, 0) == 7987 and i32(data, 4) == 4, "record length and slot count")
        check(i32(data, 8) == 610, "ScannerType is the family")
        check(i32(data, 12) == 1611, "the API version")
        check(text(data, 16, 11) == b"2016:11:16", "APIDate")
        check(text(data, 27, 32) == b"PLM SpA ", "Vendor")
        check(text(data, 59, 32) == b"Scanner QV610", "Product")
        check(text(data, 91, 32) == b"1.07", "Release")
        check(TIME.match(text(data, 123, 20)) is not None, "InitDate")
        check(text(data, 143, 68) == b"SN1000042", "SerialNumber")
        check(i32(data, 211) == 1000 and i32(data, 215) == 3600, "DocumentNumber and RunTime")
        check(data[219:227] == bytes(8), "header reserved")
        check(TIME.match(text(data, CUMULATIVE, 24)) is not None, "cumulative InitTime")
        check(data[CUMULATIVE + 24:CUMULATIVE + BLOCK] == bytes(BLOCK - 24), "cumulative block otherwise zero")
        check(data[SLOTS[0]:] == bytes(4 * BLOCK), "four zero slots")

        for bits in (1, 1, 24, 16):
            vexa.StatisticsImage(bits)
        for code in (-217, -5, -212, 0):
            vexa.StatisticsError(code)
        vexa.StatisticsMICR(3)
        vexa.StatisticsMICR(7)
        vexa.StatisticsEndorse()
        vexa.StatisticsDensity(200)
        vexa.StatisticsDensity(300)
        check(vexa.VEXAExit() == 0, "VEXAExit")
        data = open(path, "rb").read()
        check(len(data) == RECORD, "still one record")
        s0 = block(data, SLOTS[0])
        check(TIME.match(s0["InitTime"]) and TIME.match(s0["ExitTime"]), "slot 0 times")
        check((s0["Gray1Images"], s0["ColorImages"], s0["TotalImages"]) == (2, 1, 4), "slot 0 images")
        check((s0["DoubleFeedErrors"], s0["OtherErrors"], s0["Errors0"]) == (1, 1, -5), "slot 0 errors")
        check((s0["MICR3"], s0["EndorsePrints"], s0["Density"][200], sum(s0["Density"])) == (1, 1, 1, 1),
              "slot 0 code lines, endorsements, density")
        check(data[SLOTS[1]:] == bytes(3 * BLOCK), "slots 1 to 3 empty")
        c = block(data, CUMULATIVE)
        check((c["Gray1Images"], c["ColorImages"], c["TotalImages"]) == (2, 1, 3), "cumulative images")

        # Second run.
        vexa.VEXASetParamString(135, settings.encode())
        check(vexa.VEXAInit() == 1, "second VEXAInit")
        vexa.StatisticsImage(8)
        check(vexa.VEXAExit() == 0, "second VEXAExit")
        second = open(path, "rb").read()
        check(len(second) == RECORD, "one record after two runs")
        check(second[SLOTS[0]:SLOTS[1]] == data[SLOTS[0]:SLOTS[1]], "slot 0 unchanged")
        s1 = block(second, SLOTS[1])
        check((s1["Gray8Images"], s1["TotalImages"]) == (1, 1), "slot 1 holds the second run")
        check(second[SLOTS[2]:] == bytes(2 * BLOCK), "slots 2 and 3 empty")
        c = block(second, CUMULATIVE)
        check((c["Gray1Images"], c["Gray8Images"], c["ColorImages"], c["TotalImages"]) == (2, 1, 1, 4),
              "cumulative after two runs")
        check(c["InitTime"] == text(data, CUMULATIVE, 24), "cumulative InitTime kept")

        # Reports.
        report = os.path.join(work, "report.txt")
        check(vexa.StatisticsToText(path.encode(), 0, report.encode()) == 7987, "StatisticsToText")
        check(vexa.StatisticsToText(path.encode(), 7987, report.encode()) == -708, "no second record")
        lines = open(report, "rb").read().split(b"\r\n")
        check(lines[0] == b"FileName:  " + path.encode(), "report first line")
        check(lines.count(b"   RUNNING STATISTICS 1779") == 1 and lines.count(b"   RUNNING STATISTICS 3331") == 1,
              "report lists both slots")
        check(b"   RUNNING STATISTICS 4883" not in lines, "report skips empty slots")
        xml = os.path.join(work, "report.xml")
        check(vexa.StatisticsToXml(path.encode(), xml.encode()) == 7987, "StatisticsToXml")
        root = ET.parse(xml).getroot()
        check(root.tag == "Statistics", "XML root")
        check(root.find("ScannerStatistics/SerialNumber").text.strip() == "SN1000042", "XML serial")
        runs = root.findall("RunningStatistics")
        check(len(runs) == 3, "XML blocks: cumulative and two slots")
        check([r.find("TotalImages").text.strip() for r in runs] == ["4", "4", "1"], "XML totals")
        if shutil.which("xmllint"):
            check(subprocess.run(["xmllint", "--noout", xml]).returncode == 0, "xmllint --noout")
        else:
            check(False, "xmllint is installed (scripts/setup)")
    finally:
        os.chdir("/")
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d checks failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
