// Compiling the project's modules, its entry scripts and the bootstrap
// modules with the distribution's interpreter, in one run of python.exe.

#include "pack_bootstrap.h"
#include "pack_files.h"
#include "pack_platform.h"
#include "project.h"

struct COMPILE_JOB {
    std::string path;       // the .py file on the build host
    std::string name;       // the file name its code object carries
    BYTES *code;            // receives the marshalled code object
    BYTES *source;          // when set, receives the file's bytes
    const BYTES *text;      // when set, compiled instead of the file's bytes
    bool optional;          // a failure leaves `code` empty instead of stopping the pack
};

// The bundle that the compile driver reads: one line per job (name, label,
// length) and the sources back to back.
static bool compile_bundle_write(const std::string &work, const std::vector<COMPILE_JOB> &jobs)
{
    std::string lines;
    BYTES sources;
    for (const COMPILE_JOB &job : jobs) {
        BYTES text;
        if (job.text != nullptr)
            text = *job.text;
        else if (!pack_read_file(job.path, text))
            return pack_error("%s: cannot read the file", job.path);
        if (job.source != nullptr)
            *job.source = text;
        if ((job.name + job.path).find_first_of("\t\n") != std::string::npos)
            return pack_error("%s: a tab or line break in the path is not supported", job.path);
        lines += job.name + "\t" + job.path + "\t" + std::to_string(text.size()) + (job.optional ? "\toptional" : "") +
                 "\n";
        sources.insert(sources.end(), text.begin(), text.end());
    }
    return (pack_write_file(work + "/jobs.txt", BYTES(lines.begin(), lines.end())) && pack_write_file(work + "/sources.bin", sources)) ||
           pack_error("%s: cannot write the compile bundle", work);
}

// The code objects that the driver wrote, each after its big-endian length.
static bool compile_bundle_read(const std::string &work, const std::vector<COMPILE_JOB> &jobs)
{
    BYTES codes;
    if (!pack_read_file(work + "/codes.bin", codes))
        return pack_error("%s: no code objects came back", work + "/codes.bin");
    size_t position = 0;
    for (const COMPILE_JOB &job : jobs) {
        if (codes.size() - position < 4)
            return pack_error("%s: no code object came back for it", job.path);
        const uint8_t *p = codes.data() + position;
        size_t length = (size_t)p[0] << 24 | (size_t)p[1] << 16 | (size_t)p[2] << 8 | p[3];
        position += 4;
        if (length == 0xFFFFFFFFu && job.optional) {
            job.code->clear();
            continue;
        }
        if (codes.size() - position < length)
            return pack_error("%s: no code object came back for it", job.path);
        job.code->assign(codes.begin() + (long)position, codes.begin() + (long)(position + length));
        position += length;
    }
    return true;
}

// Compiles every job in one run of python.exe under Wine, with a fixed hash
// seed: set constants are marshalled in hash order.
static bool compile_jobs(const PYTHON_EMBED &embed, const std::vector<COMPILE_JOB> &jobs, bool progress)
{
    std::string work;
    if (!pack_work_make(work))
        return false;
    bool ok = compile_bundle_write(work, jobs);
    if (ok) {
        std::vector<std::string> arguments = {pack_python_path(pack_own_file("vdl_compile.py"))};
        if (progress)
            arguments.push_back("--progress");
        for (const char *argument : {"--bundle", "/jobs.txt", "/sources.bin", "/codes.bin"})
            arguments.push_back(argument[0] == '/' ? pack_python_path(work + argument) : argument);
        int status = project_python_run(embed, arguments, "compile the Python files", work + "/codes.bin");
        ok = status == 0;
        if (status > 0)
            pack_error("%s", "stopped: the Python files above do not compile; nothing written");
    }
    ok = ok && compile_bundle_read(work, jobs);
    pack_work_remove(work);
    return ok;
}

// A library's module that does not compile for this Python stays out of the
// PYZ and goes along as a file, as it lies in the library: importing it then
// fails as it would under python.exe.
static void drop_uncompiled(PROJECT &project)
{
    size_t kept = 0;
    for (size_t i = 0; i < project.module_sources.size(); i++) {
        if (project.modules[i].code.empty()) {
            const PACK_FILE &file = project.module_sources[i];
            bool listed = false;
            for (const PACK_FILE &data : project.data)
                listed = listed || data.name == file.name;
            if (!listed)
                project.data.push_back(file);
            continue;
        }
        project.modules[kept] = project.modules[i];
        project.module_sources[kept] = project.module_sources[i];
        project.module_origins[kept] = project.module_origins[i];
        kept++;
    }
    project.modules.erase(project.modules.begin() + (long)kept, project.modules.begin() + (long)project.module_sources.size());
    project.module_sources.resize(kept);
    project.module_origins.resize(kept);
}

// Compiles modules, entry scripts and the two bootstrap modules (the PYZ
// importer, then the one that settles the application's surroundings); the
// modules' and scripts' sources are kept unless left out.
// The bytes that the analysis' request read, when it read the file.
static const BYTES *text_of(const PROJECT &project, const std::string &path)
{
    auto found = project.texts.find(path);
    return found == project.texts.end() ? nullptr : &found->second;
}

bool project_compile(const PROJECT_OPTIONS &options, const PYTHON_EMBED &embed, PROJECT &project,
                            PROJECT_CODE &code)
{
    std::string importer = pack_own_file("vdl_pyz_importer.py"), bootstrap = pack_own_file("vdl_bootstrap.py");
    BYTES bootstrap_module;
    if (text_of(project, bootstrap) != nullptr)
        bootstrap_module = *text_of(project, bootstrap);
    else if (!pack_read_file(bootstrap, bootstrap_module))
        return pack_error("%s: cannot read the file", bootstrap);
    std::vector<std::string> script_names;
    for (const PACK_FILE &script : project.scripts)
        script_names.push_back(script.name);
    BYTES bootstrap_source = pack_bootstrap_source(bootstrap_module, options.windowed_output, script_names,
                                                   options.sources);

    std::vector<COMPILE_JOB> jobs;
    for (size_t i = 0; i < project.module_sources.size(); i++)
        jobs.push_back({project.module_sources[i].path, project.module_sources[i].name, &project.modules[i].code,
                        options.sources ? &project.modules[i].source : nullptr,
                        text_of(project, project.module_sources[i].path), project.module_origins[i] != ORIGIN_PROJECT});
    code.scripts.resize(project.scripts.size());
    code.script_sources.resize(project.scripts.size());
    for (size_t i = 0; i < project.scripts.size(); i++)
        jobs.push_back({project.scripts[i].path, project.scripts[i].name + ".py", &code.scripts[i],
                        options.sources ? &code.script_sources[i] : nullptr, text_of(project, project.scripts[i].path),
                        false});
    jobs.push_back({importer, "vdl_pyz_importer.py", &code.importer, nullptr, text_of(project, importer), false});
    jobs.push_back({bootstrap, "vdl_bootstrap.py", &code.bootstrap, nullptr, &bootstrap_source, false});
    if (!compile_jobs(embed, jobs, pack_stderr_is_terminal() != 0))
        return false;
    project.texts.clear(); // the modules keep their sources where they are packed
    drop_uncompiled(project);
    return true;
}
