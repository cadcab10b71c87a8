// The steps of vandrel-pack's project mode and what they hand each other:
// gathering the project's files, the import analysis on the distribution's
// interpreter (which brings in libraries of --path directories and decides
// which runtime files go along), compiling, and writing the output.
#ifndef VDL_TOOLS_PROJECT_H
#define VDL_TOOLS_PROJECT_H

#include <stdint.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pack_progress.h"
#include "pack_resources.h"
#include "pack_tree.h"
#include "python_embed.h"
#include "pyz_writer.h"

// What a pyproject.toml's [project] says, for the steps after the options.
struct PROJECT_METADATA {
    std::string file; // the pyproject.toml read; empty without one
    std::string name, version, description, authors;
    std::vector<std::string> dependencies;                          // as written: "requests>=2"
    std::vector<std::pair<std::string, std::string>> entry_points; // (group, "name = module:function")
    std::string entry_name, entry_target; // the generated entry script's: "app", "pkg.mod:main"
    bool version_from_file = false;       // --version came from [project] version
    bool output_default = false;          // --output is dist/NAME.exe beside the file...
    std::string default_output;           // ...which an earlier pack may have written even when it is not
    std::string work;                     // the directory of the generated files
};

struct PROJECT_OPTIONS {
    std::string embed_dir, project, output, launcher, splash_screen, tcltk, windowed_output;
    std::string splash_image;         // --splash-image: the built-in splash script shows it
    std::string contents_dir = "lib"; // of a one-directory build; "." for beside the executable
    std::vector<std::string> scripts; // as given
    std::vector<std::string> options, trees, py_data, paths, includes, excludes;
    std::vector<std::string> venvs;                // --venv: their site-packages join `paths`
    std::vector<std::string> environments;         // virtual environments found inside the project
    std::vector<std::string> distributions, entry_point_groups; // taken in whatever is imported
    uint32_t splash_center = 0;
    bool onefile = false;
    bool sources = true;
    bool whole_runtime = false;
    bool strict = false;
    bool follow_links = false;        // links leading out of the project or a --path are taken in
    bool splash_keep = false;         // the splash screen stays when the application's first window shows
    std::vector<std::string> skipped; // canonical paths never gathered: the output's own
    std::string previous_home;        // canonical: the home of the earlier output at OUT, when it has one
    PACK_RESOURCE_OPTIONS resources;  // icon, version information, manifest choices
    PACK_RESOURCE_SET resource_set;   // what they turn into
    PROJECT_METADATA metadata;        // from pyproject.toml
};

// Where a module came from: the project, or the --path of that index.
const int ORIGIN_PROJECT = -1;

// A directory the analysis imports from: a --path, or a directory that an
// editable install in it names (a .pth line, an *.egg-link, a finder's
// mapping of one top-level module to `dir`, named `mapped`).
struct PROJECT_ROOT {
    int path;           // the index of the --path it belongs to
    std::string dir;
    std::string mapped; // empty: every module in `dir`
};

struct PROJECT {
    std::vector<PYZ_MODULE> modules;
    std::vector<PACK_FILE> module_sources; // beside `modules`, minus the namespaces
    std::vector<int> module_origins;       // beside `modules`, minus the namespaces
    std::vector<PACK_FILE> scripts;        // name: the entry's name ("main")
    std::vector<PACK_FILE> data;
    size_t python_data = 0;                // .py files among `data` that are modules too

    std::vector<PROJECT_ROOT> roots;                   // the --path directories first, in order
    // What the analysis found.
    std::vector<std::vector<std::string>> path_takes;  // per root: entries in it to pack
    std::vector<std::vector<std::string>> path_unused; // per --path: its modules not reached
    std::vector<std::string> extensions;               // the distribution's extension modules reached
    size_t stdlib_modules = 0;                         // standard library modules reached
    std::string stdlib_trimmed;                        // the zip of those and the start-up set; empty: whole
    size_t stdlib_left_out = 0;                        // standard modules not in it...
    std::vector<std::string> stdlib_left_out_names;    // ...and the first of their names
    std::vector<std::string> plugins;                  // "NAME (GROUP)": taken in for their entry points
    // The bytes of the project's modules, entry scripts and the packer's own
    // Python files by host path, read once for the analysis and compiled
    // from memory.
    std::map<std::string, BYTES> texts;
};

// The runtime files that go into the application home, and what was left out.
struct PROJECT_RUNTIME {
    std::vector<PACK_FILE> files;
    size_t left_out = 0;
    unsigned long long left_out_bytes = 0;
};

// ---- Gathering (project_gather.cpp) ----

// The project's modules, entry scripts and data files, and --tree files.
bool project_collect(const PROJECT_OPTIONS &options, PROJECT &project);
// The entries of the --path directories that the analysis took in.
bool project_collect_paths(const PROJECT_OPTIONS &options, PROJECT &project);
// Directories on the way to a module that have no __init__.py become namespace packages.
void project_add_namespaces(PROJECT &project);
// The paths of the output that lie inside the project, with a warning for
// each, kept out of what is gathered.
void project_skip_output(PROJECT_OPTIONS &options);

// ---- Environments (project_environment.cpp) ----

// The site-packages of each --venv and of each virtual environment inside
// the project join the --path directories; false after a message when one
// has none or was made for another Python version.
bool project_environments(PROJECT_OPTIONS &options, const PYTHON_EMBED &embed);
// The --path directories and the directories their editable installs name.
void project_roots_find(const PROJECT_OPTIONS &options, PROJECT &project);

// ---- pyproject.toml (project_pyproject.cpp) ----

// The arguments to parse: argv[0], the options that the pyproject.toml in
// use says (its [project] and [tool.vandrel]) unless the command line gives
// them, then the command line's. False after a message when the file is
// faulty, or when there is neither a pyproject.toml nor --project.
bool project_pyproject_arguments(int argc, char **argv, std::vector<std::string> &arguments,
                                 PROJECT_METADATA &metadata);
// Checks that the dependencies are installed; adds the generated entry script
// and the project's .dist-info (METADATA, entry_points.txt).
bool project_pyproject_files(PROJECT_OPTIONS &options, PROJECT &project);
// Removes the generated files.
void project_pyproject_clean(PROJECT_METADATA &metadata);

// ---- The import analysis (project_analysis.cpp) ----

bool project_analyse(const PROJECT_OPTIONS &options, const PYTHON_EMBED &embed, PROJECT &project);

// ---- Running the distribution's python.exe (project_python.cpp) ----

// Runs python.exe -B with `arguments` (host paths already as Wine shows them)
// and returns its exit status; -1 after a message saying what to do when
// Wine or python.exe could not run (`what` names the step): a failure that
// left no `output` file behind.
int project_python_run(const PYTHON_EMBED &embed, const std::vector<std::string> &arguments, const char *what,
                       const std::string &output);

// ---- Compiling (project_compile.cpp) ----

// What the compiler gives back besides the modules' code.
struct PROJECT_CODE {
    BYTES importer, bootstrap;
    std::vector<BYTES> scripts, script_sources;
};

bool project_compile(const PROJECT_OPTIONS &options, const PYTHON_EMBED &embed, PROJECT &project,
                     PROJECT_CODE &code);

// ---- Runtime and binaries (project_runtime.cpp) ----

// The distribution's files the application needs: the interpreter, its
// standard library, the extension modules reached and every DLL they load.
bool project_runtime_select(const PROJECT_OPTIONS &options, const PYTHON_EMBED &embed, const PROJECT &project,
                            PROJECT_RUNTIME &runtime);
// Warns about binaries among the packed files that Windows or this Python
// cannot load; with --strict, false after the warnings.
bool project_check_binaries(const PROJECT_OPTIONS &options, const PYTHON_EMBED &embed, const PROJECT &project);

// ---- Output (project_output.cpp) ----

// The launcher's option that names a one-directory build's contents directory.
extern const char project_contents_option[];

// The application home of a one-directory build.
std::string project_home(const PROJECT_OPTIONS &options);
// Refuses, before anything is written, an output (the executable, its
// .partial, the contents directory) that is or lies inside an input (the
// distribution, a --path, --tcltk; the project, but for an output folder of
// its own), a contents directory outside the output's directory, and an
// existing file in the way that is no earlier output of vandrel-pack. Notes
// the earlier output's home in `options`.
bool project_output_guard(PROJECT_OPTIONS &options);
// The same for each file of the home about to be written.
bool project_output_guard_files(const PROJECT_OPTIONS &options, const std::vector<PACK_FILE> &home_files);
// Writes the home files and the executable; a failure removes what it wrote
// and puts back the earlier output's files that it replaced.
bool project_output_write(const PROJECT_OPTIONS &options, const ARCHIVE_WRITER_INPUT &spec,
                          const std::vector<PACK_FILE> &home_files, PACK_PROGRESS &progress);

// ---- Names (project_gather.cpp) ----

bool project_ends_with(const std::string &text, const char *tail);
std::string project_backslashed(std::string name);

#endif
