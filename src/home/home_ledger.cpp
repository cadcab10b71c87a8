// The ledger of one application home: links made so far and requirement
// files with their state. Names are kept as Windows compares file names:
// either slash as a backslash, letters in upper case (CharUpperBuffW folds
// beyond ASCII, as the file system does).
#include <windows.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "home/home_write.h"

struct HOME_LEDGER_RECORD {
    wchar_t *name;
    int state;
};

struct HOME_LEDGER {
    HOME_LEDGER_RECORD *records;
    size_t count;
    size_t capacity;
};

// The folded form of a relative path in a new string; null on failure.
static wchar_t *name_fold(const char *relative_path)
{
    wchar_t *name = utf8_to_wide(relative_path, NULL, 0);
    if (name == NULL)
        return NULL;
    size_t length = wcslen(name);
    for (size_t i = 0; i < length; i++)
        if (name[i] == L'/')
            name[i] = L'\\';
    CharUpperBuffW(name, (DWORD)length);
    return name;
}

static HOME_LEDGER_RECORD *record_find(const HOME_LEDGER *ledger, const wchar_t *name)
{
    for (size_t i = 0; ledger != NULL && i < ledger->count; i++)
        if (wcscmp(ledger->records[i].name, name) == 0)
            return &ledger->records[i];
    return NULL;
}

static int ledger_grow(HOME_LEDGER *ledger)
{
    if (ledger->count < ledger->capacity)
        return 0;
    size_t capacity = ledger->capacity == 0 ? 16 : ledger->capacity * 2;
    HOME_LEDGER_RECORD *records =
        (HOME_LEDGER_RECORD *)realloc(ledger->records, capacity * sizeof(HOME_LEDGER_RECORD));
    if (records == NULL)
        return -1;
    ledger->records = records;
    ledger->capacity = capacity;
    return 0;
}

int home_ledger_record(HOME_LEDGER **ledger, const char *relative_path, int state)
{
    if (*ledger == NULL && (*ledger = (HOME_LEDGER *)calloc(1, sizeof(HOME_LEDGER))) == NULL)
        return -1;
    wchar_t *name = name_fold(relative_path);
    if (name == NULL)
        return -1;
    HOME_LEDGER_RECORD *record = record_find(*ledger, name);
    if (record != NULL) {
        free(name);
        record->state = state == LEDGER_LINK ? record->state | LEDGER_LINK : (record->state & LEDGER_LINK) | state;
        return 0;
    }
    if (ledger_grow(*ledger) < 0) {
        free(name);
        return -1;
    }
    (*ledger)->records[(*ledger)->count].name = name;
    (*ledger)->records[(*ledger)->count].state = state;
    (*ledger)->count++;
    return 0;
}

int home_ledger_state(const HOME_LEDGER *ledger, const char *relative_path)
{
    if (ledger == NULL)
        return LEDGER_NONE;
    wchar_t *name = name_fold(relative_path);
    const HOME_LEDGER_RECORD *record = name != NULL ? record_find(ledger, name) : NULL;
    free(name);
    return record != NULL ? record->state : LEDGER_NONE;
}

bool home_ledger_reaches_link(const HOME_LEDGER *ledger, const char *relative_path)
{
    if (ledger == NULL)
        return false;
    wchar_t *name = name_fold(relative_path);
    if (name == NULL)
        return true; // a name that cannot be compared is not let through
    bool reaches = false;
    for (size_t i = 0; i < ledger->count && !reaches; i++) {
        if ((ledger->records[i].state & LEDGER_LINK) == 0)
            continue;
        size_t length = wcslen(ledger->records[i].name);
        reaches = wcsncmp(name, ledger->records[i].name, length) == 0 &&
                  (name[length] == L'\0' || name[length] == L'\\');
    }
    free(name);
    return reaches;
}

void home_ledger_free(HOME_LEDGER **ledger)
{
    if (*ledger == NULL)
        return;
    for (size_t i = 0; i < (*ledger)->count; i++)
        free((*ledger)->records[i].name);
    free((*ledger)->records);
    free(*ledger);
    *ledger = NULL;
}
