// The executable's own path, resolved through a symbolic link to its target.
#include <windows.h>

#include "launcher/launcher.h"

int executable_path_resolve(char *output)
{
    wchar_t module_path[VDL_PATH_MAX];
    DWORD length = GetModuleFileNameW(NULL, module_path, VDL_PATH_MAX);
    if (length == 0) {
        show_win32_error(L"GetModuleFileNameW", GetLastError(), L"Failed to obtain executable path.\n");
        return -1;
    }
    // A path that fills the buffer has been cut short.
    if (length >= VDL_PATH_MAX) {
        show_win32_error(L"GetModuleFileNameW", ERROR_INSUFFICIENT_BUFFER, L"Failed to obtain executable path.\n");
        return -1;
    }
    const wchar_t *chosen = module_path;
    wchar_t resolved[VDL_PATH_MAX];
    if (path_is_symlink(module_path)) {
        if (path_final_name(module_path, resolved) < 0) {
            show_error_w(L"Failed to resolve full path to executable %ls.\n", module_path);
            return -1;
        }
        path_strip_long_prefix(resolved);
        chosen = resolved;
    }
    if (wide_to_utf8(chosen, output, VDL_PATH_MAX) == NULL) {
        show_error_w(L"Failed to convert executable path to UTF-8.\n");
        return -1;
    }
    return 0;
}
