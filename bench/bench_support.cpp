// Clock, memory and I/O figures shared by the benchmark programs.
#include "bench_support.h"

#include <windows.h>
#include <psapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Measures time, memory, file size and C run-time reads for the benchmark programs, on top of
// Win32 calls. Read counting works by pointing import slots at a wrapper that forwards to the real
// ReadFile and adds to two file-level totals, so installing must come before the reads to be
// counted. Start-up timing launches a child with its output sent to a file, waits, then compares
// the clock value found there with a tick taken just before the launch. The median and minimum
// helpers reduce such samples to one figure.
double bench_seconds(void)
{
    // Zero means not queried yet; the frequency is constant while the system runs, so one query
    // serves later calls.
    static LARGE_INTEGER frequency;
    if (frequency.QuadPart == 0)
        QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (double)now.QuadPart / (double)frequency.QuadPart;
}

BENCH_WORKING_SET bench_working_set(void)
{
    BENCH_WORKING_SET result = {0, 0};
    PROCESS_MEMORY_COUNTERS counters;
    memset(&counters, 0, sizeof(counters));
    counters.cb = sizeof(counters);
    if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) {
        result.current = counters.WorkingSetSize;
        result.peak = counters.PeakWorkingSetSize;
    }
    return result;
}

double bench_mib(uint64_t bytes)
{
    return (double)bytes / (1024.0 * 1024.0);
}

int64_t bench_file_size(const char *path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data))
        return -1;
    // Windows splits the size into two 32-bit halves; high 1 and low 5 give 4294967296 + 5 =
    // 4294967301. The widening cast must come before the shift, or the high half would be lost.
    return (int64_t)(((uint64_t)data.nFileSizeHigh << 32) | data.nFileSizeLow);
}

typedef BOOL(WINAPI *READ_FILE_FUNCTION)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);

static READ_FILE_FUNCTION real_read_file;
static uint64_t counted_bytes;
static uint64_t counted_calls;

// Stands in for ReadFile in patched slots, so it keeps the same signature and calling convention.
// Failed calls count as calls but add no bytes.
static BOOL WINAPI counting_read_file(HANDLE file, LPVOID buffer, DWORD length, LPDWORD got, LPOVERLAPPED overlapped)
{
    BOOL ok = real_read_file(file, buffer, length, got, overlapped);
    counted_calls++;
    // The caller may pass no length pointer, and an overlapped read still pending returns FALSE,
    // so neither adds bytes.
    if (ok && got != NULL)
        counted_bytes += *got;
    return ok;
}

// Replaces every import of ReadFile by `module` (by name, or by address when
// the import carries no name); returns the number of slots replaced.
static int patch_read_file_imports(HMODULE module, ULONG_PTR read_file_address)
{
    // A module handle is the address where the image is mapped, so the relative addresses in its
    // headers can be added to it directly.
    unsigned char *base = (unsigned char *)module;
    const IMAGE_DOS_HEADER *dos = (const IMAGE_DOS_HEADER *)base;
    if (dos->e_magic != IMAGE_DOS_SIGNATURE)
        return 0;
    const IMAGE_NT_HEADERS *nt = (const IMAGE_NT_HEADERS *)(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE)
        return 0;
    const IMAGE_DATA_DIRECTORY directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0)
        return 0;

    int patched = 0;
    const IMAGE_IMPORT_DESCRIPTOR *descriptor = (const IMAGE_IMPORT_DESCRIPTOR *)(base + directory.VirtualAddress);
    for (; descriptor->Name != 0; descriptor++) {
        // FirstThunk holds the addresses the loader filled in and OriginalFirstThunk the matching
        // names, so index i means the same import in both.
        IMAGE_THUNK_DATA *slots = (IMAGE_THUNK_DATA *)(base + descriptor->FirstThunk);
        const IMAGE_THUNK_DATA *names =
            descriptor->OriginalFirstThunk != 0 ? (const IMAGE_THUNK_DATA *)(base + descriptor->OriginalFirstThunk)
                                                : NULL;
        for (size_t i = 0; slots[i].u1.Function != 0; i++) {
            bool match = (ULONG_PTR)slots[i].u1.Function == read_file_address;
            // The slot may hold a different address from the one kernel32 exports, so the name is
            // tried too. Ordinal imports have no name to read.
            if (!match && names != NULL && !IMAGE_SNAP_BY_ORDINAL(names[i].u1.Ordinal)) {
                const IMAGE_IMPORT_BY_NAME *name = (const IMAGE_IMPORT_BY_NAME *)(base + names[i].u1.AddressOfData);
                match = strcmp((const char *)name->Name, "ReadFile") == 0;
            }
            if (!match)
                continue;
            DWORD protection;
            // Import slots are often on read-only pages, where a plain write would fault. A slot
            // that cannot be unprotected stays as it was and is not counted.
            if (!VirtualProtect(&slots[i].u1.Function, sizeof(slots[i].u1.Function), PAGE_READWRITE, &protection))
                continue;
            slots[i].u1.Function = reinterpret_cast<ULONG_PTR>(&counting_read_file);
            VirtualProtect(&slots[i].u1.Function, sizeof(slots[i].u1.Function), protection, &protection);
            patched++;
        }
    }
    return patched;
}

int bench_read_counter_install(void)
{
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    if (kernel32 == NULL)
        return 0;
    ULONG_PTR read_file_address = reinterpret_cast<ULONG_PTR>(GetProcAddress(kernel32, "ReadFile"));
    if (read_file_address == 0)
        return 0;
    // Must be set before a slot is patched, because the wrapper calls through this pointer at
    // once.
    real_read_file = reinterpret_cast<READ_FILE_FUNCTION>(read_file_address);

    const wchar_t *runtimes[] = {L"msvcrt.dll", L"ucrtbase.dll"};
    int patched = 0;
    for (const wchar_t *runtime : runtimes) {
        // Finds only a run-time library that is already loaded; it does not load one.
        HMODULE module = GetModuleHandleW(runtime);
        if (module != NULL)
            patched += patch_read_file_imports(module, read_file_address);
    }
    return patched;
}

uint64_t bench_read_counter_bytes(void)
{
    return counted_bytes;
}

uint64_t bench_read_counter_calls(void)
{
    return counted_calls;
}

static unsigned long long system_clock_ticks(void)
{
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    return ((unsigned long long)now.dwHighDateTime << 32) | now.dwLowDateTime;
}

// Looks only at the first 4095 bytes of the output, keeping one byte for the terminator that
// strstr needs. The number is parsed from the first "clock " found.
static bool read_clock_line(const char *output_file, unsigned long long *reached)
{
    FILE *file = fopen(output_file, "rb");
    if (file == NULL)
        return false;
    char text[4096];
    size_t length = fread(text, 1, sizeof(text) - 1, file);
    fclose(file);
    text[length] = '\0';
    const char *at = strstr(text, "clock ");
    if (at == NULL)
        return false;
    *reached = strtoull(at + 6, NULL, 10);
    return true;
}

double bench_time_to_clock(const char *program, const char *command_line, const char *output_file)
{
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), NULL, TRUE};
    // CREATE_ALWAYS empties the file, so a clock line from an earlier run cannot be taken for this
    // one's. The handle is inheritable so that the child can write to it.
    HANDLE output = CreateFileA(output_file, GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, NULL);
    if (output == INVALID_HANDLE_VALUE)
        return -1;
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof(startup));
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process;
    memset(&process, 0, sizeof(process));
    size_t length = strlen(command_line);
    // CreateProcess takes a writable command line, so the const string is copied.
    char *command = (char *)malloc(length + 1);
    if (command == NULL) {
        CloseHandle(output);
        return -1;
    }
    memcpy(command, command_line, length + 1);
    unsigned long long start = system_clock_ticks();
    BOOL created = CreateProcessA(program, command, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process);
    free(command);
    // The child has its own inherited handle, so the parent's can go now, whether or not the
    // launch worked.
    CloseHandle(output);
    if (!created)
        return -1;
    WaitForSingleObject(process.hProcess, 600000);
    // A child still running after the ten-minute wait reports STILL_ACTIVE (259), which is nonzero
    // and so ends in -1 as well.
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (code != 0) {
        fprintf(stderr, "bench: %s ended with exit code 0x%08lX\n", program, (unsigned long)code);
        return -1;
    }
    unsigned long long reached = 0;
    if (!read_clock_line(output_file, &reached))
        return -1;
    // There are 10000 ticks of 100 ns in a millisecond, so a difference of 250000 gives 25.0.
    return (double)(long long)(reached - start) / 10000.0;
}

// Gives 1, 0 or -1 for qsort. Returning the difference as an int would turn 0.3 into 0 and call
// unequal values equal.
static int compare_doubles(const void *a, const void *b)
{
    double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

// Sorts in place and needs at least one value. An even count gives the upper of the two middle
// values: for 4 values, index 2.
double bench_median(double *values, int count)
{
    qsort(values, (size_t)count, sizeof(double), compare_doubles);
    return values[count / 2];
}

double bench_minimum(const double *values, int count)
{
    double minimum = values[0];
    for (int i = 1; i < count; i++)
        if (values[i] < minimum)
            minimum = values[i];
    return minimum;
}
