/*
 * Compiles a batch of .py files in a single interpreter run. Source i is compiled to i.code in a
 * temporary work directory, and the results are read back by the same index into the buffers the
 * sources point to.
 */
#include "pack_python.h"

#include <stdio.h>

#include <filesystem>

#include "pack_files.h"
#include "pack_platform.h"
#include "project.h"

namespace fs = std::filesystem;

bool pack_compile_sources(const PYTHON_EMBED &embed, const std::vector<PACK_SOURCE> &sources)
{
    // Without sources, neither a work directory nor an interpreter is needed.
    if (sources.empty())
        return true;
    std::string work;
    if (!pack_work_make(work))
        return false;

    std::vector<PYTHON_COMPILE_JOB> jobs;
    for (size_t i = 0; i < sources.size(); i++) {
        std::string target = work + "/" + std::to_string(i) + ".code";
        jobs.push_back({pack_python_path(sources[i].path), sources[i].name, pack_python_path(target)});
    }
    // The first code object is written first: without it the interpreter did not run.
    int status = project_python_run(embed, python_embed_compile_arguments(pack_python_path(pack_own_file("vdl_compile.py")), jobs),
                                    "compile the Python files", work + "/0.code");
    bool ok = status == 0;
    if (status > 0)
        fprintf(stderr, "vandrel-pack: compiling with %s/python.exe failed (status %d)\n", embed.dir.c_str(), status);
    // A failed run skips this loop and leaves the buffers alone; a missing file ends it, with
    // earlier buffers already filled.
    for (size_t i = 0; ok && i < sources.size(); i++) {
        ok = pack_read_file(work + "/" + std::to_string(i) + ".code", *sources[i].data);
        if (!ok)
            fprintf(stderr, "vandrel-pack: no code object for %s\n", sources[i].path.c_str());
    }
    // Removed on success and failure alike, hence after the last read.
    pack_work_remove(work);
    return ok;
}
