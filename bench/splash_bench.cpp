// The splash screen in a one-file start: the time it adds (the same archive
// started with and without it, runs alternating), and the status updates per
// second its thread absorbs while the parent extracts many small files.
//   vdl_bench_splash WORK_DIR LAUNCHER RUNTIME_DLL TCLTK_DIR RUNS [BASELINE_LAUNCHER]
//
// With BASELINE_LAUNCHER, the same application is also built on that
// launcher, and the first visible window of both is measured in turns, run
// by run, so that a busy machine weighs on both alike: the way to compare a
// change with the launcher before it.
//
// The archive carries real Tcl/Tk (from scripts/tcltk-build) as the splash
// screen's requirements and 3,000 small data files. "Without" is the same
// executable with VANDREL_SUPPRESS_SPLASH_SCREEN=1: the same files are
// extracted, only the splash screen is left out. The splash script counts
// every status text it is sent and writes the count with its clock every 250
// updates into status.txt beside the executable.
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive_builder.h"
#include "bench_support.h"
#include "splash_builder.h"

static const int DATA_FILES = 3000;

static const char SCRIPT[] = R"TCL(
set ::count 0
set ::out [open [file join [file dirname [info nameofexecutable]] status.txt] w]
label .status -textvariable status_text -width 40
pack .status
proc counted {args} {
    incr ::count
    if {$::count % 250 == 0} { puts $::out "$::count [clock microseconds]"; flush $::out }
}
trace add variable status_text write counted
)TCL";

// Double-byte encodings, which vandrel-pack leaves out.
static const char *const LARGE_ENCODINGS[] = {
    "big5", "cns11643", "cp932", "cp936", "cp949", "cp950", "euc-cn", "euc-jp", "euc-kr", "gb12345", "gb2312", "gb2312-raw",
    "jis0208", "jis0212", "ksc5601", "macJapan", "shiftjis"};

// Whether vandrel-pack packs the Tcl/Tk file or directory `name` (relative to
// lib\): not the demos, images, time zones, message catalogues nor the
// double-byte encodings, so that the requirements extracted before the splash
// screen are those of a packed application.
static bool tcltk_packed(const std::string &name)
{
    for (const char *skipped : {"demos", "images", "tzdata", "msgs"}) {
        size_t length = strlen(skipped);
        if (name.size() >= length && name.compare(name.size() - length, std::string::npos, skipped) == 0)
            return false;
    }
    for (const char *encoding : LARGE_ENCODINGS)
        if (name == std::string("tcl8.6\\encoding\\") + encoding + ".enc")
            return false;
    return true;
}

// Tcl/Tk files below `from` as entries named from `relative`.
static void collect(const std::string &from, const std::string &relative, PKG_SPEC *spec, SPLASH_SPEC *splash)
{
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((from + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        std::string name = found.cFileName;
        if (name == "." || name == ".." || !tcltk_packed(relative + name))
            continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            collect(from + "\\" + name, relative + name + "\\", spec, splash);
            continue;
        }
        BYTES data;
        file_read_all(from + "\\" + name, data);
        spec->entries.push_back(pkg_entry('b', relative + name, data, true));
        splash->requirements.push_back(relative + name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

// Runs the application; milliseconds from creation to the child's first
// statement, or -1.
static double start_to_child_ms(const std::string &program, const std::string &output_file, bool splash)
{
    SetEnvironmentVariableA("VANDREL_SUPPRESS_SPLASH_SCREEN", splash ? NULL : "1");
    return bench_time_to_clock(program.c_str(), ("\"" + program + "\"").c_str(), output_file.c_str());
}

struct VISIBLE_SEARCH {
    DWORD pid;
    bool found;
};

static BOOL CALLBACK find_visible_window(HWND window, LPARAM param)
{
    VISIBLE_SEARCH *search = (VISIBLE_SEARCH *)param;
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->pid && IsWindowVisible(window)) {
        search->found = true;
        return FALSE;
    }
    return TRUE;
}

// Runs the application with its splash screen; milliseconds from creation to
// the first visible window of the one-file parent (the splash screen), or -1.
static double start_to_window_ms(const std::string &program)
{
    SetEnvironmentVariableA("VANDREL_SUPPRESS_SPLASH_SCREEN", NULL);
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    std::string command = "\"" + program + "\"";
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    if (!CreateProcessA(program.c_str(), &command[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process))
        return -1;
    double ms = -1;
    VISIBLE_SEARCH search = {process.dwProcessId, false};
    while (WaitForSingleObject(process.hProcess, 2) == WAIT_TIMEOUT) {
        EnumWindows(find_visible_window, (LPARAM)&search);
        if (search.found) {
            QueryPerformanceCounter(&now);
            ms = (double)(now.QuadPart - start.QuadPart) * 1000.0 / (double)frequency.QuadPart;
            break;
        }
    }
    WaitForSingleObject(process.hProcess, 600000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return ms;
}

// Updates per second between the first and the last count in status.txt;
// `received` gets the last count.
static double status_rate(const std::string &path, long *received)
{
    BYTES text;
    *received = 0;
    if (!file_read_all(path, text))
        return -1;
    std::string all(text.begin(), text.end());
    long first_count = -1, last_count = -1;
    double first_us = 0, last_us = 0;
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find('\n', at);
        std::string line = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
        long count = 0;
        double us = 0;
        if (sscanf(line.c_str(), "%ld %lf", &count, &us) == 2) {
            if (first_count < 0) {
                first_count = count;
                first_us = us;
            }
            last_count = count;
            last_us = us;
        }
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    *received = last_count;
    if (last_count <= first_count || last_us <= first_us)
        return -1;
    return (double)(last_count - first_count) / ((last_us - first_us) / 1e6);
}

// Medians of the first visible window of `app` and of the same archive on
// `baseline_launcher`, measured in turns (which goes first alternates).
static int compare_launchers(const std::string &app, const std::string &baseline, const char *baseline_launcher,
                             const BYTES &archive, int runs)
{
    if (!pkg_write_executable(baseline_launcher, baseline, archive)) {
        fprintf(stderr, "vdl_bench_splash: cannot write %s\n", baseline.c_str());
        return 1;
    }
    std::string tmp = app.substr(0, app.find_last_of('\\')) + "\\tmp";
    CreateDirectoryA(tmp.c_str(), NULL);
    SetEnvironmentVariableA("TMP", tmp.c_str());
    std::string output = app.substr(0, app.find_last_of('\\')) + "\\splash-out.txt";
    std::vector<double> window[2], child[2]; // [0] this launcher, [1] the baseline
    for (int i = 0; i < runs; i++) {
        for (int turn = 0; turn < 2; turn++) {
            int which = (turn + i) % 2;
            double ms = start_to_window_ms(which ? baseline : app);
            if (ms >= 0)
                window[which].push_back(ms);
            ms = start_to_child_ms(which ? baseline : app, output, true);
            if (ms >= 0)
                child[which].push_back(ms);
        }
    }
    for (int which = 0; which < 2; which++)
        if (window[which].empty() || child[which].empty()) {
            printf("%s: the splash screen's window or the child's first statement not seen\n",
                   which ? "baseline" : "this launcher");
            return 1;
        }
    printf("medians of %d runs in turns, baseline launcher / this launcher:\n", runs);
    printf("  start to the splash screen's first visible window: %.0f ms / %.0f ms\n",
           bench_median(window[1].data(), (int)window[1].size()), bench_median(window[0].data(), (int)window[0].size()));
    printf("  start to the child's first statement (the extraction done): %.0f ms / %.0f ms\n",
           bench_median(child[1].data(), (int)child[1].size()), bench_median(child[0].data(), (int)child[0].size()));
    return 0;
}

int main(int argc, char **argv)
{
    if (argc != 6 && argc != 7) {
        fprintf(stderr, "usage: vdl_bench_splash WORK_DIR LAUNCHER RUNTIME_DLL TCLTK_DIR RUNS [BASELINE_LAUNCHER]\n");
        return 2;
    }
    std::string work = argv[1], tcltk = argv[4];
    int runs = std::max(1, atoi(argv[5]));
    BYTES runtime;
    if (!file_read_all(argv[3], runtime) || GetFileAttributesA((tcltk + "\\bin\\tcl86.dll").c_str()) ==
                                                 INVALID_FILE_ATTRIBUTES) {
        fprintf(stderr, "vdl_bench_splash: cannot read %s or Tcl/Tk in %s\n", argv[3], tcltk.c_str());
        return 1;
    }
    PKG_SPEC spec;
    SPLASH_SPEC splash;
    splash.script = SCRIPT;
    spec.entries.push_back(pkg_entry('b', "python312.dll", runtime, true));
    spec.entries.push_back(pkg_entry('z', "modules.pyz", bytes_pattern(1 << 16, 1)));
    for (const char *file : {"tcl86.dll", "tk86.dll", "zlib1.dll"}) {
        BYTES data;
        file_read_all(tcltk + "\\bin\\" + file, data);
        spec.entries.push_back(pkg_entry('b', file, data, true));
        splash.requirements.push_back(file);
    }
    collect(tcltk + "\\lib\\tcl8.6", "tcl8.6\\", &spec, &splash);
    collect(tcltk + "\\lib\\tk8.6", "tk8.6\\", &spec, &splash);
    size_t requirement_count = splash.requirements.size();
    for (int i = 0; i < DATA_FILES; i++)
        spec.entries.push_back(pkg_entry('b', "data\\d" + std::to_string(i % 30) + "\\file" + std::to_string(i) + ".txt",
                                         bytes_pattern(200, (uint32_t)i), false));
    spec.entries.push_back(pkg_entry('l', "splash", splash_resources_build(splash), true));
    spec.entries.push_back(pkg_entry('s', "main", bytes_of("#standin-code\nprint_clock\n"), true));
    std::string app = work + "\\splash-app.exe";
    if (!pkg_write_executable(argv[2], app, pkg_build(spec))) {
        fprintf(stderr, "vdl_bench_splash: cannot write %s\n", app.c_str());
        return 1;
    }
    if (argc == 7)
        return compare_launchers(app, work + "\\splash-baseline.exe", argv[6], pkg_build(spec), runs);
    size_t extracted = spec.entries.size() - 3; // all but the PYZ, splash and script entries
    printf("application: %zu files extracted (%zu of them Tcl/Tk, the splash screen's requirements)\n", extracted,
           requirement_count);
    std::string tmp = work + "\\tmp";
    CreateDirectoryA(tmp.c_str(), NULL);
    SetEnvironmentVariableA("TMP", tmp.c_str());
    std::string output = work + "\\splash-out.txt";
    std::vector<double> with, without, rates, to_window;
    long received = 0;
    for (int i = 0; i < runs; i++) {
        double off = start_to_child_ms(app, output, false);
        DeleteFileA((work + "\\status.txt").c_str());
        double on = start_to_child_ms(app, output, true);
        long count = 0;
        double rate = status_rate(work + "\\status.txt", &count);
        if (off < 0 || on < 0) {
            fprintf(stderr, "vdl_bench_splash: run %d failed (without %.1f ms, with %.1f ms)\n", i, off, on);
            return 1;
        }
        without.push_back(off);
        with.push_back(on);
        if (rate > 0)
            rates.push_back(rate);
        double window = start_to_window_ms(app);
        if (window >= 0)
            to_window.push_back(window);
        received = std::max(received, count);
    }
    printf("start to the child's first statement, medians of %d runs: with the splash screen %.0f ms, without "
           "%.0f ms: the splash screen adds %.0f ms\n",
           runs, bench_median(with.data(), runs), bench_median(without.data(), runs),
           bench_median(with.data(), runs) - bench_median(without.data(), runs));
    if (to_window.empty())
        printf("start to the splash screen's first visible window: not seen\n");
    else
        printf("start to the splash screen's first visible window, median of %zu runs: %.0f ms (aim: under 500 ms) %s\n",
               to_window.size(), bench_median(to_window.data(), (int)to_window.size()),
               bench_median(to_window.data(), (int)to_window.size()) < 500 ? "ok" : "ABOVE AIM");
    printf("status updates absorbed by the splash thread during the pass: %.0f per second (median); at least %ld "
           "of %zu names received\n",
           rates.empty() ? 0.0 : bench_median(rates.data(), (int)rates.size()), received, extracted);
    return 0;
}
