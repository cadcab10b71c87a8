// vandrel-pack's progress line on a terminal: files and bytes packed so far,
// redrawn at most once a second.
#ifndef VDL_TOOLS_PACK_PROGRESS_H
#define VDL_TOOLS_PACK_PROGRESS_H

#include <stddef.h>
#include <time.h>

struct PACK_PROGRESS {
    bool shown = false; // standard error is a terminal
    size_t files = 0;
    unsigned long long bytes = 0;
    time_t last = 0;
};

void pack_progress_add(PACK_PROGRESS &progress, size_t bytes);
// The final count on a line of its own.
void pack_progress_end(PACK_PROGRESS &progress);

#endif
