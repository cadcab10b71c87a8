// The few platform operations the archive reader needs, for host builds.
#include <stdio.h>
#include <unistd.h>

#include "archive/archive_internal.h"

FILE *file_open_utf8(const char *path, const char *mode)
{
    return fopen(path, mode);
}

static bool unprivileged_create = true;

bool symlink_unprivileged_flag_enabled(void)
{
    return unprivileged_create;
}

int symlink_create(const char *link_target, const char *link_path)
{
    return symlink(link_target, link_path) == 0 ? 0 : -1;
}
