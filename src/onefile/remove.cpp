// Removing the temporary application home: a walk with a stack of its own that
// never follows a directory link or junction, unloading the parent's own modules from the
// home, the retry policy, and the clean-up at the end of the Windows session.
#include <windows.h>
#include <psapi.h>
#include <stdlib.h>
#include <string.h>

#include "archive/archive.h"
#include "home/home.h"
#include "launcher/launcher.h"
#include "launcher/trace.h"
#include "onefile/onefile.h"
#include "splash/splash.h"

#define FREE_LIBRARY_LIMIT 32
#define RETRY_COUNT 15
#define RETRY_INTERVAL_MS 1000

// One directory being listed: its search and the length of its path in the
// shared path buffer.
struct REMOVAL_LEVEL {
    HANDLE search;
    size_t length;
    bool first_pending; // the search's first entry still waits in `found`
};

// Starts listing the directory whose path `path` holds (`length` characters).
static bool removal_level_open(wchar_t *path, size_t length, REMOVAL_LEVEL *level, WIN32_FIND_DATAW *found)
{
    if (length + 2 >= VDL_PATH_MAX)
        return false;
    wcscpy_s(path + length, VDL_PATH_MAX - length, L"\\*");
    level->search = FindFirstFileW(path, found);
    path[length] = L'\0';
    level->length = length;
    level->first_pending = true;
    return level->search != INVALID_HANDLE_VALUE;
}

// Contents before their directory, links removed as links and never
// followed; the directory itself too when `remove_top` is set. The walk keeps
// its own stack: a tree as deep as the path limit allows costs no more of the
// thread's stack than a flat one. 0 when the directory could be listed and
// (with `remove_top`) was removed.
static int remove_tree_walk(const wchar_t *directory, bool remove_top)
{
    size_t levels_max = VDL_PATH_MAX / 2; // every level adds a separator and a name
    wchar_t *path = (wchar_t *)malloc(VDL_PATH_MAX * sizeof(wchar_t));
    REMOVAL_LEVEL *levels = (REMOVAL_LEVEL *)calloc(levels_max, sizeof(REMOVAL_LEVEL));
    WIN32_FIND_DATAW *found = (WIN32_FIND_DATAW *)malloc(sizeof(WIN32_FIND_DATAW));
    int result = -1;
    size_t depth = 0;
    if (path != NULL && levels != NULL && found != NULL && wcslen(directory) < VDL_PATH_MAX &&
        wcscpy_s(path, VDL_PATH_MAX, directory) == 0 && removal_level_open(path, wcslen(path), &levels[0], found))
        depth = 1;
    while (depth > 0) {
        REMOVAL_LEVEL *level = &levels[depth - 1];
        bool more = level->first_pending || FindNextFileW(level->search, found);
        level->first_pending = false;
        path[level->length] = L'\0';
        if (!more) {
            FindClose(level->search);
            bool top = --depth == 0;
            if (top && !remove_top)
                result = 0;
            else if (RemoveDirectoryW(path) == 0)
                result = -1;
            else if (top)
                result = 0;
            continue;
        }
        const wchar_t *name = found->cFileName;
        if (wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0 ||
            level->length + 1 + wcslen(name) >= VDL_PATH_MAX)
            continue;
        size_t length = level->length;
        path[length] = L'\\';
        wcscpy_s(path + length + 1, VDL_PATH_MAX - length - 1, name);
        if ((found->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            DeleteFileW(path);
        else if ((found->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            RemoveDirectoryW(path); // the link only, never its target
        else if (depth < levels_max && removal_level_open(path, wcslen(path), &levels[depth], found))
            depth++;
    }
    free(found);
    free(levels);
    free(path);
    return result;
}

int remove_directory_tree(const wchar_t *directory)
{
    return remove_tree_walk(directory, true);
}

int remove_directory_contents(const wchar_t *directory)
{
    return remove_tree_walk(directory, false);
}

int temp_home_remove(const char *application_home)
{
    wchar_t home_w[VDL_PATH_MAX];
    if (utf8_to_wide(application_home, home_w, VDL_PATH_MAX) == NULL)
        return -1;
    return remove_directory_tree(home_w);
}

bool path_is_inside_home(const wchar_t *module_path, const wchar_t *home)
{
    size_t length = wcslen(home);
    if (length == 0 || _wcsnicmp(module_path, home, length) != 0)
        return false;
    // "...\_JOV0000abcd20\x.dll" is not inside "...\_JOV0000abcd2".
    wchar_t next = module_path[length];
    return home[length - 1] == L'\\' || home[length - 1] == L'/' || next == L'\\' || next == L'/' || next == L'\0';
}

int release_home_modules(const LAUNCHER_CONTEXT *context)
{
    HANDLE process = GetCurrentProcess();
    DWORD size = 0;
    if (!K32EnumProcessModules(process, NULL, 0, &size) || size == 0)
        return 0;
    HMODULE *modules = (HMODULE *)calloc(1, size);
    if (modules == NULL)
        return 0;
    DWORD reported = 0;
    if (!K32EnumProcessModules(process, modules, size, &reported)) {
        free(modules);
        return 0;
    }
    size_t count = (reported < size ? reported : size) / sizeof(HMODULE);
    wchar_t home[VDL_PATH_MAX];
    if (utf8_to_wide(context->application_home, home, VDL_PATH_MAX) == NULL) {
        free(modules);
        return 0;
    }
    size_t kept = 0;
    wchar_t name[VDL_PATH_MAX];
    for (size_t i = 0; i < count; i++) {
        if (K32GetModuleFileNameExW(process, modules[i], name, VDL_PATH_MAX) != 0 && path_is_inside_home(name, home))
            modules[kept++] = modules[i];
    }
    int unloaded = 0;
    for (size_t i = 0; i < kept; i++) {
        // Freeing an earlier module may have unloaded this one already.
        if (K32GetModuleFileNameExW(process, modules[i], name, VDL_PATH_MAX) == 0)
            continue;
        for (int call = 0; call < FREE_LIBRARY_LIMIT; call++) {
            if (!FreeLibrary(modules[i])) {
                unloaded++;
                break;
            }
        }
    }
    free(modules);
    return unloaded;
}

int temp_home_remove_held(LAUNCHER_CONTEXT *context)
{
    if (temp_home_check(context) < 0)
        return TEMP_HOME_REPLACED;
    wchar_t home_w[VDL_PATH_MAX];
    if (utf8_to_wide(context->application_home, home_w, VDL_PATH_MAX) == NULL)
        return -1;
    // Emptied while held; the hold must go before the directory itself can.
    remove_directory_contents(home_w);
    temp_home_release(context);
    return RemoveDirectoryW(home_w) ? 0 : -1;
}

int temp_home_remove_retry(LAUNCHER_CONTEXT *context)
{
    int result = -1;
    if (release_home_modules(context) > 0 && (result = temp_home_remove_held(context)) != -1)
        return result;
    for (int attempt = 0; attempt < RETRY_COUNT; attempt++) {
        Sleep(RETRY_INTERVAL_MS);
        if ((result = temp_home_remove_held(context)) != -1)
            return result;
    }
    return -1;
}

int onefile_parent_end(LAUNCHER_CONTEXT *context)
{
    // Tcl/Tk run from files in the home: the splash screen goes first.
    splash_finalize(context->splash);
    splash_context_free(&context->splash);
    home_ledger_free(&context->home_ledger);
    temp_home_security_free(&context->home_security);
    int result = 0;
    int removed = temp_home_remove_held(context);
    if (removed == -1)
        removed = temp_home_remove_retry(context);
    if (removed == TEMP_HOME_REPLACED) {
        result = -1;
    } else if (removed < 0) {
        if (context->strict_unpack) {
            show_error("Failed to remove temporary directory: %s\n", context->application_home);
            result = -1;
        } else {
            show_warning("Failed to remove temporary directory: %s\n", context->application_home);
        }
    } else {
        trace_step("home removed");
    }
    archive_close(&context->archive);
    return result;
}

int endsession_cleanup(LAUNCHER_CONTEXT *context)
{
    return onefile_parent_end(context);
}
