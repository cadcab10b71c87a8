// The import analysis: tools/on_python_exe/vdl_analyse.py on the distribution's python.exe
// reads the project's imports and what they reach; its answer says which
// entries of the --path directories go in, which of the distribution's
// extension modules are reached, and which imports are found nowhere.
#include <stdlib.h>

#include <filesystem>

#include "pack_files.h"
#include "pack_platform.h"
#include "project.h"

namespace fs = std::filesystem;

// Appends one request line, its fields joined by tabs: {"include", "a.b"} becomes "include", a
// tab, "a.b" and a line break. A field holding either separator would shift every field or line
// after it, so it is refused before `request` is touched.
static bool line_add(std::string &request, const std::vector<std::string> &fields)
{
    std::string line;
    for (const std::string &field : fields) {
        if (field.find_first_of("\t\n") != std::string::npos)
            return pack_error("%s: a tab or line break in the name is not supported", field);
        // The tab depends on `line` being non-empty, so the first field has to be non-empty too;
        // the callers here start with a literal keyword.
        line += (line.empty() ? "" : "\t") + field;
    }
    request += line + "\n";
    return true;
}

// The trimmed standard library zip is read when the output is written, after
// the analysis' own work directory is gone: it has one of its own, removed
// when the packer exits.
static std::string trimmed_work;

static void trimmed_work_remove(void)
{
    if (!trimmed_work.empty())
        pack_work_remove(trimmed_work);
}

static bool trimmed_path_make(std::string &path)
{
    // The directory is made on the first call and reused later, which also registers the exit
    // handler just once. Only the path is settled here; the zip itself is not created.
    if (trimmed_work.empty()) {
        if (!pack_work_make(trimmed_work))
            return false;
        atexit(trimmed_work_remove);
    }
    path = trimmed_work + "/base_library.zip";
    return true;
}

// The file's bytes go into the sources bundle once, with a `text` line that
// names the file and their length; a file that cannot be read is left for the
// analysis to pass over and for the compile to report.
static bool text_add(PROJECT &project, const std::string &path, std::string &request, BYTES &bundle)
{
    // A path is sent once even when several request lines name it; a second bundle copy would only
    // add bytes.
    if (project.texts.count(path) != 0)
        return true;
    BYTES text;
    if (!pack_read_file(path, text))
        return true;
    // The bundle has no separators: a text's offset is the sum of the lengths on the `text` lines
    // before it. After texts of 10 and 25 bytes the third starts at 35, so bytes and lines have to
    // be added in the same order.
    bundle.insert(bundle.end(), text.begin(), text.end());
    bool ok = line_add(request, {"text", pack_python_path(path), std::to_string(text.size())});
    // Kept so that project_compile compiles the very bytes that were analysed. The move comes last
    // because the line above still needs the size.
    project.texts[path] = std::move(text);
    return ok;
}

// Builds the whole request in memory. Each step runs only while `ok` holds, so the first failure
// is the one reported and nothing later is added.
static bool request_build(const PROJECT_OPTIONS &options, const PYTHON_EMBED &embed, PROJECT &project,
                          std::string &request, BYTES &bundle)
{
    bool ok = line_add(request, {"stdlib", pack_python_path(embed.dir + "/" + embed.stdlib_zip)}) &&
              line_add(request, {"runtime", pack_python_path(embed.dir)});
    for (const PROJECT_ROOT &root : project.roots) {
        // project_roots_find puts the --path directories first and in order, so a root's position
        // tells its kind. With two --path directories, roots 0 and 1 are `path` lines, while root
        // 2 is a `source` or `mapped` line whose number names the --path that brought it in.
        size_t index = &root - project.roots.data();
        if (index < options.paths.size())
            ok = ok && line_add(request, {"path", pack_python_path(root.dir)});
        else if (root.mapped.empty())
            ok = ok && line_add(request, {"source", std::to_string(root.path), pack_python_path(root.dir)});
        else
            ok = ok && line_add(request, {"mapped", std::to_string(root.path), root.mapped,
                                          pack_python_path(root.dir)});
    }
    // Bounded by module_sources, which runs parallel to the start of `modules`;
    // project_add_namespaces appends entries to `modules` that have no source file.
    for (size_t i = 0; i < project.module_sources.size(); i++) {
        const PACK_FILE &file = project.module_sources[i];
        ok = ok && line_add(request, {"module", project.modules[i].name, pack_python_path(file.path),
                                      project.modules[i].kind == PYZ_MODULE_PACKAGE ? "1" : "0", file.path}) &&
             text_add(project, file.path, request, bundle);
    }
    for (const PACK_FILE &script : project.scripts)
        ok = ok && line_add(request, {"script", pack_python_path(script.path), script.path}) &&
             text_add(project, script.path, request, bundle);
    // Both are compiled into the output by project_compile, so their own imports have to be
    // reached as well.
    for (const char *support : {"vdl_pyz_importer.py", "vdl_bootstrap.py"})
        ok = ok && line_add(request, {"support", pack_python_path(pack_own_file(support))}) &&
             text_add(project, pack_own_file(support), request, bundle);
    // The launcher formats an uncaught exception with traceback, imported by
    // name from C, where the analysis cannot see it.
    ok = ok && line_add(request, {"needed", "traceback"});
    for (const std::string &name : options.includes)
        ok = ok && line_add(request, {"include", name});
    for (const std::string &name : options.excludes)
        ok = ok && line_add(request, {"exclude", name});
    if (ok && !options.whole_runtime)
        ok = trimmed_path_make(project.stdlib_trimmed) &&
             line_add(request, {"trimmed", pack_python_path(project.stdlib_trimmed)});
    for (const std::string &name : options.distributions)
        ok = ok && line_add(request, {"distribution", name});
    for (const std::string &group : options.entry_point_groups)
        ok = ok && line_add(request, {"group", group});
    return ok;
}

// Empty fields are kept, and even an empty line gives one field, so a caller may read f[0] without
// a check.
static std::vector<std::string> fields_of(const std::string &line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', start)) {
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    fields.push_back(line.substr(start));
    return fields;
}

// The index of a --path (or of a root, below `count`) in an answer line; -1
// when it names none.
static long path_index(size_t count, const std::string &field)
{
    char *end = nullptr;
    long index = strtol(field.c_str(), &end, 10);
    // The whole field has to be a number: "1x" gives -1, and so does "2" when `count` is 2. The
    // emptiness test is needed because strtol reads "" as 0 with `end` at the terminator.
    return !field.empty() && *end == '\0' && index >= 0 && (size_t)index < count ? index : -1;
}

// One plain name directly inside the --path directory.
static bool is_plain_entry(const std::string &entry)
{
    return !entry.empty() && entry != "." && entry != ".." && entry.find_first_of("/\\") == std::string::npos;
}

// Acts on the answer line by line. A line with an unknown keyword, a wrong field count or a bad
// index is passed over. Errors clear `ok` but do not end the loop, so several missing --include
// names are reported in one run; an unresolved import only warns.
static bool answer_read(const PROJECT_OPTIONS &options, const std::string &answer, PROJECT &project)
{
    bool ok = true;
    size_t start = 0;
    while (start < answer.size()) {
        size_t end = answer.find('\n', start);
        if (end == std::string::npos)
            end = answer.size();
        std::vector<std::string> f = fields_of(answer.substr(start, end - start));
        start = end + 1;
        // The same field is checked against two ranges: `unused` counts --path directories, `take`
        // counts all roots. With two --path directories and three roots, index 2 is valid for
        // `take` only.
        long index = f.size() >= 3 ? path_index(options.paths.size(), f[1]) : -1;
        long root = f.size() >= 3 ? path_index(project.roots.size(), f[1]) : -1;
        if (f[0] == "take" && f.size() == 3 && root >= 0 && is_plain_entry(f[2]))
            project.path_takes[(size_t)root].push_back(f[2]);
        else if (f[0] == "plugin" && f.size() == 3)
            project.plugins.push_back(f[1] + " (" + f[2] + ")");
        else if (f[0] == "nodistribution" && f.size() == 2)
            ok = pack_error("--include-distribution %s: no such distribution (no *.dist-info or *.egg-info of "
                            "that name) in a --path",
                            f[1]);
        else if (f[0] == "unused" && f.size() == 3 && index >= 0)
            project.path_unused[(size_t)index].push_back(f[2]);
        else if (f[0] == "extension" && f.size() == 2)
            project.extensions.push_back(f[1]);
        else if (f[0] == "count" && f.size() == 3 && f[1] == "stdlib")
            project.stdlib_modules = strtoul(f[2].c_str(), nullptr, 10);
        else if (f[0] == "unresolved" && f.size() == 4)
            pack_warning("%s imports %s, which is found nowhere (not in the project, a --path or the standard "
                         "library)",
                         f[2] + (f[3] != "0" ? ":" + f[3] : ""), f[1]);
        else if (f[0] == "stdlibout" && f.size() >= 2) {
            project.stdlib_left_out = strtoul(f[1].c_str(), nullptr, 10);
            // The names follow the keyword and the count; a line with just those two fields gives
            // an empty list.
            project.stdlib_left_out_names.assign(f.begin() + 2, f.end());
        } else if (f[0] == "missing" && f.size() == 2)
            ok = pack_error("--include %s: no such module in the project, a --path or the standard library", f[1]);
    }
    return ok;
}

// Needs the project's modules and scripts collected already, since the request lists them. Fills
// path_takes, which project_collect_paths then reads, together with the extension, plugin and
// standard library results.
bool project_analyse(const PROJECT_OPTIONS &options, const PYTHON_EMBED &embed, PROJECT &project)
{
    project_roots_find(options, project);
    // One slot per root here and one per --path below: answer_read indexes both lists without
    // growing them, so they are sized before any answer is read.
    project.path_takes.assign(project.roots.size(), {});
    project.path_unused.assign(options.paths.size(), {});
    std::string request;
    BYTES bundle;
    if (!request_build(options, embed, project, request, bundle))
        return false;
    std::string work;
    if (!pack_work_make(work))
        return false;
    BYTES answer;
    // Added last because it names a file in the work directory, which does not exist while
    // request_build runs; it still has to precede the writing of request.txt.
    bool ok = line_add(request, {"sources", pack_python_path(work + "/sources.bin")});
    ok = ok && ((pack_write_file(work + "/request.txt", BYTES(request.begin(), request.end())) &&
                 pack_write_file(work + "/sources.bin", bundle)) ||
                pack_error("%s: cannot write the analysis request", work));
    if (ok) {
        std::vector<std::string> arguments = {pack_python_path(pack_own_file("vdl_analyse.py"))};
        if (pack_stderr_is_terminal())
            arguments.push_back("--progress");
        arguments.push_back(pack_python_path(work + "/request.txt"));
        arguments.push_back(pack_python_path(work + "/answer.txt"));
        // Only status 0 counts as success; the closing message is added for a positive status
        // alone.
        int status = project_python_run(embed, arguments, "analyse the imports", work + "/answer.txt");
        ok = status == 0;
        if (status > 0)
            pack_error("%s", "the import analysis failed (its error is above); nothing written");
    }
    // The answer is read into memory before the work directory goes, and is parsed from there.
    // From the directory's creation on, success and failure both pass through its removal.
    ok = ok && (pack_read_file(work + "/answer.txt", answer) || pack_error("%s: no answer came back", work));
    pack_work_remove(work);
    return ok && answer_read(options, std::string(answer.begin(), answer.end()), project);
}
