// The temporary application home of a one-file parent: a new directory that
// only the current user (and its AppContainer) may access.
#include <windows.h>
#include <sddl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "launcher/launcher.h"
#include "onefile/onefile.h"

// Number of names the generator tries before it gives up (TMP_MAX of the
// Windows run-time library).
#define UNIQUE_NAME_TRIES 32767

// The size is asked for first, then the data is read and its SID turned into text.
// ConvertSidToStringSidW allocates that text, so the caller releases it with LocalFree, not free.
// Null covers every failure, and also a process outside an AppContainer when its container SID is
// asked for.
wchar_t *token_sid_string(TOKEN_INFORMATION_CLASS information_class)
{
    HANDLE token = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return NULL;
    wchar_t *sid_text = NULL;
    DWORD size = 0;
    // With no buffer this call normally fails with ERROR_INSUFFICIENT_BUFFER and still stores the
    // size needed, so that error counts as success below.
    BOOL sized = GetTokenInformation(token, information_class, NULL, 0, &size);
    if ((sized || GetLastError() == ERROR_INSUFFICIENT_BUFFER) && size > 0) {
        void *information = calloc(1, size);
        if (information != NULL && GetTokenInformation(token, information_class, information, size, &size) &&
            (information_class == TokenUser || information_class == TokenAppContainerSid)) {
            // TOKEN_USER and TOKEN_APPCONTAINER_INFORMATION both begin with the
            // SID pointer; outside an AppContainer it is null.
            PSID sid = *(PSID *)information;
            if (sid == NULL || !ConvertSidToStringSidW(sid, &sid_text))
                sid_text = NULL;
        }
        // The SID lies inside this block, so its text must be made before the block goes.
        free(information);
    }
    CloseHandle(token);
    return sid_text;
}

// Builds an access list from the SIDs that token_sid_string returns. When the user's SID cannot be
// read, S-1-3-4 (owner rights) stands in, so that the directory's owner still gets in. The caller
// releases the result with temp_home_security_free; null means that no descriptor could be made.
SECURITY_ATTRIBUTES *temp_home_security_descriptor(void)
{
    wchar_t *user = token_sid_string(TokenUser);
    wchar_t *container = token_sid_string(TokenAppContainerSid);
    const wchar_t *first = user != NULL ? user : L"S-1-3-4";
    wchar_t text[VDL_PATH_MAX];
    // Each parenthesised entry allows one SID full file access. Whoever matches no entry is
    // refused, so the container needs an entry of its own.
    int length = container != NULL ? _snwprintf_s(text, VDL_PATH_MAX, _TRUNCATE, L"D:(A;;FA;;;%ls)(A;;FA;;;%ls)",
                                                  first, container)
                                   : _snwprintf_s(text, VDL_PATH_MAX, _TRUNCATE, L"D:(A;;FA;;;%ls)", first);
    // `first` may point at the user's text, so both strings are released only after formatting.
    // LocalFree accepts null.
    LocalFree(user);
    LocalFree(container);
    if (length < 0 || length >= VDL_PATH_MAX) {
        show_warning_w(L"Security descriptor string length exceeds VDL_PATH_MAX!\n");
        return NULL;
    }
    PSECURITY_DESCRIPTOR descriptor = NULL;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &descriptor, NULL))
        return NULL;
    SECURITY_ATTRIBUTES *security = (SECURITY_ATTRIBUTES *)calloc(1, sizeof(SECURITY_ATTRIBUTES));
    if (security == NULL) {
        LocalFree(descriptor);
        return NULL;
    }
    security->nLength = sizeof(SECURITY_ATTRIBUTES);
    // The structure now owns the descriptor, which must live as long as the structure is used.
    security->lpSecurityDescriptor = descriptor;
    security->bInheritHandle = FALSE;
    return security;
}

// Two allocators are involved: the conversion function made the descriptor with LocalAlloc, while
// the structure came from calloc. Clearing the caller's pointer makes a second call do nothing.
void temp_home_security_free(SECURITY_ATTRIBUTES **security)
{
    if (*security == NULL)
        return;
    LocalFree((*security)->lpSecurityDescriptor);
    free(*security);
    *security = NULL;
}

// Expands environment variables, makes the path absolute and creates what is missing of it. The
// caller releases the result with free; null means failure.
wchar_t *runtime_tmpdir_resolve(const char *value)
{
    wchar_t *value_w = utf8_to_wide(value, NULL, 0);
    if (value_w == NULL) {
        show_error_w(L"LOADER: failed to convert runtime-tmpdir to a wide string.\n");
        return NULL;
    }
    wchar_t expanded[VDL_PATH_MAX];
    DWORD length = ExpandEnvironmentStringsW(value_w, expanded, VDL_PATH_MAX);
    free(value_w);
    // The returned length counts the terminating null, so a result of exactly VDL_PATH_MAX still
    // fits.
    if (length == 0 || length > VDL_PATH_MAX) {
        show_error_w(L"LOADER: failed to expand environment variables in the runtime-tmpdir.\n");
        return NULL;
    }
    if (path_is_drive_root(expanded)) {
        // Nothing is created on a drive root: the drive only has to exist.
        if (expanded[2] != L'\\')
            wcscpy_s(expanded + 2, VDL_PATH_MAX - 2, L"\\");
        UINT type = GetDriveTypeW(expanded);
        // Refuses both DRIVE_UNKNOWN (0) and DRIVE_NO_ROOT_DIR (1).
        if (type > DRIVE_NO_ROOT_DIR)
            return _wcsdup(expanded);
        show_error_w(L"LOADER: runtime-tmpdir points to non-existent drive %ls (type: %d)!\n", expanded, (int)type);
        return NULL;
    }
    wchar_t *absolute = _wfullpath(NULL, expanded, VDL_PATH_MAX);
    if (absolute == NULL) {
        show_error_w(L"LOADER: failed to obtain the absolute path of the runtime-tmpdir.\n");
        return NULL;
    }
    // Missing ancestors first; attempts on "C:" or the parts of a UNC prefix
    // simply fail.
    for (const wchar_t *separator = wcschr(absolute, L'\\'); separator != NULL;
         separator = wcschr(separator + 1, L'\\')) {
        wchar_t ancestor[VDL_PATH_MAX];
        // For "C:\a\b" the loop tries "C:" and then "C:\a"; the call after the loop makes "C:\a\b"
        // itself. Results are ignored here because an ancestor that is really missing makes that
        // last call fail.
        _snwprintf_s(ancestor, VDL_PATH_MAX, _TRUNCATE, L"%.*ls", (int)(separator - absolute), absolute);
        CreateDirectoryW(ancestor, NULL);
    }
    if (!CreateDirectoryW(absolute, NULL)) {
        DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS) {
            show_win32_error(L"CreateDirectory", error, L"LOADER: failed to create runtime-tmpdir path %ls!\n",
                             absolute);
            free(absolute);
            return NULL;
        }
    }
    return absolute;
}

static bool is_directory(const wchar_t *path)
{
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A name is free only when the system says that nothing is there; a name that
// cannot be examined is passed over like one that exists.
static bool name_is_free(const wchar_t *path)
{
    if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES)
        return false;
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

wchar_t *temp_home_unique_name(const wchar_t *directory, const wchar_t *prefix)
{
    // One counter for the whole process; the first number drawn is 2.
    static volatile LONG counter = 1;
    wchar_t tmp[VDL_PATH_MAX];
    DWORD tmp_length = GetEnvironmentVariableW(L"TMP", tmp, VDL_PATH_MAX);
    // A length of zero means TMP is unset or empty, and one of VDL_PATH_MAX or more that it did
    // not fit; in both cases the caller's directory stays in use.
    if (tmp_length > 0 && tmp_length < VDL_PATH_MAX && is_directory(tmp))
        directory = tmp;
    size_t length = wcslen(directory);
    bool has_separator = length > 0 && (directory[length - 1] == L'\\' || directory[length - 1] == L'/');
    for (int tries = 0; tries < UNIQUE_NAME_TRIES; tries++) {
        // The atomic step gives concurrent callers different numbers. The counter outlives the
        // call, so a caller that tries again moves on to new names.
        unsigned long number = (unsigned long)InterlockedIncrement(&counter);
        wchar_t name[VDL_PATH_MAX];
        // Process id 43981 and number 2 give a last part of "_JOV0000abcd2". A name that would be
        // cut short yields a negative count and ends the search.
        int written = _snwprintf_s(name, VDL_PATH_MAX, _TRUNCATE, L"%ls%ls%ls%lu", directory,
                                   has_separator ? L"" : L"\\", prefix, number);
        if (written < 0 || written >= VDL_PATH_MAX)
            return NULL;
        if (name_is_free(name))
            return _wcsdup(name);
    }
    return NULL;
}

// Makes the runtime tmpdir the value of TMP; `saved` receives TMP's earlier value.
static int point_tmp_at_runtime_tmpdir(const LAUNCHER_CONTEXT *context, char **saved)
{
    *saved = env_get("TMP");
    wchar_t *directory = runtime_tmpdir_resolve(context->runtime_tmpdir);
    if (directory == NULL) {
        free(*saved);
        *saved = NULL;
        return -1;
    }
    // This changes the process environment as well as the run-time library's copy, so GetTempPathW
    // and GetEnvironmentVariableW both see the new directory.
    int failed = _wputenv_s(L"TMP", directory);
    free(directory);
    if (failed) {
        show_error_w(L"LOADER: failed to set the TMP environment variable.\n");
        free(*saved);
        *saved = NULL;
        return -1;
    }
    return 0;
}

// Takes over `saved` and frees it.
static void restore_tmp(char *saved)
{
    wchar_t *saved_w = saved != NULL ? utf8_to_wide(saved, NULL, 0) : NULL;
    _wputenv_s(L"TMP", saved_w != NULL ? saved_w : L"");
    free(saved_w);
    free(saved);
}

static int create_home_directory(LAUNCHER_CONTEXT *context)
{
    wchar_t base[VDL_PATH_MAX];
    DWORD base_length = GetTempPathW(VDL_PATH_MAX, base);
    if (base_length == 0 || base_length >= VDL_PATH_MAX)
        base[0] = L'\0';
    wchar_t prefix[16];
    // Four characters and eight hex digits make TEMP_HOME_PREFIX_LENGTH, 12.
    // parent_verify_home_name reads the process id back from those digits, so both formats must
    // change together.
    _snwprintf_s(prefix, 16, _TRUNCATE, TEMP_HOME_PREFIX_FORMAT, (unsigned int)GetCurrentProcessId());
    for (int attempt = 0; attempt < TEMP_HOME_ATTEMPTS; attempt++) {
        wchar_t *name = temp_home_unique_name(base, prefix);
        // Another process may take the name after it was found free; creation then fails and the
        // next attempt draws another. Passing the access list here means the directory never
        // exists without it.
        if (name != NULL && CreateDirectoryW(name, context->home_security)) {
            int result = 0;
            if (wide_to_utf8(name, context->application_home, VDL_PATH_MAX) == NULL) {
                show_error_w(L"LOADER: length of teporary directory path exceeds maximum path length!\n");
                result = -1;
            } else {
                // The hold opens the directory through application_home, so the path must be
                // stored first.
                result = temp_home_hold(context);
            }
            free(name);
            return result;
        }
        free(name);
    }
    return -1;
}

// TMP points at the runtime tmpdir only while the home is being created, and is put back whether
// or not that succeeds. When redirecting fails, TMP is unchanged and the saved value already
// freed, so there is nothing to restore.
int temp_home_create(LAUNCHER_CONTEXT *context)
{
    char *saved_tmp = NULL;
    if (context->runtime_tmpdir != NULL && point_tmp_at_runtime_tmpdir(context, &saved_tmp) < 0)
        return -1;
    int result = create_home_directory(context);
    if (context->runtime_tmpdir != NULL)
        restore_tmp(saved_tmp);
    return result;
}
