// Dependency entries: files that an application shares with another one
// packaged beside it, taken from that application's directory or its archive.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "archive/archive.h"
#include "launcher/launcher.h"

// Resolves references of the form archive:path and fetches the file they name from another
// application packaged beside this one. A loose file in that application's directory is copied if
// present; otherwise its archive is located, opened through a pool and searched for the entry. The
// pool keeps archives open across calls, so several dependencies on one application read its TOC
// once. It must start zeroed, as a null slot means free, and it owns its archives until it is
// closed.
int dependency_reference_split(char *archive_name, char *path, const char *entry_name)
{
    size_t length = strlen(entry_name);
    if (length >= VDL_PATH_MAX)
        return -1;
    memcpy(archive_name, entry_name, length + 1);
    // Splits at the first colon: "other/app:lib/x.dll" gives "other/app" and "lib/x.dll", and
    // later colons stay in the path. Both buffers need VDL_PATH_MAX bytes, and archive_name may
    // already be overwritten when the split fails.
    char *colon = strchr(archive_name, ':');
    if (colon == NULL)
        return -1;
    *colon = '\0';
    strcpy(path, colon + 1);
    if (archive_name[0] == '\0' || path[0] == '\0')
        return -1;
    return 0;
}

// Empty slots need no test, since archive_close accepts null. Entries obtained from these archives
// are invalid afterwards.
void archive_pool_close(ARCHIVE_POOL *pool)
{
    for (int slot = 0; slot < ARCHIVE_POOL_SIZE; slot++)
        archive_close(&pool->archives[slot]);
}

// The pooled archive read from `path`, opened on first use; null after a message.
static ARCHIVE *pool_archive(ARCHIVE_POOL *pool, const char *path)
{
    // The whole pool is scanned before a free slot is used, so an archive already open is found
    // wherever it sits. Paths are compared byte by byte.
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
    // Only opened archives are stored, so a path that failed is tried again on the next request.
    pool->archives[free_slot] = archive;
    return archive;
}

// A symbolic link taken from another archive must stay inside the home too.
static bool dependency_link_is_safe(const ARCHIVE *archive, const TOC_ENTRY *entry, const char *relative_path)
{
    // The entry's data is the link's target. A target that cannot be read counts as unsafe.
    char *link_target = (char *)archive_extract_to_memory(archive, entry);
    if (link_target == NULL)
        return false;
    bool safe = symlink_target_is_safe(relative_path, link_target);
    if (!safe)
        show_error("Refusing to create symbolic link %s: its target %s lies outside the application home!\n",
                   relative_path, link_target);
    free(link_target);
    return safe;
}

// Returns 0 once target_path has been written, or -1 after a message. The archive it uses stays in
// the pool, also on failure.
int dependency_extract(const LAUNCHER_CONTEXT *context, ARCHIVE_POOL *pool, const char *archive_name,
                       const char *relative_path, const char *target_path)
{
    char executable_directory[VDL_PATH_MAX];
    char reference_directory[VDL_PATH_MAX];
    char found[VDL_PATH_MAX];
    path_dirname(executable_directory, context->executable_path);
    path_dirname(reference_directory, archive_name);

    // A file on disk in the other application's directory wins over its archive.
    int on_disk = context->contents_directory != NULL
                      ? path_format_exists(found, "%s%c%s%c%s%c%s", executable_directory, '\\', reference_directory,
                                           '\\', context->contents_directory, '\\', relative_path)
                      : path_format_exists(found, "%s%c%s%c%s", executable_directory, '\\', reference_directory, '\\',
                                           relative_path);
    // A failed copy ends the lookup; the archive is not tried as a fallback.
    if (on_disk == 1) {
        if (file_copy(found, target_path) < 0) {
            show_error("Failed to copy file %s from %s!\n", relative_path, found);
            return -1;
        }
        return 0;
    }

    // The .pkg form comes first because a side-load executable carries only the signature: opening
    // its .exe would find no cookie. The first form that exists is final, even if it then fails to
    // open.
    static const char *const forms[] = {"%s%c%s.pkg", "%s%c%s.exe", "%s%c%s"};
    bool exists = false;
    for (const char *form : forms) {
        if (path_format_exists(found, form, executable_directory, '\\', archive_name) == 1) {
            exists = true;
            break;
        }
    }
    if (!exists) {
        show_error("Referenced dependency archive %s not found.\n", archive_name);
        return -1;
    }
    ARCHIVE *archive = pool_archive(pool, found);
    if (archive == NULL)
        return -1;
    // The entry points into the pooled archive's TOC, so it must not be freed here.
    TOC_ENTRY *entry = archive_find_entry(archive, relative_path);
    if (entry == NULL) {
        show_error("Dependency %s not found in the referenced dependency archive.\n", relative_path);
        return -1;
    }
    // The link's target is checked before anything is written to target_path; other entry types
    // skip the check.
    if (entry->type_code == TOC_CODE_SYMLINK && !dependency_link_is_safe(archive, entry, relative_path)) {
        show_error("Failed to extract %s from referenced dependency archive %s.\n", relative_path, found);
        return -1;
    }
    if (archive_extract_to_file(archive, entry, target_path) < 0) {
        show_error("Failed to extract %s from referenced dependency archive %s.\n", relative_path, found);
        return -1;
    }
    return 0;
}
