// One-file applications: how long the one-file parent takes to extract a
// realistic application (about 3,000 files, 150 MiB, two thirds of it
// compressed) beside a plain loop that inflates and writes the same entries in
// this process; the parent's peak working set; and the time from the parent's
// start to the child's first statement beside a one-directory start of the
// same application. Runs alternate between the two sides.
//   vdl_bench_onefile WORK_DIR LAUNCHER RUNTIME_DLL RUNS
//
// The parent's extraction pass is taken from the launch trace (VANDREL_TRACE):
// the time of its "members written" step, counted from the parent's creation,
// so it includes the parent's own start, opening the archive, creating the
// home and making the child (which the parent does before the pass), all
// small beside the pass.
#include <windows.h>
#include <psapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <zlib.h>

#include "archive/archive_internal.h"
#include "archive_builder.h"
#include "bench_support.h"
#include "test_files.h"

static const size_t FILE_COUNT = 3000;
static const uint64_t MIB = 1024 * 1024;

// Deterministic text of a small vocabulary: zlib shrinks it to about a third.
static BYTES text_like(size_t length, uint32_t seed)
{
    static const char *const words[] = {"import", "self", "return", "value", "def", "class", "None", "if",
                                        "else", "for", "in", "range", "data", "result", "module", "name",
                                        "path", "error", "True", "False", "lambda", "yield", "with", "as"};
    uint32_t x = seed * 2654435761u + 1;
    BYTES out;
    out.reserve(length + 16);
    while (out.size() < length) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const char *word = words[x % (sizeof(words) / sizeof(words[0]))];
        out.insert(out.end(), word, word + strlen(word));
        out.push_back((x >> 8) % 7 == 0 ? '\n' : ' ');
        if ((x >> 12) % 5 == 0)
            out.push_back((char)('0' + (x >> 16) % 10));
    }
    out.resize(length);
    return out;
}

// Sizes from 1 KiB to about 100 KiB, 150 MiB in all; every third file stored
// (poorly compressible bytes), the rest compressed text.
static PKG_SPEC realistic_application(uint64_t *total, uint64_t *compressed_total)
{
    PKG_SPEC spec;
    spec.python_version = 312;
    spec.python_library_name = "python312.dll";
    uint64_t target = 150 * MIB;
    uint32_t x = 12345;
    *total = *compressed_total = 0;
    for (size_t i = 0; i < FILE_COUNT; i++) {
        x = x * 1103515245u + 12345u;
        size_t remaining_files = FILE_COUNT - i;
        uint64_t average = (target - *total) / remaining_files;
        size_t size = (size_t)std::max<uint64_t>(1024, average / 2 + (x >> 8) % (average + 1));
        if (i == FILE_COUNT - 1)
            size = (size_t)std::max<uint64_t>(1024, target - *total);
        bool compress = i % 3 != 0;
        std::string name = "lib\\pkg" + std::to_string(i % 100) + "\\sub" + std::to_string(i % 7) + "\\mod" +
                           std::to_string(i) + (compress ? ".py" : ".pyd");
        BYTES data = compress ? text_like(size, (uint32_t)i) : bytes_pattern(size, (uint32_t)i);
        spec.entries.push_back(pkg_entry('b', name, data, compress));
        *total += size;
        if (compress)
            *compressed_total += size;
    }
    return spec;
}

static unsigned long long clock_ticks()
{
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    return ((unsigned long long)now.dwHighDateTime << 32) | now.dwLowDateTime;
}

struct ONEFILE_RUN {
    double pass_ms = -1;     // parent's CreateProcess -> child seen
    double to_child_ms = -1; // parent's CreateProcess -> child's first statement
    double peak_mib = -1;    // parent's peak working set after the pass
    DWORD exit_code = 0;
};

// The milliseconds of the first step of process `pid` in the trace file
// whose text begins with `step`, or 0.
static double trace_step_ms(const std::string &trace, DWORD pid, const char *step)
{
    BYTES text;
    if (!file_read_all(trace, text))
        return 0;
    std::string lines(text.begin(), text.end());
    std::string pid_text = "pid " + std::to_string((unsigned long)pid) + " ";
    for (size_t at = 0; at < lines.size();) {
        size_t end = lines.find('\n', at);
        std::string line = lines.substr(at, end == std::string::npos ? std::string::npos : end - at);
        size_t where = line.find(pid_text);
        if (where != std::string::npos && line.find(step, where) != std::string::npos)
            return strtod(line.c_str(), NULL);
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return 0;
}

// Starts `program` with its output in `output_file`. With `onefile`, reads
// its trace for the pass time and the parent's peak working set.
static ONEFILE_RUN run_application(const std::string &program, const std::string &output_file, bool onefile)
{
    ONEFILE_RUN run;
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), NULL, TRUE};
    HANDLE output = CreateFileA(output_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, NULL);
    if (output == INVALID_HANDLE_VALUE)
        return run;
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process = {};
    std::string command = "\"" + program + "\"";
    std::string trace = output_file + ".trace";
    DeleteFileA(trace.c_str());
    SetEnvironmentVariableA("VANDREL_TRACE", onefile ? trace.c_str() : NULL);
    unsigned long long start = clock_ticks();
    BOOL created = CreateProcessA(program.c_str(), &command[0], NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process);
    SetEnvironmentVariableA("VANDREL_TRACE", NULL);
    CloseHandle(output);
    if (!created)
        return run;
    if (onefile) {
        // The peak so far, looked at until the parent ends.
        do {
            PROCESS_MEMORY_COUNTERS memory = {};
            if (GetProcessMemoryInfo(process.hProcess, &memory, sizeof(memory)) &&
                bench_mib(memory.PeakWorkingSetSize) > run.peak_mib)
                run.peak_mib = bench_mib(memory.PeakWorkingSetSize);
        } while (WaitForSingleObject(process.hProcess, 50) == WAIT_TIMEOUT);
    }
    WaitForSingleObject(process.hProcess, 600000);
    if (onefile)
        run.pass_ms = trace_step_ms(trace, process.dwProcessId, "members written");
    GetExitCodeProcess(process.hProcess, &run.exit_code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    BYTES text;
    if (file_read_all(output_file, text)) {
        std::string printed(text.begin(), text.end());
        size_t at = printed.find("clock ");
        if (at != std::string::npos)
            run.to_child_ms = (double)(strtoull(printed.c_str() + at + 6, NULL, 10) - start) / 10000.0;
    }
    return run;
}

// Creates the directories that `path` below `base` needs.
static bool create_parents(const std::string &base, const char *relative)
{
    for (const char *separator = strchr(relative, '\\'); separator != NULL; separator = strchr(separator + 1, '\\')) {
        std::string directory = base + "\\" + std::string(relative, (size_t)(separator - relative));
        if (!CreateDirectoryA(directory.c_str(), NULL) && GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
    }
    return true;
}

// The plain loop: one open archive stream, every entry read, inflated when
// compressed, written to its file.
static double plain_extraction_ms(const ARCHIVE *archive, const std::string &target)
{
    double start = bench_seconds();
    if (!CreateDirectoryA(target.c_str(), NULL))
        return -1;
    FILE *in = fopen(archive->path, "rb");
    if (in == NULL)
        return -1;
    std::vector<unsigned char> stored, data;
    bool ok = true;
    for (TOC_ENTRY *entry = archive->toc; ok && entry < archive->toc_end; entry = archive_next_entry(archive, entry)) {
        if (entry->type_code != 'b')
            continue;
        ok = create_parents(target, entry->name) && file_seek64(in, archive->start_offset + entry->data_offset) == 0;
        stored.resize(entry->stored_length);
        ok = ok && (entry->stored_length == 0 || fread(stored.data(), entry->stored_length, 1, in) == 1);
        const unsigned char *bytes = stored.data();
        if (ok && entry->compressed == 1) {
            data.resize(entry->data_length);
            uLongf length = entry->data_length;
            ok = uncompress(data.data(), &length, stored.data(), entry->stored_length) == Z_OK;
            bytes = data.data();
        }
        FILE *out = ok ? fopen((target + "\\" + entry->name).c_str(), "wb") : NULL;
        ok = out != NULL && (entry->data_length == 0 || fwrite(bytes, entry->data_length, 1, out) == 1);
        if (out != NULL)
            ok = fclose(out) == 0 && ok;
    }
    fclose(in);
    return ok ? (bench_seconds() - start) * 1000.0 : -1;
}

int main(int argc, char **argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: vdl_bench_onefile WORK_DIR LAUNCHER RUNTIME_DLL RUNS\n");
        return 2;
    }
    std::string work = argv[1];
    std::string onefile_app = work + "\\onefile-app.exe";
    std::string onedir = work + "\\onedir";
    std::string onedir_app = onedir + "\\onedir-app.exe";
    int runs = std::max(1, atoi(argv[4]));

    BYTES runtime;
    if (!file_read_all(argv[3], runtime)) {
        fprintf(stderr, "vdl_bench_onefile: cannot read %s\n", argv[3]);
        return 1;
    }
    uint64_t total = 0, compressed_total = 0;
    PKG_SPEC spec = realistic_application(&total, &compressed_total);
    PKG_ENTRY_SPEC pyz = pkg_entry('z', "modules.pyz", bytes_pattern(1 << 20, 1));
    // The child says when it starts and then stays a moment, so that the
    // parent's figures can be read while it waits.
    PKG_ENTRY_SPEC main_script = pkg_entry('s', "main", bytes_of("#standin-code\nprint_clock\nsleep 300\n"), true);
    spec.entries.push_back(pkg_entry('b', "python312.dll", runtime, true));
    spec.entries.push_back(pyz);
    spec.entries.push_back(main_script);
    PKG_SPEC onedir_spec;
    onedir_spec.entries = {pyz, main_script};
    CreateDirectoryA(onedir.c_str(), NULL);
    if (!pkg_write_executable(argv[2], onefile_app, pkg_build(spec)) ||
        !pkg_write_executable(argv[2], onedir_app, pkg_build(onedir_spec)) ||
        !CopyFileA(argv[3], (onedir + "\\python312.dll").c_str(), FALSE)) {
        fprintf(stderr, "vdl_bench_onefile: cannot write the applications in %s\n", work.c_str());
        return 1;
    }
    spec.entries.clear();
    ARCHIVE *archive = archive_open(onefile_app.c_str());
    if (archive == NULL) {
        fprintf(stderr, "vdl_bench_onefile: cannot open %s\n", onefile_app.c_str());
        return 1;
    }
    printf("application: %zu files, %.1f MiB, %.0f %% of it compressed; archive %.1f MiB\n", FILE_COUNT + 1,
           bench_mib(total + runtime.size()), 100.0 * (double)compressed_total / (double)total,
           bench_mib((uint64_t)bench_file_size(onefile_app.c_str())));

    // The parent's homes go below TMP; the plain loop writes beside them.
    std::string tmp = work + "\\tmp";
    CreateDirectoryA(tmp.c_str(), NULL);
    SetEnvironmentVariableA("TMP", tmp.c_str());
    std::string output = work + "\\onefile-out.txt";
    std::vector<double> plain, pass, peak, to_child, onedir_start, pass_one_thread;
    for (int i = 0; i < runs; i++) {
        std::string target = work + "\\plain";
        test_remove_tree(target);
        double plain_ms = plain_extraction_ms(archive, target);
        test_remove_tree(target);
        ONEFILE_RUN onefile = run_application(onefile_app, output, true);
        ONEFILE_RUN directory = run_application(onedir_app, output, false);
        // The same pass with one worker thread (a switch the parent reads).
        SetEnvironmentVariableA("VDL_EXTRACT_THREADS", "1");
        ONEFILE_RUN one_thread = run_application(onefile_app, output, true);
        SetEnvironmentVariableA("VDL_EXTRACT_THREADS", NULL);
        if (plain_ms < 0 || onefile.pass_ms < 0 || onefile.to_child_ms < 0 || directory.to_child_ms < 0 ||
            onefile.exit_code != 0 || one_thread.pass_ms < 0 || one_thread.exit_code != 0) {
            fprintf(stderr, "vdl_bench_onefile: run %d failed (plain %.1f, pass %.1f, child %.1f, one-dir %.1f, "
                            "exit %lu)\n",
                    i, plain_ms, onefile.pass_ms, onefile.to_child_ms, directory.to_child_ms,
                    (unsigned long)onefile.exit_code);
            archive_close(&archive);
            return 1;
        }
        plain.push_back(plain_ms);
        pass.push_back(onefile.pass_ms);
        pass_one_thread.push_back(one_thread.pass_ms);
        peak.push_back(one_thread.peak_mib);
        peak.push_back(onefile.peak_mib);
        to_child.push_back(onefile.to_child_ms);
        onedir_start.push_back(directory.to_child_ms);
    }
    archive_close(&archive);
    double pass_ms = bench_median(pass.data(), runs), plain_ms = bench_median(plain.data(), runs);
    double ratio = pass_ms / plain_ms;
    printf("extraction, medians of %d runs: one-file parent %.0f ms, plain inflate-and-write loop %.0f ms, "
           "ratio %.2f (at most 0.90, aim 0.60) %s\n",
           runs, pass_ms, plain_ms, ratio, ratio <= 0.60 ? "ok" : ratio <= 0.90 ? "within bound, above aim" : "ABOVE BOUND");
    double one_thread_ms = bench_median(pass_one_thread.data(), runs);
    printf("extraction with one worker thread (VDL_EXTRACT_THREADS=1): %.0f ms, ratio to the plain loop %.2f\n",
           one_thread_ms, one_thread_ms / plain_ms);
    double peak_mib = *std::max_element(peak.begin(), peak.end());
    printf("parent's peak working set: %.1f MiB (aim: under 32 MiB) %s\n", peak_mib,
           peak_mib < 32.0 ? "ok" : "ABOVE AIM");
    printf("start to the child's first statement: one-file %.0f ms, one-directory start of the same application "
           "%.1f ms\n",
           bench_median(to_child.data(), runs), bench_median(onedir_start.data(), runs));
    int left = 0;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((tmp + "\\_JOV*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do
            left++;
        while (FindNextFileA(search, &found));
        FindClose(search);
    }
    if (left > 0) {
        fprintf(stderr, "vdl_bench_onefile: %d temporary homes were left behind\n", left);
        return 1;
    }
    return 0;
}
