// Finding, opening and walking a PKG archive.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "archive/archive_internal.h"
#include "launcher/messages.h"

// Opens a PKG archive that may sit behind other data in a file, and keeps its TOC in memory for
// lookups. Opening works backwards: the last cookie magic leads to the cookie, the cookie's length
// gives the archive's first byte, and from there the TOC is read, checked and converted to host
// order once. The file is closed before archive_open returns, so entries found later point into
// the TOC buffer and live until archive_close.
#define MAGIC_SEARCH_WINDOW 8192

// A long has 32 bits on Windows, so plain fseek could not reach past 2 GiB there.
int file_seek64(FILE *file, uint64_t position)
{
#ifdef _WIN32
    return _fseeki64(file, (long long)position, SEEK_SET) == 0 ? 0 : -1;
#else
    return fseeko(file, (off_t)position, SEEK_SET) == 0 ? 0 : -1;
#endif
}

// Leaves the stream at its end, so a caller has to seek before reading; *size is written only on
// success.
int file_seek_end64(FILE *file, uint64_t *size)
{
#ifdef _WIN32
    if (_fseeki64(file, 0, SEEK_END) != 0)
        return -1;
    long long position = _ftelli64(file);
#else
    if (fseeko(file, 0, SEEK_END) != 0)
        return -1;
    long long position = (long long)ftello(file);
#endif
    if (position < 0)
        return -1;
    *size = (uint64_t)position;
    return 0;
}

// Last occurrence of `pattern` in window[0, window_length), or -1.
static long long window_find_last(const unsigned char *window, size_t window_length, const unsigned char *pattern,
                                  size_t length)
{
    // The caller guarantees window_length >= length, or the subtraction would wrap. For 8 bytes in
    // a full window the first position tried is 8184, and the last is 0.
    for (size_t i = window_length - length + 1; i-- > 0;) {
        if (memcmp(window + i, pattern, length) == 0)
            return (long long)i;
    }
    return -1;
}

// Searches backwards from the file's end, one window at a time. A failed allocation, seek or read
// also gives 0, so callers cannot tell it from a missing pattern.
uint64_t file_find_magic(FILE *file, const unsigned char *pattern, size_t length)
{
    // The upper bound also guarantees progress: even at the full 8192 bytes, the next window
    // starts one byte lower.
    if (length == 0 || length > MAGIC_SEARCH_WINDOW)
        return 0;
    unsigned char *window = (unsigned char *)malloc(MAGIC_SEARCH_WINDOW);
    if (window == NULL)
        return 0;

    uint64_t result = 0;
    uint64_t end = 0;
    if (file_seek_end64(file, &end) < 0 || end < length) {
        free(window);
        return 0;
    }
    uint64_t start = end > MAGIC_SEARCH_WINDOW ? end - MAGIC_SEARCH_WINDOW : 0;
    for (;;) {
        size_t window_length = (size_t)(end - start);
        if (window_length < length)
            break;
        if (file_seek64(file, start) < 0 || fread(window, 1, window_length, file) != window_length)
            break;
        long long hit = window_find_last(window, window_length, pattern, length);
        if (hit >= 0) {
            result = start + (uint64_t)hit;
            break;
        }
        if (start == 0)
            break;
        // Overlap consecutive windows so that a pattern straddling them is found.
        end = start + length - 1;
        // With 20000 bytes and an 8-byte pattern the windows are 11808-20000, 3623-11815 and
        // 0-3630, each sharing 7 bytes with the one before.
        start = end > MAGIC_SEARCH_WINDOW ? end - MAGIC_SEARCH_WINDOW : 0;
    }
    free(window);
    return result;
}

static ARCHIVE *archive_open_failed(FILE *file, ARCHIVE *archive)
{
    fclose(file);
    archive_close(&archive);
    return NULL;
}

// Reads, checks and prepares the TOC of an archive whose cookie has been decoded.
static int archive_load_toc(ARCHIVE *archive, FILE *file, const ARCHIVE_COOKIE *cookie)
{
    // The TOC offset counts from the archive's first byte, not the file's.
    if (file_seek64(file, archive->start_offset + cookie->toc_offset) < 0) {
        show_errno_error("fseek", errno, "Could not read full TOC!\n");
        return -1;
    }
    // One spare byte: a TOC of length 0 still gets a buffer, and then fails to read.
    archive->toc = (TOC_ENTRY *)malloc((size_t)cookie->toc_length + 1);
    if (archive->toc == NULL) {
        show_errno_error("malloc", errno, "Could not allocate buffer for TOC!\n");
        return -1;
    }
    if (fread(archive->toc, cookie->toc_length, 1, file) != 1) {
        show_errno_error("fread", errno, "Could not read full TOC!\n");
        return -1;
    }
    archive->toc_end = (TOC_ENTRY *)((unsigned char *)archive->toc + cookie->toc_length);
    if (ferror(file)) {
        show_error("Error on file.\n");
        return -1;
    }
    // Entry data must end before the cookie. The subtraction cannot wrap because
    // archive_cookie_check ran first.
    return archive_toc_prepare(archive, cookie->archive_length - COOKIE_LENGTH);
}

ARCHIVE *archive_open(const char *path)
{
    FILE *file = file_open_utf8(path, "rb");
    if (file == NULL)
        return NULL;

    unsigned char magic[COOKIE_MAGIC_LENGTH];
    archive_cookie_magic(magic);
    uint64_t cookie_position = file_find_magic(file, magic, sizeof(magic));
    if (cookie_position == 0) {
        fclose(file);
        return NULL;
    }
    if (file_seek64(file, cookie_position) < 0) {
        show_errno_error("fseek", errno, "Failed to seek to cookie position!\n");
        fclose(file);
        return NULL;
    }
    unsigned char raw_cookie[COOKIE_LENGTH];
    if (fread(raw_cookie, COOKIE_LENGTH, 1, file) != 1) {
        show_errno_error("fread", errno, "Failed to read cookie!\n");
        fclose(file);
        return NULL;
    }
    // The zeroed memory terminates both strings copied below and leaves toc null, so archive_close
    // works even if opening fails before the TOC is allocated.
    ARCHIVE *archive = (ARCHIVE *)calloc(1, sizeof(ARCHIVE));
    if (archive == NULL) {
        show_errno_error("calloc", errno, "Could not allocate memory for archive structure!\n");
        fclose(file);
        return NULL;
    }

    ARCHIVE_COOKIE cookie;
    archive_cookie_decode(raw_cookie, &cookie);
    strncpy(archive->path, path, VDL_PATH_MAX - 1);
    archive->python_version = cookie.python_version;
    size_t name_length = 0;
    // Stops at 63 bytes, since the field in the cookie may be full and carry no NUL.
    while (name_length < PYTHON_LIBRARY_NAME_LENGTH - 1 && cookie.python_library_name[name_length] != '\0')
        name_length++;
    memcpy(archive->python_library_name, cookie.python_library_name, name_length);

    if (archive_cookie_check(&cookie, cookie_position, path) < 0)
        return archive_open_failed(file, archive);
    // A cookie at 1000 with an archive length of 500 puts the start at 588. The check above keeps
    // this from going below zero.
    archive->start_offset = cookie_position + COOKIE_LENGTH - cookie.archive_length;
    if (archive_load_toc(archive, file, &cookie) < 0)
        return archive_open_failed(file, archive);

    fclose(file);
    return archive;
}

// Accepts a pointer to null and clears the caller's pointer, so closing twice is harmless.
void archive_close(ARCHIVE **archive)
{
    ARCHIVE *closing = *archive;
    *archive = NULL;
    if (closing == NULL)
        return;
    free(closing->toc);
    free(closing);
}

// Relies on archive_toc_prepare having checked every length, so the last step lands exactly on
// toc_end; compare with that before reading the result.
TOC_ENTRY *archive_next_entry(const ARCHIVE *archive, const TOC_ENTRY *entry)
{
    (void)archive;
    return (TOC_ENTRY *)((const unsigned char *)entry + entry->entry_length);
}

static int ascii_lower(int c)
{
    return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}

static bool names_equal_ignoring_ascii_case(const char *a, const char *b)
{
    for (; *a != '\0' && *b != '\0'; a++, b++) {
        if (ascii_lower((unsigned char)*a) != ascii_lower((unsigned char)*b))
            return false;
    }
    // Equal only if both strings ended together: "abc" against "abcd" fails here.
    return *a == *b;
}

TOC_ENTRY *archive_find_entry(const ARCHIVE *archive, const char *name)
{
    for (TOC_ENTRY *entry = archive->toc; entry < archive->toc_end; entry = archive_next_entry(archive, entry)) {
        // Names of extractable entries are matched without regard to ASCII case, other types
        // exactly: "Foo.dll" finds a 'b' entry "foo.dll", but not an 's' entry of that name. The
        // first match in TOC order wins.
        bool equal = toc_code_is_extractable(entry->type_code) ? names_equal_ignoring_ascii_case(entry->name, name)
                                                               : strcmp(entry->name, name) == 0;
        if (equal)
            return entry;
    }
    return NULL;
}
