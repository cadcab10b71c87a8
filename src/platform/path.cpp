// Files by UTF-8 path and the few path manipulations the launcher needs.
#include <windows.h>
#include <string.h>
#include <sys/stat.h>
#include <wctype.h>

#include "platform/platform.h"

// Opens and tests files through the wide C run-time calls, and cuts, joins and checks path text.
// Conversions go into stack buffers, so a path that does not fit VDL_PATH_MAX fails instead of
// being shortened. path_dirname, path_basename and path_join write into the caller's buffer, and
// path_create_parent_dirs relies on path_exists to skip what is already there.
#define MODE_UNITS 10

FILE *file_open_utf8(const char *path, const char *mode)
{
    wchar_t path_w[VDL_PATH_MAX];
    wchar_t mode_w[MODE_UNITS];
    if (utf8_to_wide(path, path_w, VDL_PATH_MAX) == NULL || utf8_to_wide(mode, mode_w, MODE_UNITS) == NULL)
        return NULL;
    return _wfopen(path_w, mode_w);
}

int path_exists(const char *path)
{
    wchar_t path_w[VDL_PATH_MAX];
    if (utf8_to_wide(path, path_w, VDL_PATH_MAX) == NULL)
        return 0;
    struct _stat64 status;
    return _wstat64(path_w, &status) == 0 ? 1 : 0;
}

bool path_dirname(char *output, const char *path)
{
    size_t length = strlen(path);
    if (length >= VDL_PATH_MAX)
        return false;
    memcpy(output, path, length + 1);
    // One trailing backslash is dropped first, so "C:\a\b\" gives "C:\a" and not "C:\a\b"; a name
    // without a backslash gives ".".
    if (length > 0 && output[length - 1] == '\\')
        output[length - 1] = '\0';
    char *separator = strrchr(output, '\\');
    if (separator == NULL)
        strcpy(output, ".");
    else
        *separator = '\0';
    return true;
}

bool path_basename(char *output, const char *path)
{
    // A slash counts only when there is no backslash at all: "a/b" gives "b", but "a\b/c" gives
    // "b/c".
    const char *separator = strrchr(path, '\\');
    if (separator == NULL)
        separator = strrchr(path, '/');
    strcpy(output, separator == NULL ? path : separator + 1);
    return true;
}

char *path_join(char *output, const char *base, const char *relative)
{
    size_t base_length = strlen(base);
    if (base_length >= VDL_PATH_MAX - 1)
        return NULL;
    memcpy(output, base, base_length + 1);
    size_t used = base_length;
    if (base_length == 0 || base[base_length - 1] != '\\') {
        output[base_length] = '\\';
        output[base_length + 1] = '\0';
        // Counts the added separator and the terminator, so a base of 4094 bytes leaves no room
        // even for an empty relative part.
        used = base_length + 2;
    }
    size_t relative_length = strlen(relative);
    if (relative_length >= VDL_PATH_MAX - used)
        return NULL;
    strcat(output, relative);
    size_t total = strlen(output);
    if (relative_length > 0 && output[total - 1] == '\\')
        output[total - 1] = '\0';
    return output;
}

int path_create_parent_dirs(struct _SECURITY_ATTRIBUTES *security, const char *base, const char *relative)
{
    size_t base_length = strlen(base);
    if (base_length + strlen(relative) + 1 >= VDL_PATH_MAX)
        return -1;
    char work[VDL_PATH_MAX];
    memcpy(work, base, base_length);
    work[base_length] = '\\';
    // For "a\b\c.txt" the passes create BASE\a and then BASE\a\b. Parents must come first because
    // CreateDirectoryW makes one level only; BASE itself is never created.
    for (const char *separator = strchr(relative, '\\'); separator != NULL; separator = strchr(separator + 1, '\\')) {
        size_t prefix = (size_t)(separator - relative);
        memcpy(work + base_length + 1, relative, prefix);
        work[base_length + 1 + prefix] = '\0';
        if (path_exists(work))
            continue;
        wchar_t work_w[VDL_PATH_MAX];
        if (utf8_to_wide(work, work_w, VDL_PATH_MAX) == NULL)
            return -1;
        if (!CreateDirectoryW(work_w, security))
            return -1;
    }
    return 0;
}

bool path_is_drive_root(const wchar_t *path)
{
    size_t length = wcslen(path);
    if (length != 2 && length != 3)
        return false;
    // Accepts "C:" and "C:\", but not "C:/".
    return iswalpha(path[0]) && path[1] == L':' && (length == 2 || path[2] == L'\\');
}
