// Creating symbolic links for symbolic-link entries.
#include <windows.h>

#include "archive/archive_internal.h"

#ifndef SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
#define SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE 0x2
#endif

// Off for the rest of the process once the system has rejected the flag
// (systems before Windows 10 1703 do not know it).
static bool unprivileged_create = true;

bool symlink_unprivileged_flag_enabled(void)
{
    return unprivileged_create;
}

int symlink_create(const char *link_target, const char *link_path)
{
    for (int attempt = 0; attempt < 2; attempt++) {
        wchar_t target_w[VDL_PATH_MAX];
        wchar_t path_w[VDL_PATH_MAX];
        if (utf8_to_wide(link_target, target_w, VDL_PATH_MAX) == NULL ||
            utf8_to_wide(link_path, path_w, VDL_PATH_MAX) == NULL)
            return -1;
        DWORD flags = unprivileged_create ? SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE : 0;
        if (CreateSymbolicLinkW(path_w, target_w, flags))
            return 0;
        if (!unprivileged_create || GetLastError() != ERROR_INVALID_PARAMETER)
            return -1;
        unprivileged_create = false;
    }
    return -1;
}
