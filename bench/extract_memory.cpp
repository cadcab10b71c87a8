// Peak working set of a process that opens an archive and extracts one entry
// to a file; run it once per entry, in a process of its own.
//
//   vdl_bench_extract_memory ARCHIVE ENTRY TARGET [CRC]
//       Extracts ENTRY to TARGET and prints the peak working set against the
//       aim. With CRC (hexadecimal), checks the extracted file afterwards.
//   vdl_bench_extract_memory --calibrate MIB
//       Touches a MIB MiB allocation and prints how far the peak working set
//       moved: checks that the system reports the figure meaningfully.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include "archive/archive_internal.h"
#include "bench_support.h"

static const double AIM_MIB = 16.0;

static int calibrate(uint64_t mib)
{
    BENCH_WORKING_SET before = bench_working_set();
    size_t length = (size_t)(mib * 1024 * 1024);
    unsigned char *block = (unsigned char *)malloc(length);
    if (block == NULL) {
        fprintf(stderr, "vdl_bench_extract_memory: cannot allocate %llu MiB\n", (unsigned long long)mib);
        return 1;
    }
    // Volatile writes: the compiler may not drop the allocation as unused.
    volatile unsigned char *pages = block;
    for (size_t i = 0; i < length; i += 4096)
        pages[i] = (unsigned char)(i >> 12);
    BENCH_WORKING_SET touched = bench_working_set();
    free(block);
    double moved = bench_mib(touched.peak) - bench_mib(before.peak);
    bool meaningful = moved > (double)mib * 0.9 && moved < (double)mib * 1.1 + 4.0;
    printf("calibration: touching a %llu MiB allocation moves the peak working set from %.1f to %.1f MiB "
           "(+%.1f MiB, expected about +%llu) -> %s\n",
           (unsigned long long)mib, bench_mib(before.peak), bench_mib(touched.peak), moved, (unsigned long long)mib,
           meaningful ? "figures are meaningful" : "FIGURES LOOK UNRELIABLE");
    return 0;
}

// CRC-32 of a file read in 64 KiB pieces; false when it cannot be read.
static bool file_crc(const char *path, unsigned long *crc)
{
    FILE *file = fopen(path, "rb");
    if (file == NULL)
        return false;
    static unsigned char buffer[65536];
    uLong value = crc32(0L, Z_NULL, 0);
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0)
        value = crc32(value, buffer, (uInt)got);
    bool ok = !ferror(file);
    fclose(file);
    *crc = value;
    return ok;
}

int main(int argc, char **argv)
{
    if (argc >= 3 && strcmp(argv[1], "--calibrate") == 0)
        return calibrate(strtoull(argv[2], NULL, 10));
    if (argc < 4) {
        fprintf(stderr, "usage: vdl_bench_extract_memory ARCHIVE ENTRY TARGET [CRC] | --calibrate MIB\n");
        return 2;
    }
    const char *archive_path = argv[1];
    const char *entry_name = argv[2];
    const char *target = argv[3];

    ARCHIVE *archive = archive_open(archive_path);
    if (archive == NULL) {
        fprintf(stderr, "vdl_bench_extract_memory: cannot open the archive %s\n", archive_path);
        return 1;
    }
    const TOC_ENTRY *entry = archive_find_entry(archive, entry_name);
    if (entry == NULL) {
        fprintf(stderr, "vdl_bench_extract_memory: no entry %s\n", entry_name);
        archive_close(&archive);
        return 1;
    }
    uint32_t data_length = entry->data_length;
    uint32_t stored_length = entry->stored_length;
    bool compressed = entry->compressed == 1;

    BENCH_WORKING_SET before = bench_working_set();
    double start = bench_seconds();
    int result = archive_extract_to_file(archive, entry, target);
    double seconds = bench_seconds() - start;
    BENCH_WORKING_SET after = bench_working_set();
    archive_close(&archive);
    if (result != 0) {
        fprintf(stderr, "vdl_bench_extract_memory: extracting %s failed\n", entry_name);
        return 1;
    }

    double peak = bench_mib(after.peak);
    char stored_text[48] = "";
    if (compressed)
        snprintf(stored_text, sizeof(stored_text), " (%.0f MiB in the archive)", bench_mib(stored_length));
    printf("extract %.0f MiB %s entry%s to file: peak working set %.1f MiB (aim: under %.0f MiB) %s; "
           "%.1f MiB before extracting (+%.1f MiB), %.2f s\n",
           bench_mib(data_length), compressed ? "compressed" : "stored", stored_text, peak, AIM_MIB,
           peak < AIM_MIB ? "ok" : "ABOVE AIM", bench_mib(before.peak), peak - bench_mib(before.peak), seconds);

    int64_t size = bench_file_size(target);
    if (size != (int64_t)data_length) {
        fprintf(stderr, "vdl_bench_extract_memory: %s holds %lld bytes, expected %u\n", target, (long long)size,
                data_length);
        return 1;
    }
    if (argc >= 5) {
        unsigned long expected = strtoul(argv[4], NULL, 16);
        unsigned long actual = 0;
        if (!file_crc(target, &actual) || actual != expected) {
            fprintf(stderr, "vdl_bench_extract_memory: %s has CRC %08lx, expected %08lx\n", target, actual, expected);
            return 1;
        }
    }
    return 0;
}
