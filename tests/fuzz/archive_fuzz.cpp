// libFuzzer target: any byte string as an executable with an appended archive.
// Opening, walking, looking up and extracting every entry to memory must never
// read outside a buffer, crash or hang, whatever the bytes say.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "archive/archive_internal.h"

// The "file" the reader opens: the current input, through a memory stream.
static const uint8_t *input_data;
static size_t input_size;

FILE *file_open_utf8(const char *path, const char *mode)
{
    (void)path;
    if (input_size == 0)
        return NULL;
    return fmemopen((void *)input_data, input_size, mode);
}

bool symlink_unprivileged_flag_enabled(void)
{
    return true;
}

int symlink_create(const char *link_target, const char *link_path)
{
    (void)link_target;
    (void)link_path;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    input_data = data;
    input_size = size;
    ARCHIVE *archive = archive_open("fuzz-input");
    if (archive == NULL)
        return 0;
    for (TOC_ENTRY *entry = archive->toc; entry < archive->toc_end; entry = archive_next_entry(archive, entry)) {
        archive_find_entry(archive, entry->name);
        // Keep the work per input small: large declared lengths are legal.
        if (entry->data_length <= (1u << 20)) {
            unsigned char *bytes = archive_extract_to_memory(archive, entry);
            free(bytes);
        }
    }
    archive_close(&archive);
    return 0;
}
