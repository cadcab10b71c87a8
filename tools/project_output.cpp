// Writing a project's output: the files of a one-directory home, then the
// executable under a temporary name, renamed into place once whole. A failure
// removes what this run wrote, so that bad input leaves no half-made application.
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "pack_files.h"
#include "project.h"

namespace fs = std::filesystem;

// What the output step wrote, so that a failure can take it back.
struct OUTPUT_LEDGER {
    std::vector<fs::path> files;
    std::vector<fs::path> directories; // created, outermost first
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

static void ledger_undo(const OUTPUT_LEDGER &ledger)
{
    std::error_code ignored;
    for (auto it = ledger.files.rbegin(); it != ledger.files.rend(); ++it)
        fs::remove(*it, ignored);
    for (auto it = ledger.directories.rbegin(); it != ledger.directories.rend(); ++it)
        fs::remove(*it, ignored); // only when empty
}

static bool ledger_copy(OUTPUT_LEDGER &ledger, const std::string &home, const PACK_FILE &file,
                        PACK_PROGRESS &progress)
{
    std::string relative = file.name;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    fs::path target = fs::u8path(home) / fs::u8path(relative);
    if (!ledger_make_directories(ledger, target.parent_path()))
        return false;
    std::error_code error;
    ledger.files.push_back(target);
    fs::copy_file(fs::u8path(file.path), target, fs::copy_options::overwrite_existing, error);
    if (error)
        return pack_error("cannot copy %s: %s", file.path, error.message());
    pack_progress_add(progress, (size_t)fs::file_size(target, error));
    return true;
}

std::string project_home(const PROJECT_OPTIONS &options)
{
    fs::path home = fs::u8path(options.output).parent_path();
    if (home.empty())
        home = ".";
    if (options.contents_dir != ".")
        home /= fs::u8path(options.contents_dir);
    return home.make_preferred().u8string();
}

// Writes the executable under a temporary name first: OUT appears whole or not at all.
bool project_output_write(const PROJECT_OPTIONS &options, const ARCHIVE_WRITER_INPUT &spec,
                          const std::vector<PACK_FILE> &home_files, PACK_PROGRESS &progress)
{
    OUTPUT_LEDGER ledger;
    fs::path output = fs::u8path(options.output);
    bool ok = ledger_make_directories(ledger, output.parent_path().empty() ? fs::path(".") : output.parent_path());
    std::string home = project_home(options);
    for (size_t i = 0; ok && i < home_files.size(); i++)
        ok = ledger_copy(ledger, home, home_files[i], progress);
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
    return ok;
}
