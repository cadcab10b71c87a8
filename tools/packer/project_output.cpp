// Writing a project's output: the files of a one-directory home, then the
// executable under a temporary name, renamed into place once whole. Before
// the first byte is written the output is checked against the input: it never
// writes into the distribution, a --path or --tcltk directory, nor into the
// project but for an output folder of its own, and it replaces only files of
// an earlier output of vandrel-pack. A failure removes what this run wrote and
// puts back the earlier output's files that it had set aside.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "archive/archive_internal.h"
#include "pack_files.h"
#include "pack_platform.h"
#include "project.h"

namespace fs = std::filesystem;

const char project_contents_option[] = "vdl-contents-directory";

std::string project_home(const PROJECT_OPTIONS &options)
{
    fs::path home = fs::u8path(options.output).parent_path();
    if (home.empty())
        home = ".";
    if (options.contents_dir != ".")
        home /= fs::u8path(options.contents_dir);
    return home.make_preferred().u8string();
}

// A name of the home (backslashes) as a path below `home`.
static fs::path home_path(const std::string &home, const std::string &name)
{
    std::string relative = name;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    return fs::u8path(home) / fs::u8path(relative);
}

// ---- An earlier output ----

// Whether the file ends as vandrel-pack's executables end: with the PKG
// archive's cookie, or with the side-load signature.
static bool is_earlier_output(const std::string &path)
{
    FILE *file = pack_open_file(path, "rb");
    if (file == nullptr)
        return false;
    unsigned char tail[COOKIE_LENGTH];
    bool read = fseek(file, -(long)COOKIE_LENGTH, SEEK_END) == 0 && fread(tail, 1, COOKIE_LENGTH, file) == COOKIE_LENGTH;
    fclose(file);
    if (!read)
        return false;
    BYTES cookie = archive_writer_cookie_magic(), signature = archive_writer_sideload_signature();
    return memcmp(tail, cookie.data(), COOKIE_MAGIC_LENGTH) == 0 ||
           memcmp(tail + COOKIE_LENGTH - COOKIE_MAGIC_LENGTH, signature.data(), COOKIE_MAGIC_LENGTH) == 0;
}

// The home into which the earlier one-directory output at `output` laid its
// files: the directory its contents option names, else the executable's own;
// none for a one-file build, whose files are inside it.
static std::string earlier_home(const std::string &output)
{
    ARCHIVE *archive = archive_open(output.c_str());
    if (archive == nullptr)
        return std::string();
    std::string contents = ".";
    size_t prefix = strlen(project_contents_option);
    for (TOC_ENTRY *entry = archive->toc; entry < archive->toc_end; entry = archive_next_entry(archive, entry))
        if (entry->type_code == TOC_CODE_OPTION && strncmp(entry->name, project_contents_option, prefix) == 0 &&
            entry->name[prefix] == ' ')
            contents = entry->name + prefix + 1;
    bool onefile = archive->needs_extraction != 0;
    archive_close(&archive);
    if (onefile)
        return std::string();
    return pack_canonical(home_path(fs::u8path(output).parent_path().u8string(), contents).u8string());
}

// ---- The output against the input ----

struct OUTPUT_INPUT {
    std::string root; // canonical
    std::string what;
};

// The inputs that no output may write into (the project has its own rule).
static std::vector<OUTPUT_INPUT> output_inputs(const PROJECT_OPTIONS &options)
{
    std::vector<OUTPUT_INPUT> inputs = {{pack_canonical(options.embed_dir), "the distribution " + options.embed_dir}};
    for (const std::string &path : options.paths)
        inputs.push_back({pack_canonical(path), "the --path directory " + path});
    if (!options.tcltk.empty())
        inputs.push_back({pack_canonical(options.tcltk), "the --tcltk directory " + options.tcltk});
    return inputs;
}

static bool outside_inputs(const std::vector<OUTPUT_INPUT> &inputs, const std::string &target,
                           const std::string &shown)
{
    for (const OUTPUT_INPUT &input : inputs)
        if (pack_path_within(target, input.root))
            return pack_error("%s: the output would write into %s, which it never does; choose another --output",
                              shown + (shown == target ? "" : " (" + target + ")"), input.what);
    return true;
}

static bool not_in_the_way(const std::string &path, const std::string &shown)
{
    std::error_code error;
    if (!fs::exists(fs::u8path(path), error))
        return true;
    if (fs::is_directory(fs::u8path(path), error))
        return pack_error("%s: a directory is in the way of the output%s; choose another --output", shown, "");
    return is_earlier_output(path) ||
           pack_error("%s exists and is no output of vandrel-pack: it is not replaced; choose another --output%s",
                      shown, " or remove the file");
}

static bool contents_below_output(const PROJECT_OPTIONS &options, const std::string &home, const std::string &out_dir)
{
    bool below = pack_path_within(home, out_dir) && (home != out_dir || options.contents_dir == ".");
    return below || pack_error("--contents-dir %s: leads to %s, outside the output's directory; name a directory "
                               "below it, or . for beside the executable",
                               options.contents_dir, home);
}

bool project_output_guard(PROJECT_OPTIONS &options)
{
    std::string output = pack_canonical(options.output);
    std::string out_dir = pack_canonical(fs::u8path(options.output).parent_path().empty()
                                             ? std::string(".")
                                             : fs::u8path(options.output).parent_path().u8string());
    std::string home = options.onefile ? std::string() : pack_canonical(project_home(options));
    if (!options.onefile && !contents_below_output(options, home, out_dir))
        return false;
    std::vector<std::pair<std::string, std::string>> targets = {
        {output, options.output}, {pack_canonical(options.output + ".partial"), options.output + ".partial"}};
    if (!options.onefile)
        targets.push_back({home, project_home(options)});
    std::vector<OUTPUT_INPUT> inputs = output_inputs(options);
    std::string project = pack_canonical(options.project);
    for (const auto &target : targets) {
        if (!outside_inputs(inputs, target.first, target.second))
            return false;
        if (target.first == project)
            return pack_error("%s: the output would be the project %s itself; choose an output directory of its own",
                              target.second, options.project);
    }
    if (!not_in_the_way(targets[0].first, options.output) || !not_in_the_way(targets[1].first, targets[1].second))
        return false;
    options.previous_home = is_earlier_output(output) ? earlier_home(output) : std::string();
    // Everything below an output folder inside the project is left out of
    // what is packed: it must hold nothing but an earlier output.
    std::error_code error;
    if (!options.onefile && pack_path_within(home, project) && fs::exists(fs::u8path(home), error) &&
        home != options.previous_home)
        return pack_error("%s: the contents directory lies inside the project and is no earlier output's: its "
                          "files would be left out of the pack; choose an output directory of its own (in %s)",
                          project_home(options), options.project);
    return true;
}

bool project_output_guard_files(const PROJECT_OPTIONS &options, const std::vector<PACK_FILE> &home_files)
{
    if (home_files.empty())
        return true;
    std::vector<OUTPUT_INPUT> inputs = output_inputs(options);
    std::vector<OUTPUT_INPUT> with_project = inputs;
    with_project.push_back({pack_canonical(options.project), "the project " + options.project});
    std::string home = project_home(options);
    std::error_code error;
    for (const PACK_FILE &file : home_files) {
        fs::path path = home_path(home, file.name);
        std::string target = pack_canonical(path.u8string());
        // Inside the project, only the output folder kept out of the pack.
        bool output_folder = std::any_of(options.skipped.begin(), options.skipped.end(),
                                         [&](const std::string &s) { return pack_path_within(target, s); });
        if (!outside_inputs(output_folder ? inputs : with_project, target, path.u8string()))
            return false;
        if (!fs::exists(path, error))
            continue;
        bool earlier = !options.previous_home.empty() && pack_path_within(target, options.previous_home) &&
                       fs::is_regular_file(path, error);
        if (!earlier)
            return pack_error("%s exists and was not written by vandrel-pack: it is not replaced; choose another "
                              "--output%s",
                              path.u8string(), " or remove the file");
    }
    return true;
}

// ---- Writing, and taking it back ----

// What the output step wrote, so that a failure can take it back.
struct OUTPUT_LEDGER {
    std::vector<fs::path> files;
    std::vector<fs::path> directories; // created, outermost first
    fs::path aside;                     // made by this run: the earlier output's replaced files wait here
    std::vector<std::pair<fs::path, fs::path>> set_aside; // (where it was, where it waits)
};

static bool ledger_make_directories(OUTPUT_LEDGER &ledger, const fs::path &dir)
{
    std::error_code error;
    std::vector<fs::path> missing;
    for (fs::path p = dir; !p.empty() && !fs::exists(p, error); p = p.parent_path()) {
        missing.insert(missing.begin(), p);
        if (p == p.parent_path())
            break;
    }
    for (const fs::path &p : missing) {
        if (!fs::create_directory(p, error) && error)
            return pack_error("cannot make the directory %s: %s", p.u8string(), error.message());
        ledger.directories.push_back(p);
    }
    return true;
}

// An earlier output's file is moved into a directory of this run's own until
// the new output is whole: a failure puts it back.
static bool ledger_set_aside(OUTPUT_LEDGER &ledger, const fs::path &target, const std::string &output)
{
    std::error_code error;
    if (!fs::exists(target, error))
        return true;
    for (int attempt = 0; ledger.aside.empty() && attempt < 100; attempt++) {
        fs::path aside = fs::u8path(output + ".previous" + (attempt ? "-" + std::to_string(attempt) : ""));
        if (fs::create_directory(aside, error))
            ledger.aside = aside;
    }
    if (ledger.aside.empty())
        return pack_error("cannot make a directory beside %s for the earlier output's files%s", output, "");
    fs::path waiting = ledger.aside / std::to_string(ledger.set_aside.size());
    fs::rename(target, waiting, error);
    if (error)
        return pack_error("cannot replace %s: %s", target.u8string(), error.message());
    ledger.set_aside.push_back({target, waiting});
    return true;
}

static void ledger_undo(const OUTPUT_LEDGER &ledger)
{
    std::error_code ignored;
    for (auto it = ledger.files.rbegin(); it != ledger.files.rend(); ++it)
        fs::remove(*it, ignored);
    for (const auto &moved : ledger.set_aside)
        fs::rename(moved.second, moved.first, ignored);
    if (!ledger.aside.empty())
        fs::remove(ledger.aside, ignored); // only when all went back
    for (auto it = ledger.directories.rbegin(); it != ledger.directories.rend(); ++it)
        fs::remove(*it, ignored); // only when empty
}

static void ledger_commit(const OUTPUT_LEDGER &ledger)
{
    std::error_code ignored;
    if (!ledger.aside.empty())
        fs::remove_all(ledger.aside, ignored);
}

static bool ledger_copy(OUTPUT_LEDGER &ledger, const std::string &home, const PACK_FILE &file,
                        const std::string &output, PACK_PROGRESS &progress)
{
    fs::path target = home_path(home, file.name);
    if (!ledger_make_directories(ledger, target.parent_path()) || !ledger_set_aside(ledger, target, output))
        return false;
    std::error_code error;
    ledger.files.push_back(target);
    fs::copy_file(fs::u8path(file.path), target, fs::copy_options::none, error);
    if (error)
        return pack_error("cannot copy %s: %s", file.path, error.message());
    pack_progress_add(progress, (size_t)fs::file_size(target, error));
    return true;
}

// Writes the executable under a temporary name first: OUT appears whole or not at all.
bool project_output_write(const PROJECT_OPTIONS &options, const ARCHIVE_WRITER_INPUT &spec,
                          const std::vector<PACK_FILE> &home_files, PACK_PROGRESS &progress)
{
    if (!project_output_guard_files(options, home_files))
        return false;
    OUTPUT_LEDGER ledger;
    fs::path output = fs::u8path(options.output);
    bool ok = ledger_make_directories(ledger, output.parent_path().empty() ? fs::path(".") : output.parent_path());
    std::string home = project_home(options);
    for (size_t i = 0; ok && i < home_files.size(); i++)
        ok = ledger_copy(ledger, home, home_files[i], options.output, progress);
    pack_progress_end(progress);
    if (ok && progress.shown)
        fprintf(stderr, "vandrel-pack: compressing and writing %s\n", options.output.c_str());
    std::string partial = options.output + ".partial";
    if (ok) {
        ledger.files.push_back(fs::u8path(partial));
        ok = pack_write_executable(options.launcher, partial, archive_writer_build(spec, nullptr), options.resource_set) ||
             pack_error("cannot write %s (from the launcher %s)", partial, options.launcher);
    }
    std::error_code error;
    if (ok) {
        fs::rename(fs::u8path(partial), output, error);
        ok = !error || pack_error("cannot write %s: %s", options.output, error.message());
    }
    if (!ok)
        ledger_undo(ledger);
    else
        ledger_commit(ledger);
    return ok;
}
