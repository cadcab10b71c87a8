// Throughput of extracting a compressed entry to a file, beside a plain zlib
// loop (fread, inflate, fwrite with 8 KiB buffers) over the same bytes of the
// same archive file, written to the same directory, in the same run.
//
//   vdl_bench_inflate ARCHIVE ENTRY TARGET_DIR [REPETITIONS]
//
// Runs alternate between the two (ABBA order); each target is deleted after
// its run. Prints the best and the median throughput of each and the time
// ratio launcher/plain of the best runs.
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/archive_internal.h"
#include "bench_support.h"

static const double AIM_RATIO = 1.15;
static const size_t PLAIN_CHUNK = 8192;

// The plain loop: inflates `stored_length` bytes at `offset` of `archive_path`
// into `target`. Returns false on any failure.
static bool plain_inflate(const char *archive_path, uint64_t offset, uint32_t stored_length, const char *target)
{
    FILE *source = fopen(archive_path, "rb");
    if (source == NULL)
        return false;
    FILE *destination = fopen(target, "wb");
    if (destination == NULL || _fseeki64(source, (long long)offset, SEEK_SET) != 0) {
        fclose(source);
        if (destination != NULL)
            fclose(destination);
        return false;
    }
    z_stream stream;
    memset(&stream, 0, sizeof(stream));
    bool ok = inflateInit(&stream) == Z_OK;
    unsigned char in[PLAIN_CHUNK];
    unsigned char out[PLAIN_CHUNK];
    int result = Z_OK;
    uint32_t remaining = stored_length;
    while (ok && result != Z_STREAM_END && remaining > 0) {
        size_t chunk = remaining < PLAIN_CHUNK ? remaining : PLAIN_CHUNK;
        if (fread(in, 1, chunk, source) != chunk) {
            ok = false;
            break;
        }
        remaining -= (uint32_t)chunk;
        stream.next_in = in;
        stream.avail_in = (uInt)chunk;
        do {
            stream.next_out = out;
            stream.avail_out = (uInt)PLAIN_CHUNK;
            result = inflate(&stream, Z_NO_FLUSH);
            if (result == Z_STREAM_ERROR || result == Z_DATA_ERROR || result == Z_MEM_ERROR || result == Z_NEED_DICT) {
                ok = false;
                break;
            }
            size_t produced = PLAIN_CHUNK - stream.avail_out;
            if (fwrite(out, 1, produced, destination) != produced) {
                ok = false;
                break;
            }
        } while (stream.avail_out == 0);
    }
    inflateEnd(&stream);
    fclose(source);
    return fclose(destination) == 0 && ok && result == Z_STREAM_END;
}

static double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// One timed run of either side; the target must hold `data_length` bytes
// afterwards, and is deleted. Returns the seconds taken, or a negative value.
static double timed_run(bool launcher, const ARCHIVE *archive, const TOC_ENTRY *entry, const std::string &target)
{
    double start = bench_seconds();
    bool ok = launcher ? archive_extract_to_file(archive, entry, target.c_str()) == 0
                       : plain_inflate(archive->path, archive->start_offset + entry->data_offset,
                                       entry->stored_length, target.c_str());
    double seconds = bench_seconds() - start;
    int64_t size = bench_file_size(target.c_str());
    DeleteFileA(target.c_str());
    if (!ok || size != (int64_t)entry->data_length) {
        fprintf(stderr, "vdl_bench_inflate: %s run failed (%lld bytes written, expected %u)\n",
                launcher ? "launcher" : "plain", (long long)size, entry->data_length);
        return -1.0;
    }
    return seconds;
}

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: vdl_bench_inflate ARCHIVE ENTRY TARGET_DIR [REPETITIONS]\n");
        return 2;
    }
    int repetitions = argc >= 5 ? atoi(argv[4]) : 3;
    if (repetitions < 1)
        repetitions = 1;
    ARCHIVE *archive = archive_open(argv[1]);
    if (archive == NULL) {
        fprintf(stderr, "vdl_bench_inflate: cannot open the archive %s\n", argv[1]);
        return 1;
    }
    const TOC_ENTRY *entry = archive_find_entry(archive, argv[2]);
    if (entry == NULL || entry->compressed != 1) {
        fprintf(stderr, "vdl_bench_inflate: no compressed entry %s\n", argv[2]);
        archive_close(&archive);
        return 1;
    }
    std::string directory = argv[3];
    std::string launcher_target = directory + "\\launcher.out";
    std::string plain_target = directory + "\\plain.out";

    std::vector<double> launcher_seconds;
    std::vector<double> plain_seconds;
    for (int i = 0; i < repetitions; i++) {
        bool launcher_first = i % 2 == 0;
        for (int side = 0; side < 2; side++) {
            bool launcher = (side == 0) == launcher_first;
            double seconds = timed_run(launcher, archive, entry, launcher ? launcher_target : plain_target);
            if (seconds < 0) {
                archive_close(&archive);
                return 1;
            }
            (launcher ? launcher_seconds : plain_seconds).push_back(seconds);
        }
    }

    double megabytes = (double)entry->data_length / 1e6;
    double launcher_best = *std::min_element(launcher_seconds.begin(), launcher_seconds.end());
    double plain_best = *std::min_element(plain_seconds.begin(), plain_seconds.end());
    double ratio = launcher_best / plain_best;
    printf("inflate %.0f MiB compressed entry to file: launcher %.0f MB/s, plain zlib loop %.0f MB/s, "
           "time ratio launcher/plain %.3f (aim: at most %.2f) %s\n",
           bench_mib(entry->data_length), megabytes / launcher_best, megabytes / plain_best, ratio, AIM_RATIO,
           ratio <= AIM_RATIO ? "ok" : "ABOVE AIM");
    printf("  best of %d runs each, MB = 10^6 bytes of output; medians: launcher %.0f MB/s, plain %.0f MB/s "
           "(ratio %.3f)\n",
           repetitions, megabytes / median(launcher_seconds), megabytes / median(plain_seconds),
           median(launcher_seconds) / median(plain_seconds));
    archive_close(&archive);
    return 0;
}
