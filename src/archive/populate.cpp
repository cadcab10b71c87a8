// The one-file extraction pass: every file, symbolic link and dependency entry
// of the archive is written below the freshly created application home.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "archive/archive.h"
#include "launcher/launcher.h"
#include "splash/splash.h"

// Walks the archive's table of contents and turns each extractable entry into a file or link below
// the application home. populate_home drives the loop and owns the archive pool that dependency
// entries share; populate_entry settles an entry's relative path, checks it, joins it to the home,
// deals with an existing target, creates parent directories and only then writes. The first
// failure ends the pass, and what was already written stays on disk. path_format_exists and
// file_copy are stand-alone helpers that the pass itself does not call.
int path_format_exists(char *buffer, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int length = vsnprintf(buffer, VDL_PATH_MAX, format, arguments);
    va_end(arguments);
    // vsnprintf returns the length the whole text needs, so VDL_PATH_MAX or more means the path
    // was cut. The resulting -1 is nonzero, so callers must not read it as "exists".
    if (length < 0 || length >= VDL_PATH_MAX)
        return -1;
    return path_exists(buffer);
}

// Copies in blocks of up to 4096 bytes: 10000 bytes go as 4096, 4096 and 1808. An existing
// destination is truncated on opening, and a failed copy leaves a partial file behind.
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
        // A file of exactly 8192 bytes gets here on its third read, since end of file shows only
        // once a read comes up short; ferror tells that from a real read error.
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
    // Buffered bytes may reach the disk only now, so a failed close also counts as a failed copy.
    if (fclose(out) != 0)
        result = -1;
    return result;
}

// A symbolic-link entry whose target stays inside the home becomes a link;
// any other is refused before anything is created.
static int extract_checked_symlink(const ARCHIVE *archive, const TOC_ENTRY *entry, const char *relative_path,
                                   const char *target_path)
{
    char *link_target = (char *)archive_extract_to_memory(archive, entry);
    if (link_target == NULL) {
        show_error("Failed to create symbolic link %s!\n", entry->name);
        return -1;
    }
    // Stays -1 when the target is refused; only symlink_create can change it.
    int result = -1;
    // The target is judged from the link's own directory: for a link a\b, ..\c stays inside the
    // home while ..\..\c climbs out.
    if (!symlink_target_is_safe(relative_path, link_target))
        show_error("Refusing to create symbolic link %s: its target %s lies outside the application home!\n",
                   entry->name, link_target);
    else if ((result = symlink_create(link_target, target_path)) < 0)
        show_error("Failed to create symbolic link %s!\n", entry->name);
    free(link_target);
    return result;
}

// Handles one extractable entry: 0, or -1 when the pass must end.
static int populate_entry(LAUNCHER_CONTEXT *context, ARCHIVE_POOL *pool, const TOC_ENTRY *entry, char *archive_name,
                          char *dependency_path)
{
    const char *relative_path = entry->name;
    if (entry->type_code == TOC_CODE_DEPENDENCY) {
        // The reference splits into an archive name and a path; that path, not the entry's full
        // name, is what gets checked and joined to the home below.
        if (dependency_reference_split(archive_name, dependency_path, entry->name) < 0)
            return -1;
        relative_path = dependency_path;
    }
    if (context->splash != NULL)
        splash_update_text(context->splash, relative_path);
    // The entry's name decides where a file is written: it must stay below the home.
    if (!entry_path_is_safe(relative_path)) {
        show_error("Refusing to extract %s: the name is not a relative path inside the application home!\n",
                   relative_path);
        show_error("Failed to extract entry: %s.\n", entry->name);
        return -1;
    }
    char target[VDL_PATH_MAX];
    int length = snprintf(target, VDL_PATH_MAX, "%s%c%s", context->application_home, '\\', relative_path);
    if (length < 0 || length >= VDL_PATH_MAX) {
        show_error("Extraction path length exceeds maximum path length!\n");
        return -1;
    }
    if (path_exists(target)) {
        // Tested before strict_unpack, so a splash requirement already on disk counts as success
        // instead of stopping a strict pass.
        if (context->splash != NULL && splash_is_requirement(context->splash, relative_path) == 1)
            return 0;
        if (context->strict_unpack) {
            show_error("File already exists but should not: %s\n", target);
            return -1;
        }
        show_warning("File already exists but should not: %s\n", target);
    }
    if (path_create_parent_dirs(context, context->application_home, relative_path) < 0) {
        show_error("Failed to create parent directory structure.\n");
        return -1;
    }
    int result;
    // Links must be caught before the last branch: archive_extract_to_file would create them too,
    // but without checking where they point.
    if (entry->type_code == TOC_CODE_DEPENDENCY)
        result = dependency_extract(context, pool, archive_name, relative_path, target);
    else if (entry->type_code == TOC_CODE_SYMLINK)
        result = extract_checked_symlink(context->archive, entry, relative_path, target);
    else
        result = archive_extract_to_file(context->archive, entry, target);
    if (result != 0) {
        show_error("Failed to extract entry: %s.\n", entry->name);
        return -1;
    }
    return 0;
}

int populate_home(LAUNCHER_CONTEXT *context)
{
    ARCHIVE_POOL pool;
    memset(&pool, 0, sizeof(pool));
    const ARCHIVE *archive = context->archive;
    // The dependency buffers live for the whole pass: the splash screen may
    // still read the last path it was given.
    static char archive_name[VDL_PATH_MAX];
    static char dependency_path[VDL_PATH_MAX];
    int result = 0;
    for (TOC_ENTRY *entry = archive->toc; entry < archive->toc_end; entry = archive_next_entry(archive, entry)) {
        if (!toc_code_is_extractable(entry->type_code))
            continue;
        if (populate_entry(context, &pool, entry, archive_name, dependency_path) < 0) {
            // Leaves the loop rather than returning, so that the pool is closed on failure as
            // well.
            result = -1;
            break;
        }
    }
    archive_pool_close(&pool);
    return result;
}
