"""Writes an .ico file with three images for the tests: 16 and 32 pixels as
32-bit bitmaps and 256 pixels as a PNG, each a flat colour.
usage: python3 make_icon.py OUT.ico"""
import struct
import sys
import zlib


def bitmap(size, colour):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytes(colour) * (size * size)
    mask = bytes(((size + 31) // 32 * 4) * size)
    return header + pixels + mask


def png(size, colour):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + bytes(colour) * size for _ in range(size))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def main(out):
    images = [(16, bitmap(16, (255, 0, 0, 255))), (32, bitmap(32, (0, 255, 0, 255))),
              (256, png(256, (0, 0, 255, 255)))]
    offset = 6 + 16 * len(images)
    directory, data = b"", b""
    for size, image in images:
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    with open(out, "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, len(images)) + directory + data)


if __name__ == "__main__":
    main(sys.argv[1])
