// The launch sequence.
#include <stdio.h>
#include <string.h>

#include "archive/archive.h"
#include "launcher/launcher.h"

static int read_token_elevation(LAUNCHER_CONTEXT *context)
{
    static const wchar_t failure[] =
        L"Security validation failure: could not obtain token information for current process!\n";
    HANDLE token = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        show_win32_error(L"OpenProcessToken", GetLastError(), failure);
        return -1;
    }
    TOKEN_ELEVATION_TYPE elevation = TokenElevationTypeDefault;
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenElevationType, &elevation, sizeof(elevation), &size)) {
        show_win32_error(L"GetTokenInformation", GetLastError(), failure);
        CloseHandle(token);
        return -1;
    }
    CloseHandle(token);
    context->token_elevated = elevation == TokenElevationTypeFull;
    return 0;
}

// True when the executable's last bytes are the side-load signature.
static bool executable_has_sideload_signature(const char *executable_path)
{
    FILE *file = file_open_utf8(executable_path, "rb");
    if (file == NULL)
        return false;
    unsigned char signature[COOKIE_MAGIC_LENGTH];
    archive_sideload_signature(signature);
    uint64_t position = file_find_magic(file, signature, sizeof(signature));
    fclose(file);
    return position != 0;
}

// Opens the archive appended to the executable, or the side-loaded .pkg beside it.
static int open_application_archive(LAUNCHER_CONTEXT *context)
{
    context->archive = archive_open(context->executable_path);
    if (context->archive != NULL) {
        strcpy(context->archive_path, context->executable_path);
        return 0;
    }
    if (!executable_has_sideload_signature(context->executable_path)) {
        show_error("Could not load Vandrel's embedded PKG archive from the executable (%s)\n",
                   context->executable_path);
        return -1;
    }
    // app.exe reads app.pkg
    strcpy(context->archive_path, context->executable_path);
    size_t length = strlen(context->archive_path);
    if (length >= 3)
        memcpy(context->archive_path + length - 3, "pkg", 3);
    context->archive = archive_open(context->archive_path);
    if (context->archive == NULL) {
        show_error("Could not side-load Vandrel's PKG archive from external file (%s)\n", context->archive_path);
        return -1;
    }
    return 0;
}

int launcher_main(LAUNCHER_CONTEXT *context)
{
    setvbuf(stderr, NULL, _IONBF, 0);
    if (executable_path_resolve(context->executable_path) < 0)
        return -1;
    if (read_token_elevation(context) < 0)
        return -1;
    if (open_application_archive(context) < 0)
        return -1;
    // The application is not run yet: the launch sequence ends once the
    // archive is open.
    return 0;
}
