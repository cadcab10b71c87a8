// Start-up time: from creating the process to the first statement of the entry
// script of a one-directory application (the stand-in runtime's "print_clock"),
// beside the time a trivial windowed program (user32 loaded, message queue
// made) takes to get control. Both are measured in the same run, alternately;
// the launcher's share is the difference.
//   vdl_bench_startup WORK_DIR LAUNCHER RUNTIME_DLL TRIVIAL_EXE RUNS
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "archive_builder.h"
#include "bench_support.h"

int main(int argc, char **argv)
{
    if (argc != 6) {
        fprintf(stderr, "usage: vdl_bench_startup WORK_DIR LAUNCHER RUNTIME_DLL TRIVIAL_EXE RUNS\n");
        return 2;
    }
    std::string work = argv[1];
    std::string app = work + "\\startup-app.exe";
    PKG_SPEC spec;
    spec.python_version = 312;
    spec.python_library_name = "python312.dll";
    spec.entries.push_back(pkg_entry('z', "modules.pyz", bytes_pattern(1 << 20, 1)));
    spec.entries.push_back(pkg_entry('s', "main", bytes_of("#standin-code\nprint_clock\n"), true));
    if (!pkg_write_executable(argv[2], app, pkg_build(spec)) ||
        !CopyFileA(argv[3], (work + "\\python312.dll").c_str(), FALSE)) {
        fprintf(stderr, "vdl_bench_startup: cannot write the application in %s\n", work.c_str());
        return 1;
    }
    int runs = atoi(argv[5]);
    std::string output = work + "\\startup-out.txt";
    std::vector<double> launcher, trivial;
    for (int i = 0; i < runs; i++) {
        double a = bench_time_to_clock(app.c_str(), ("\"" + app + "\"").c_str(), output.c_str());
        double b = bench_time_to_clock(argv[4], (std::string("\"") + argv[4] + "\"").c_str(), output.c_str());
        if (a < 0 || b < 0) {
            fprintf(stderr, "vdl_bench_startup: run %d did not report its clock\n", i);
            return 1;
        }
        launcher.push_back(a);
        trivial.push_back(b);
    }
    printf("start-up to the first script statement, medians of %d runs (best): launcher %.1f ms (%.1f), "
           "trivial windowed program %.1f ms (%.1f)\n",
           runs, bench_median(launcher.data(), runs), bench_minimum(launcher.data(), runs),
           bench_median(trivial.data(), runs), bench_minimum(trivial.data(), runs));
    double share = bench_median(launcher.data(), runs) - bench_median(trivial.data(), runs);
    printf("launcher's own share: %.1f ms (aim: under 20 ms; the stand-in runtime's start included) %s\n", share,
           share < 20.0 ? "ok" : "ABOVE AIM");
    return 0;
}
