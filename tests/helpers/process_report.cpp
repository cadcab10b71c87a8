// Thread report of another process: each thread is suspended just long
// enough to read its registers and the top of its stack.
#include "process_report.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <stdint.h>
#include <stdio.h>

#include <vector>

#include "test_files.h"

namespace {

// Describes the threads of another process as text. process_thread_report runs build_report on a
// worker thread with a time limit; build_report lists the modules once, then calls thread_line for
// each thread of that process. The module ranges serve twice: they turn addresses into module and
// offset, and they pick out of the raw stack words those that may be return addresses. The
// registers read here are the x64 ones.
struct MODULE_RANGE {
    uintptr_t base;
    uintptr_t end;
    std::string name;
};

// With 8-byte words this scans at most 8192 stack words, of which no more than STACK_ADDRESSES are
// printed.
const size_t STACK_BYTES = 64 * 1024;
const size_t STACK_ADDRESSES = 48;

std::vector<MODULE_RANGE> process_modules(HANDLE process)
{
    std::vector<MODULE_RANGE> modules;
    HMODULE handles[512];
    DWORD needed = 0;
    // An empty list does not stop the report: the instruction pointer is then printed as a bare
    // address and no stack word passes the module filter.
    if (!EnumProcessModules(process, handles, sizeof(handles), &needed))
        return modules;
    size_t count = needed / sizeof(HMODULE);
    // The call reports the size needed for all modules, even beyond the 512 that fit, so the count
    // is cut to the entries really filled in.
    if (count > sizeof(handles) / sizeof(handles[0]))
        count = sizeof(handles) / sizeof(handles[0]);
    for (size_t i = 0; i < count; i++) {
        MODULEINFO info;
        wchar_t name[MAX_PATH];
        if (!GetModuleInformation(process, handles[i], &info, sizeof(info)) ||
            GetModuleBaseNameW(process, handles[i], name, MAX_PATH) == 0)
            continue;
        uintptr_t base = (uintptr_t)info.lpBaseOfDll;
        // The end is exclusive: the first byte after the image belongs to no module or to the next
        // one.
        modules.push_back({base, base + info.SizeOfImage, test_utf8(name)});
    }
    return modules;
}

std::string describe_address(const std::vector<MODULE_RANGE> &modules, uintptr_t address)
{
    char text[64];
    for (const MODULE_RANGE &module : modules) {
        if (address >= module.base && address < module.end) {
            // With a base of 0x10000000, address 0x10001234 becomes the module name followed by
            // +0x1234.
            snprintf(text, sizeof(text), "+0x%llx", (unsigned long long)(address - module.base));
            return module.name + text;
        }
    }
    snprintf(text, sizeof(text), "0x%llx", (unsigned long long)address);
    return text;
}

bool inside_module(const std::vector<MODULE_RANGE> &modules, uintptr_t address)
{
    for (const MODULE_RANGE &module : modules)
        if (address >= module.base && address < module.end)
            return true;
    return false;
}

// The stack from `sp` up to the end of its committed region, at most STACK_BYTES.
std::vector<uintptr_t> read_stack(HANDLE process, uintptr_t sp)
{
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQueryEx(process, (const void *)sp, &region, sizeof(region)) == 0)
        return {};
    // The region starts at the page that holds sp, so the distance is taken from sp itself. For sp
    // 0x1ff00 in a region from 0x1f000 of 0x1000 bytes, the end is 0x20000 and 0x100 bytes, or 32
    // words, are read. Going past the end could make the whole read fail.
    uintptr_t end = (uintptr_t)region.BaseAddress + region.RegionSize;
    size_t bytes = end - sp < STACK_BYTES ? end - sp : STACK_BYTES;
    std::vector<uintptr_t> words(bytes / sizeof(uintptr_t));
    SIZE_T read = 0;
    if (words.empty() || !ReadProcessMemory(process, (const void *)sp, words.data(), words.size() * sizeof(uintptr_t), &read))
        return {};
    words.resize(read / sizeof(uintptr_t));
    return words;
}

std::string thread_line(HANDLE process, DWORD thread_id, const std::vector<MODULE_RANGE> &modules)
{
    std::string line = "thread " + std::to_string(thread_id) + ": ";
    HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE, thread_id);
    if (thread == NULL)
        return line + "cannot be opened\n";
    CONTEXT context = {};
    context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
    // Remembered so that only a suspension made here is undone; an extra resume could wake a
    // thread that something else had suspended.
    bool suspended = SuspendThread(thread) != (DWORD)-1;
    bool have_context = GetThreadContext(thread, &context) != 0;
    std::vector<uintptr_t> stack;
    // The stack is copied before the thread resumes, otherwise it would no longer match the stack
    // pointer just read. Formatting waits until afterwards to keep the pause short.
    if (have_context)
        stack = read_stack(process, (uintptr_t)context.Rsp);
    if (suspended)
        ResumeThread(thread);
    CloseHandle(thread);
    if (!have_context)
        return line + "no context\n";
    line += "at " + describe_address(modules, (uintptr_t)context.Rip) + "; stack:";
    size_t shown = 0;
    for (uintptr_t word : stack) {
        // This is a filter, not an unwinding: stale return addresses and pointers to module data
        // pass it too.
        if (!inside_module(modules, word))
            continue;
        line += " " + describe_address(modules, word);
        if (++shown == STACK_ADDRESSES)
            break;
    }
    return line + "\n";
}

} // namespace

static std::string build_report(DWORD pid)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (process == NULL)
        return "";
    std::vector<MODULE_RANGE> modules = process_modules(process);
    std::string report;
    // A thread snapshot covers the whole system whatever process id is given, hence the owner
    // check in the loop.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        THREADENTRY32 entry = {};
        // Thread32First fails unless the size is set beforehand.
        entry.dwSize = sizeof(entry);
        for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
            if (entry.th32OwnerProcessID == pid)
                report += thread_line(process, entry.th32ThreadID, modules);
        CloseHandle(snapshot);
    }
    report += "modules:";
    for (const MODULE_RANGE &module : modules) {
        char base[32];
        snprintf(base, sizeof(base), "@0x%llx", (unsigned long long)module.base);
        report += " " + module.name + base;
    }
    CloseHandle(process);
    return report + "\n";
}

namespace {

// A report in the making. The caller frees it once the worker has finished;
// an abandoned one stays allocated, since a stuck worker may still write to it.
struct REPORT_JOB {
    DWORD pid;
    std::string text;
};

DWORD WINAPI report_worker(LPVOID parameter)
{
    REPORT_JOB *job = (REPORT_JOB *)parameter;
    job->text = build_report(job->pid);
    return 0;
}

const DWORD REPORT_TIMEOUT_MS = 15000;

} // namespace

// Reading a thread's context waits until the thread has stopped; a thread
// that cannot stop must not hang the test, so the report is made on a worker
// thread and given up after a while.
std::string process_thread_report(DWORD pid)
{
    REPORT_JOB *job = new REPORT_JOB{pid, std::string()};
    HANDLE worker = CreateThread(NULL, 0, report_worker, job, 0, NULL);
    if (worker == NULL) {
        delete job;
        return "";
    }
    // Closing the handle does not end the worker, which runs on and keeps using the job.
    if (WaitForSingleObject(worker, REPORT_TIMEOUT_MS) != WAIT_OBJECT_0) {
        CloseHandle(worker);
        return "(the thread report did not complete in time)\n";
    }
    CloseHandle(worker);
    // The worker has ended by now, so the text can be read without a lock; it is copied out before
    // the job goes.
    std::string text = job->text;
    delete job;
    return text;
}
