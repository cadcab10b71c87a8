// vdl-resources FILE: prints what Windows reads of an executable's face, one
// fact a line, for the host checks: the icon groups that ExtractIconExW
// counts and the sizes of the large and small icon it extracts, the sizes
// the icon group lists and the size of the image each of its entries names,
// the version information through VerQueryValueW, and
// the manifest's text. Exit status 0, or 1 when the file cannot be loaded.
#include <windows.h>
#include <shellapi.h>

#include <stdio.h>
#include <string.h>

#include <string>

static void print_utf8(const wchar_t *text)
{
    char out[4096];
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof(out), NULL, NULL);
    fputs(out, stdout);
}

static void icon_size(const char *label, HICON icon)
{
    ICONINFO info;
    BITMAP bitmap;
    if (icon == NULL || !GetIconInfo(icon, &info) ||
        !GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof(bitmap), &bitmap)) {
        printf("%s: none\n", label);
        return;
    }
    printf("%s: %ldx%ld\n", label, bitmap.bmWidth, bitmap.bmHeight);
}

// The width of the icon image with this ID, as the image itself says (a PNG's
// header, or a bitmap's): 0 when there is no such image.
static long image_width(HMODULE module, WORD id)
{
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(3));
    const BYTE *image = found ? (const BYTE *)LockResource(LoadResource(module, found)) : NULL;
    DWORD size = found ? SizeofResource(module, found) : 0;
    if (image == NULL || size < 24)
        return 0;
    if (memcmp(image, "\x89PNG", 4) == 0)
        return (long)image[16] << 24 | (long)image[17] << 16 | (long)image[18] << 8 | image[19];
    return ((const BITMAPINFOHEADER *)image)->biWidth;
}

static void icons(const wchar_t *path, HMODULE module)
{
    printf("icon groups: %u\n", ExtractIconExW(path, -1, NULL, NULL, 0));
    HICON large = NULL, small = NULL;
    ExtractIconExW(path, 0, &large, &small, 1);
    icon_size("large icon", large);
    icon_size("small icon", small);
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14));
    const BYTE *group = found ? (const BYTE *)LockResource(LoadResource(module, found)) : NULL;
    printf("group sizes:");
    if (group != NULL)
        for (WORD i = 0; i < *(const WORD *)(group + 4); i++) {
            BYTE width = group[6 + i * 14];
            printf(" %d", width == 0 ? 256 : width);
        }
    printf("\n");
    printf("group images:");
    if (group != NULL)
        for (WORD i = 0; i < *(const WORD *)(group + 4); i++)
            printf(" %ld", image_width(module, *(const WORD *)(group + 6 + i * 14 + 12)));
    printf("\n");
}

static void version(const wchar_t *path)
{
    DWORD ignored, size = GetFileVersionInfoSizeW(path, &ignored);
    std::string info(size, '\0');
    if (size == 0 || !GetFileVersionInfoW(path, 0, size, &info[0])) {
        printf("version: none\n");
        return;
    }
    VS_FIXEDFILEINFO *fixed;
    UINT length;
    if (VerQueryValueW(&info[0], L"\\", (void **)&fixed, &length))
        printf("file version: %lu.%lu.%lu.%lu\nproduct version: %lu.%lu.%lu.%lu\n", fixed->dwFileVersionMS >> 16,
               fixed->dwFileVersionMS & 0xFFFF, fixed->dwFileVersionLS >> 16, fixed->dwFileVersionLS & 0xFFFF,
               fixed->dwProductVersionMS >> 16, fixed->dwProductVersionMS & 0xFFFF, fixed->dwProductVersionLS >> 16,
               fixed->dwProductVersionLS & 0xFFFF);
    WORD *translation;
    if (!VerQueryValueW(&info[0], L"\\VarFileInfo\\Translation", (void **)&translation, &length) || length < 4) {
        printf("translation: none\n");
        return;
    }
    printf("translation: %04x %u\n", translation[0], translation[1]);
    for (const wchar_t *key : {L"CompanyName", L"FileDescription", L"FileVersion", L"LegalCopyright",
                               L"OriginalFilename", L"ProductName", L"ProductVersion"}) {
        wchar_t query[128];
        wchar_t *value;
        swprintf(query, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation[0], translation[1], key);
        print_utf8(key);
        if (VerQueryValueW(&info[0], query, (void **)&value, &length)) {
            printf(": ");
            print_utf8(value);
            printf("\n");
        } else {
            printf(": none\n");
        }
    }
}

static void manifest(HMODULE module)
{
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    if (found == NULL) {
        printf("manifest: none\n");
        return;
    }
    const char *text = (const char *)LockResource(LoadResource(module, found));
    printf("manifest:\n%.*s\n", (int)SizeofResource(module, found), text);
}

int wmain(int argc, wchar_t **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: vdl-resources FILE\n");
        return 2;
    }
    HMODULE module = LoadLibraryExW(argv[1], NULL, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == NULL) {
        printf("cannot load the file: error %lu\n", GetLastError());
        return 1;
    }
    icons(argv[1], module);
    version(argv[1]);
    manifest(module);
    fflush(stdout);
    return 0;
}
