/*
 * Counts files and bytes as they are packed and redraws one terminal line over itself with a
 * carriage return, until the closing call prints the last totals and a newline.
 */
#include "pack_progress.h"

#include <stdio.h>

void pack_progress_add(PACK_PROGRESS &progress, size_t bytes)
{
    progress.files++;
    progress.bytes += bytes;
    time_t now = time(nullptr);
    // The totals above are counted even when nothing is drawn, so the closing line is complete.
    if (!progress.shown || now == progress.last)
        return;
    progress.last = now;
    fprintf(stderr, "\rvandrel-pack: packed %zu files, %.1f MiB", progress.files, progress.bytes / 1048576.0);
    fflush(stderr);
}

void pack_progress_end(PACK_PROGRESS &progress)
{
    if (progress.shown && progress.files > 0)
        fprintf(stderr, "\rvandrel-pack: packed %zu files, %.1f MiB\n", progress.files, progress.bytes / 1048576.0);
}
