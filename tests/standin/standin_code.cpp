// Helpers for tests that use the stand-in Python runtime.
#include "standin_code.h"

#include <stdio.h>
#include <stdlib.h>

#ifdef _WIN32
#include <windows.h>
#endif

std::string standin_code(const std::vector<std::string> &statements, const std::string &name)
{
    std::string text = name.empty() ? "#standin-code\n" : "#standin-code " + name + "\n";
    for (const std::string &statement : statements)
        text += statement + "\n";
    return text;
}

#ifdef _WIN32
static std::wstring to_wide(const std::string &utf8)
{
    // The first call only measures, the second fills the buffer. The length is passed explicitly,
    // so no terminator is counted, and an empty or failed conversion gives an empty string.
    int needed = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), NULL, 0);
    std::wstring out((size_t)(needed > 0 ? needed : 0), L'\0');
    if (needed > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), &out[0], needed);
    return out;
}

static std::string to_utf8(const std::wstring &wide)
{
    // Measures first and fills second, like to_wide. For CP_UTF8 the last two arguments have to be
    // NULL, or the call fails.
    int needed = WideCharToMultiByte(CP_UTF8, 0, wide.data(), (int)wide.size(), NULL, 0, NULL, NULL);
    std::string out((size_t)(needed > 0 ? needed : 0), '\0');
    if (needed > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), (int)wide.size(), &out[0], needed, NULL, NULL);
    return out;
}
#endif

std::vector<STANDIN_RECORD> standin_read_trace(const std::string &path)
{
    std::vector<STANDIN_RECORD> records;
#ifdef _WIN32
    FILE *file = _wfopen(to_wide(path).c_str(), L"rb");
#else
    FILE *file = fopen(path.c_str(), "rb");
#endif
    // A file that cannot be opened gives the same empty result as one without records.
    if (file == NULL)
        return records;
    std::string content;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0)
        content.append(buffer, got);
    fclose(file);
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        // The last line counts even without a "\n" at its end, and `start` then moves to the end
        // of the content to stop the loop.
        std::string line = content.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? content.size() : end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Only the first blank separates: "12 config home=a b" gives pid 12 and the text "config
        // home=a b". Lines with no blank, or with one in front, are skipped.
        size_t blank = line.find(' ');
        if (blank == std::string::npos || blank == 0)
            continue;
        STANDIN_RECORD record;
        record.pid = strtoul(line.substr(0, blank).c_str(), NULL, 10);
        record.text = line.substr(blank + 1);
        records.push_back(record);
    }
    return records;
}

std::vector<STANDIN_RECORD> standin_filter(const std::vector<STANDIN_RECORD> &records, const std::string &prefix,
                                           unsigned long pid)
{
    std::vector<STANDIN_RECORD> out;
    // A text shorter than the prefix compares unequal, so it is left out without a length test.
    for (const STANDIN_RECORD &record : records)
        if ((pid == 0 || record.pid == pid) && record.text.compare(0, prefix.size(), prefix) == 0)
            out.push_back(record);
    return out;
}

std::vector<std::string> standin_texts(const std::vector<STANDIN_RECORD> &records, const std::string &prefix,
                                       unsigned long pid)
{
    std::vector<std::string> out;
    // The filter has ensured that each text is at least as long as the prefix, which keeps substr
    // within range.
    for (const STANDIN_RECORD &record : standin_filter(records, prefix, pid))
        out.push_back(record.text.substr(prefix.size()));
    return out;
}

std::vector<unsigned long> standin_pids(const std::vector<STANDIN_RECORD> &records)
{
    std::vector<unsigned long> pids;
    for (const STANDIN_RECORD &record : records) {
        bool seen = false;
        // Searches what was collected so far, so records with pids 7, 9, 7 give 7, 9.
        for (unsigned long pid : pids)
            seen = seen || pid == record.pid;
        if (!seen)
            pids.push_back(record.pid);
    }
    return pids;
}

#ifdef _WIN32
std::string standin_directory()
{
    wchar_t module[4096];
    DWORD length = GetModuleFileNameW(NULL, module, 4096);
    std::wstring path(module, length);
    size_t slash = path.find_last_of(L"\\/");
    // For C:\t\bin\a.exe this is C:\t\bin\..\standin, which the call below shortens to
    // C:\t\standin.
    std::wstring relative = (slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash)) +
                            L"\\..\\standin";
    wchar_t full[4096];
    DWORD full_length = GetFullPathNameW(relative.c_str(), 4096, full, NULL);
    // When the buffer is too small the call returns the size it needs, so a length of 4096 or more
    // means `full` was not filled. The unshortened path is used then, and also when the call
    // fails.
    return to_utf8(full_length > 0 && full_length < 4096 ? std::wstring(full, full_length) : relative);
}

std::string standin_library(const std::string &file_name)
{
    return standin_directory() + "\\" + file_name;
}
#endif
