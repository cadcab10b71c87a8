// Writes the files the benchmark programs read.
//
//   vdl_bench_make open DIR
//       DIR\small.exe and DIR\big.exe: a 1 MiB and a 1 GiB image (sparse, all
//       zeros) with the same small archive appended.
//   vdl_bench_make extract DIR [MIB]
//       DIR\extract.pkg with two entries of MIB MiB each (default 512):
//       "stored.bin" (poorly compressible, stored) and "compressed.txt"
//       (text-like, compressed). Prints "crc NAME HEX" for each entry's data.
//
// This process holds the archive in memory; the measuring programs do not.
#include <windows.h>
#include <winioctl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <string>
#include <utility>
#include <vector>

#include "archive_builder.h"

static const uint64_t MIB = 1024 * 1024;

// A file of `size` zero bytes that occupies (nearly) no disk space.
static bool write_sparse_file(const std::string &path, uint64_t size)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD returned = 0;
    // Without the sparse attribute the system may zero-fill on the later append; failure is harmless.
    DeviceIoControl(file, FSCTL_SET_SPARSE, NULL, 0, NULL, 0, &returned, NULL);
    LARGE_INTEGER end;
    end.QuadPart = (LONGLONG)size;
    bool ok = SetFilePointerEx(file, end, NULL, FILE_BEGIN) && SetEndOfFile(file);
    return CloseHandle(file) && ok;
}

// An archive shaped like a small application's: options, scripts, modules,
// a PYZ and a few files to extract.
static BYTES small_application_archive()
{
    PKG_SPEC spec;
    spec.entries.push_back(pkg_option("vdl-contents-directory _internal"));
    spec.entries.push_back(pkg_entry('m', "vdl_bootstrap", bytes_pattern(3000, 1), true));
    spec.entries.push_back(pkg_entry('m', "vdl_importers", bytes_pattern(5000, 2), true));
    spec.entries.push_back(pkg_entry('s', "main", bytes_pattern(1500, 3), true));
    spec.entries.push_back(pkg_entry('z', "PYZ.pyz", bytes_pattern(200000, 4)));
    const char *files[] = {"python312.dll", "base_library.zip", "_ssl.pyd",     "_socket.pyd",
                           "libcrypto-3.dll", "select.pyd",       "unicodedata.pyd", "VCRUNTIME140.dll"};
    uint32_t seed = 10;
    for (const char *name : files)
        spec.entries.push_back(pkg_entry('b', name, bytes_pattern(20000, seed++), true));
    return pkg_build(spec);
}

static int make_open_files(const std::string &dir)
{
    BYTES archive = small_application_archive();
    const struct {
        const char *name;
        uint64_t image_size;
    } files[] = {{"small.exe", 1 * MIB}, {"big.exe", 1024 * MIB}};
    for (const auto &file : files) {
        std::string path = dir + "\\" + file.name;
        if (!write_sparse_file(path, file.image_size) || !file_append(path, archive)) {
            fprintf(stderr, "vdl_bench_make: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}

// Deterministic text: words of a fixed vocabulary, frequent ones more often,
// with punctuation, line breaks and indentation. zlib shrinks it to roughly a third.
static BYTES text_like(size_t length, uint32_t seed)
{
    uint32_t x = seed * 2654435761u + 1;
    auto next = [&x]() {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    std::vector<std::string> words(4096);
    for (std::string &word : words) {
        size_t letters = 2 + next() % 9;
        for (size_t i = 0; i < letters; i++)
            word.push_back((char)('a' + next() % 26));
    }
    BYTES out;
    out.reserve(length + 64);
    while (out.size() < length) {
        uint32_t r = next();
        uint32_t a = r & 4095;
        uint32_t b = (r >> 12) & 4095;
        const std::string &word = words[a < b ? a : b];
        out.insert(out.end(), word.begin(), word.end());
        uint32_t p = r >> 24;
        if (p < 16) {
            out.push_back(',');
            out.push_back(' ');
        } else if (p < 26) {
            out.push_back('.');
            out.push_back('\n');
            for (uint32_t indent = (r >> 20) & 3; indent > 0; indent--)
                out.insert(out.end(), 4, ' ');
        } else {
            out.push_back(' ');
        }
    }
    out.resize(length);
    return out;
}

static unsigned long data_crc(const BYTES &data)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    const size_t step = 1u << 30;
    for (size_t done = 0; done < data.size(); done += step) {
        size_t chunk = data.size() - done < step ? data.size() - done : step;
        crc = crc32(crc, data.data() + done, (uInt)chunk);
    }
    return crc;
}

static int make_extract_archive(const std::string &dir, uint64_t mib)
{
    size_t length = (size_t)(mib * MIB);
    PKG_SPEC spec;
    PKG_ENTRY_SPEC stored;
    stored.type_code = 'b';
    stored.name = "stored.bin";
    stored.data = bytes_pattern(length, 7);
    PKG_ENTRY_SPEC compressed;
    compressed.type_code = 'b';
    compressed.name = "compressed.txt";
    compressed.data = text_like(length, 8);
    compressed.compress = true;
    printf("crc %s %08lx\n", stored.name.c_str(), data_crc(stored.data));
    printf("crc %s %08lx\n", compressed.name.c_str(), data_crc(compressed.data));
    spec.entries.push_back(std::move(stored));
    spec.entries.push_back(std::move(compressed));

    PKG_LAYOUT layout;
    BYTES archive = pkg_build(spec, &layout);
    spec.entries.clear();
    printf("compressed.txt: %.1f MiB stored for %.1f MiB of data (ratio %.2f)\n",
           (double)layout.stored_lengths[1] / (double)MIB, (double)length / (double)MIB,
           (double)length / (double)layout.stored_lengths[1]);
    std::string path = dir + "\\extract.pkg";
    if (!file_write_all(path, archive)) {
        fprintf(stderr, "vdl_bench_make: cannot write %s\n", path.c_str());
        return 1;
    }
    return 0;
}

int main(int argc, char **argv)
{
    if (argc >= 3 && strcmp(argv[1], "open") == 0)
        return make_open_files(argv[2]);
    if (argc >= 3 && strcmp(argv[1], "extract") == 0) {
        uint64_t mib = argc >= 4 ? strtoull(argv[3], NULL, 10) : 512;
        if (mib == 0 || mib > 1024) {
            fprintf(stderr, "vdl_bench_make: entry size must be 1 to 1024 MiB\n");
            return 2;
        }
        return make_extract_archive(argv[2], mib);
    }
    fprintf(stderr, "usage: vdl_bench_make open DIR | extract DIR [MIB]\n");
    return 2;
}
