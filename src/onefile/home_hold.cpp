// Holding the temporary home. The parent keeps a handle on the directory it
// created, from its creation to its removal, that shares no delete access:
// while it is open nobody can rename the home aside and put a link in its
// place. Before each phase, and before anything is removed, the parent also
// checks by file identity that the home's path still names that directory and
// no link, so that a replaced home is never written to nor emptied.
#include <windows.h>

#include "launcher/launcher.h"
#include "onefile/onefile.h"

// The directory itself, never what a link there points to. A handle that
// only reads attributes leaves its share mode unrecorded, so the hold lists
// the directory too: only then does it keep others from renaming it.
static HANDLE open_home_directory(const char *home, DWORD access, DWORD share)
{
    wchar_t home_w[VDL_PATH_MAX];
    if (utf8_to_wide(home, home_w, VDL_PATH_MAX) == NULL)
        return INVALID_HANDLE_VALUE;
    return CreateFileW(home_w, access, share, NULL, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
}

static HANDLE open_hold(const char *home)
{
    return open_home_directory(home, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE);
}

// The identity of a directory that is no link; false for anything else.
static bool directory_identity(HANDLE handle, TEMP_HOME_IDENTITY *identity)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info))
        return false;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return false;
    identity->volume = info.dwVolumeSerialNumber;
    identity->index = (uint64_t)info.nFileIndexHigh << 32 | info.nFileIndexLow;
    return true;
}

static bool same_identity(const TEMP_HOME_IDENTITY &a, const TEMP_HOME_IDENTITY &b)
{
    return a.volume == b.volume && a.index == b.index;
}

// Said once: the clean-up that follows a stopped pass finds the same.
static void report_replaced(LAUNCHER_CONTEXT *context)
{
    if (context->home_replaced)
        return;
    context->home_replaced = 1;
    show_error("LOADER: the temporary directory %s is no longer the one this process created (renamed, or replaced "
               "by a link); nothing more is written to it or removed from it.\n",
               context->application_home);
}

int temp_home_hold(LAUNCHER_CONTEXT *context)
{
    HANDLE handle = open_hold(context->application_home);
    if (!directory_identity(handle, &context->home_identity)) {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        report_replaced(context);
        return -1;
    }
    context->home_handle = handle;
    return 0;
}

int temp_home_check(LAUNCHER_CONTEXT *context)
{
    // A removal attempt that failed let go of the home: it is held again, if
    // it is still the same directory.
    if (context->home_handle == NULL) {
        HANDLE handle = open_hold(context->application_home);
        TEMP_HOME_IDENTITY identity;
        if (!directory_identity(handle, &identity) || !same_identity(identity, context->home_identity)) {
            if (handle != INVALID_HANDLE_VALUE)
                CloseHandle(handle);
            report_replaced(context);
            return -1;
        }
        context->home_handle = handle;
    }
    HANDLE now = open_home_directory(context->application_home, FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    TEMP_HOME_IDENTITY identity;
    bool same = directory_identity(now, &identity) && same_identity(identity, context->home_identity);
    if (now != INVALID_HANDLE_VALUE)
        CloseHandle(now);
    if (!same) {
        report_replaced(context);
        return -1;
    }
    return 0;
}

void temp_home_release(LAUNCHER_CONTEXT *context)
{
    if (context->home_handle != NULL && context->home_handle != INVALID_HANDLE_VALUE)
        CloseHandle(context->home_handle);
    context->home_handle = NULL;
}
