// Cost of archive_open for an archive appended to a small and to a huge image.
//
//   vdl_bench_open SMALL BIG [REPETITIONS]
//
// Opening reads the cookie-search window at the file's end, the cookie and the
// TOC, whatever the file's size. Prints the time per open (open and close,
// best of several rounds) and the bytes the run-time library read per open,
// counted at ReadFile.
#include <stdio.h>
#include <stdlib.h>

#include "archive/archive_internal.h"
#include "bench_support.h"

struct OPEN_FIGURES {
    int64_t file_size = 0;
    double best_round_seconds = 1e30; // per open
    uint64_t bytes = 0;                // over all opens
    uint64_t reads = 0;
    uint64_t opens = 0;
    uint32_t toc_length = 0;
    uint64_t image_size = 0; // bytes before the archive
};

// One round of opens of one file; false when an open fails.
static bool open_round(const char *path, int repetitions, OPEN_FIGURES *figures)
{
    uint64_t bytes_before = bench_read_counter_bytes();
    uint64_t reads_before = bench_read_counter_calls();
    double start = bench_seconds();
    for (int i = 0; i < repetitions; i++) {
        ARCHIVE *archive = archive_open(path);
        if (archive == NULL) {
            fprintf(stderr, "vdl_bench_open: cannot open the archive in %s\n", path);
            return false;
        }
        figures->toc_length = (uint32_t)((const unsigned char *)archive->toc_end - (const unsigned char *)archive->toc);
        figures->image_size = archive->start_offset;
        archive_close(&archive);
    }
    double per_open = (bench_seconds() - start) / repetitions;
    if (per_open < figures->best_round_seconds)
        figures->best_round_seconds = per_open;
    figures->bytes += bench_read_counter_bytes() - bytes_before;
    figures->reads += bench_read_counter_calls() - reads_before;
    figures->opens += (uint64_t)repetitions;
    return true;
}

static void print_size(const char *label, int64_t size)
{
    printf("%s %lld bytes (%.1f MiB)", label, (long long)size, bench_mib((uint64_t)size));
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: vdl_bench_open SMALL BIG [REPETITIONS]\n");
        return 2;
    }
    const char *paths[2] = {argv[1], argv[2]};
    int repetitions = argc >= 4 ? atoi(argv[3]) : 2000;
    if (repetitions < 5)
        repetitions = 5;
    const int rounds = 5;

    bool counting = bench_read_counter_install() > 0;
    OPEN_FIGURES figures[2];
    for (int i = 0; i < 2; i++) {
        figures[i].file_size = bench_file_size(paths[i]);
        if (figures[i].file_size < 0) {
            fprintf(stderr, "vdl_bench_open: cannot find %s\n", paths[i]);
            return 1;
        }
        if (!open_round(paths[i], 10, &figures[i]))
            return 1;
        figures[i].best_round_seconds = 1e30; // the warm-up round does not count
        figures[i].bytes = figures[i].reads = figures[i].opens = 0;
    }
    // Rounds alternate between the files so that both see the same conditions.
    for (int round = 0; round < rounds; round++) {
        for (int i = 0; i < 2; i++) {
            if (!open_round(paths[i], repetitions / rounds, &figures[i]))
                return 1;
        }
    }

    char read_text[2][96];
    for (int i = 0; i < 2; i++) {
        if (counting)
            snprintf(read_text[i], sizeof(read_text[i]), "%.0f bytes read in %.1f reads/open",
                     (double)figures[i].bytes / (double)figures[i].opens,
                     (double)figures[i].reads / (double)figures[i].opens);
        else
            snprintf(read_text[i], sizeof(read_text[i]), "bytes read not counted");
    }
    const OPEN_FIGURES &small_file = figures[0];
    const OPEN_FIGURES &big_file = figures[1];
    printf("open, archive behind a %.0f MiB image: %.3f ms/open, %s (behind a %.0f MiB image: %.3f ms/open, %s)\n",
           bench_mib(big_file.image_size), big_file.best_round_seconds * 1000.0, read_text[1],
           bench_mib(small_file.image_size), small_file.best_round_seconds * 1000.0, read_text[0]);
    print_size("  files:", small_file.file_size);
    print_size(" and", big_file.file_size);
    printf("; %d opens each, best of %d rounds\n", repetitions / rounds * rounds, rounds);
    printf("  aim: the same bytes and reads for both sizes, about one 8192-byte search window + %d-byte cookie + "
           "%u-byte TOC; time per open independent of file size\n",
           COOKIE_LENGTH, big_file.toc_length);
    if (counting && big_file.bytes * small_file.opens != small_file.bytes * big_file.opens)
        printf("  NOTE: bytes read per open differ between the two files\n");
    return 0;
}
