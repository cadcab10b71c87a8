// Dependency entries: files that an application shares with another one
// packaged beside it, taken from that application's directory or its archive.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "archive/archive_internal.h"
#include "home/home_write.h"
#include "launcher/launcher.h"

// Turns a dependency entry, a reference to a file of a neighbouring application, into a source the
// home writer can use. dependency_reference_split cuts the entry name into an archive name and a
// path, and dependency_resolve then looks for a plain file on disk before it falls back to the
// neighbour's archive. Archives opened on the way stay in a pool shared between lookups, so the
// pool must outlive every source that points into it and be closed afterwards. file_copy handles
// files found on disk.
int path_format_exists(char *buffer, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int length = vsnprintf(buffer, VDL_PATH_MAX, format, arguments);
    va_end(arguments);
    // vsnprintf returns the length the full text needs, so a value of VDL_PATH_MAX or more means
    // the path was cut. Callers test for exactly 1, which makes an overlong path count as not
    // found.
    if (length < 0 || length >= VDL_PATH_MAX)
        return -1;
    return path_exists(buffer);
}

int file_copy(const char *source, const char *destination)
{
    FILE *in = file_open_utf8(source, "rb");
    if (in == NULL)
        return -1;
    FILE *out = file_open_utf8(destination, "wb");
    if (out == NULL) {
        fclose(in);
        return -1;
    }
    int result = 0;
    char buffer[4096];
    while (!feof(in)) {
        size_t count = fread(buffer, 1, sizeof(buffer), in);
        // A file of exactly 8192 bytes fills two reads without setting end of file; the third read
        // returns 0 and ends the loop here without an error.
        if (count == 0) {
            if (ferror(in)) {
                clearerr(in);
                result = -1;
            }
            break;
        }
        if (fwrite(buffer, 1, count, out) == 0 || ferror(out)) {
            clearerr(out);
            result = -1;
            break;
        }
    }
    fclose(in);
    // Buffered bytes may reach the disk only on close, so a failure here fails the copy too.
    if (fclose(out) != 0)
        result = -1;
    return result;
}

int dependency_reference_split(char *archive_name, char *path, const char *entry_name)
{
    size_t length = strlen(entry_name);
    if (length >= VDL_PATH_MAX)
        return -1;
    memcpy(archive_name, entry_name, length + 1);
    // The first colon separates the parts: "two/two:lib/x.dll" gives "two/two" and "lib/x.dll",
    // and later colons stay in the path.
    char *colon = strchr(archive_name, ':');
    if (colon == NULL)
        return -1;
    *colon = '\0';
    strcpy(path, colon + 1);
    if (archive_name[0] == '\0' || path[0] == '\0')
        return -1;
    return 0;
}

void archive_pool_close(ARCHIVE_POOL *pool)
{
    for (int slot = 0; slot < ARCHIVE_POOL_SIZE; slot++)
        archive_close(&pool->archives[slot]);
}

// The pooled archive read from `path`, opened on first use; null after a message.
static ARCHIVE *pool_archive(ARCHIVE_POOL *pool, const char *path)
{
    // The scan goes on past the first free slot, since the wanted archive may sit in a later one.
    int free_slot = -1;
    for (int slot = 0; slot < ARCHIVE_POOL_SIZE; slot++) {
        if (pool->archives[slot] == NULL) {
            if (free_slot < 0)
                free_slot = slot;
        } else if (strcmp(pool->archives[slot]->path, path) == 0) {
            return pool->archives[slot];
        }
    }
    if (free_slot < 0) {
        show_error("Maximum archive pool size reached!");
        show_error("Failed to open referenced dependency archive %s.\n", path);
        return NULL;
    }
    ARCHIVE *archive = archive_open(path);
    if (archive == NULL) {
        show_error("Failed to open archive %s!\n", path);
        show_error("Failed to open referenced dependency archive %s.\n", path);
        return NULL;
    }
    // Stored only after a successful open, so a failed one uses up no slot. The pool now owns the
    // archive.
    pool->archives[free_slot] = archive;
    return archive;
}

int dependency_resolve(void *state, const char *relative_path, HOME_WRITE_SOURCE *source)
{
    DEPENDENCY_LOOKUP *lookup = (DEPENDENCY_LOOKUP *)state;
    const LAUNCHER_CONTEXT *context = lookup->context;
    // The source borrows this buffer, so the lookup must stay alive and unused for another resolve
    // until the source is consumed.
    char *found = lookup->found;
    char executable_directory[VDL_PATH_MAX];
    char reference_directory[VDL_PATH_MAX];
    path_dirname(executable_directory, context->executable_path);
    path_dirname(reference_directory, lookup->archive_name);

    // A file on disk in the other application's directory wins over its archive.
    int on_disk = context->contents_directory != NULL
                      ? path_format_exists(found, "%s%c%s%c%s%c%s", executable_directory, '\\', reference_directory,
                                           '\\', context->contents_directory, '\\', relative_path)
                      : path_format_exists(found, "%s%c%s%c%s", executable_directory, '\\', reference_directory, '\\',
                                           relative_path);
    if (on_disk == 1) {
        source->copy_from = found;
        source->failure = "Failed to copy file %s from %s!\n";
        source->failure_origin = found;
        return 0;
    }

    static const char *const forms[] = {"%s%c%s.pkg", "%s%c%s.exe", "%s%c%s"};
    bool exists = false;
    for (const char *form : forms) {
        // Each try overwrites the buffer, which on a match holds the path used as pool key and in
        // messages.
        if (path_format_exists(found, form, executable_directory, '\\', lookup->archive_name) == 1) {
            exists = true;
            break;
        }
    }
    if (!exists) {
        show_error("Referenced dependency archive %s not found.\n", lookup->archive_name);
        return -1;
    }
    ARCHIVE *archive = pool_archive(lookup->pool, found);
    if (archive == NULL)
        return -1;
    TOC_ENTRY *entry = archive_find_entry(archive, relative_path);
    if (entry == NULL) {
        show_error("Dependency %s not found in the referenced dependency archive.\n", relative_path);
        return -1;
    }
    source->archive = archive;
    source->entry = entry;
    source->failure = "Failed to extract %s from referenced dependency archive %s.\n";
    source->failure_origin = found;
    return 0;
}
