// The project mode of vandrel-pack: the .py files of a source directory, and
// the libraries of --path directories that its imports reach, are compiled by
// the embeddable distribution's own interpreter into one PYZ archive (entry
// scripts aside); every other file goes along as a data file; the runtime the
// application uses is laid into the contents directory below the executable
// (one directory) or packed inside it (one file). Everything is read, checked
// and compiled before the first byte of output is written.
#include "pack_project.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <set>
#include <system_error>

#include "archive/archive.h"
#include "pack_files.h"
#include "pack_platform.h"
#include "pack_splash_files.h"
#include "project.h"

namespace fs = std::filesystem;

// Goes out through fputs, not printf, so percent signs such as those of %LOCALAPPDATA% stand as
// they are. An option added to parse_flag or parse_value needs its lines here too.
static const char project_usage[] =
    "usage: vandrel-pack --python-embed DIR --project SRC --output OUT [--onefile] [--script PATH]...\n"
    "                    [--path DIR]... [--include NAME]... [--exclude NAME]... [--whole-runtime] [--strict]\n"
    "                    [--follow-links] [--venv DIR]... [--include-distribution NAME]...\n"
    "                    [--entry-point-group GROUP]...\n"
    "                    [--contents-dir NAME] [--launcher EXE] [--option TEXT]... [--tree DIR[=PREFIX]]...\n"
    "                    [--splash-screen SCRIPT[,IMAGE] | --splash-image IMAGE] [--tcltk DIR]\n"
    "                    [--splash-center N] [--splash-keep]\n"
    "                    [--no-source] [--py-data PATH]... [--windowed-output FILE|none]\n"
    "                    [--icon FILE.ico] [--version A.B.C.D [--product-name T] [--company T] [--description T]\n"
    "                    [--copyright T] [--original-filename T] [--version-language ID]]\n"
    "                    [--dpi-awareness system|per-monitor-v2|unaware] [--uac-admin]\n"
    "       vandrel-pack [DIR | --pyproject FILE] [OPTION]...\n"
    "Builds from the pyproject.toml in DIR (else in the current directory): [project] name (the\n"
    "executable dist/NAME.exe), version, description, authors, dependencies (each must be installed),\n"
    "gui-scripts or scripts (the first entry point runs), and [tool.vandrel] with the options below by\n"
    "their long names (onefile = true, include = [...], paths relative to the file); the command line\n"
    "overrides the file. The application carries the project's .dist-info.\n"
    "Packs the Python project in SRC into the Windows application OUT, run by the CPython embeddable\n"
    "distribution in DIR (whose python.exe compiles it, under Wine: VANDREL_WINE, default \"wine\").\n"
    "  --script PATH       an entry script, relative to SRC or to the current directory (default main.py)\n"
    "  --path DIR          a directory to import from besides SRC, such as a site-packages (repeatable):\n"
    "                      each of its top-level packages or modules that the project's imports reach,\n"
    "                      directly or through other libraries, goes in whole with its *.dist-info or\n"
    "                      *.egg-info; the others stay out\n"
    "  --venv DIR          a virtual environment: its Lib\\site-packages (or lib/pythonX.Y/site-packages)\n"
    "                      as a --path; its pyvenv.cfg must name the distribution's Python version.\n"
    "                      One inside SRC is used so too, never packed as data\n"
    "  --include NAME      a module to take in that the import analysis cannot see (repeatable)\n"
    "  --include-distribution NAME  a distribution of a --path with all its modules and metadata\n"
    "  --entry-point-group GROUP  every distribution of a --path offering entry points in GROUP\n"
    "                      (plugins), with all its modules and metadata\n"
    "  --exclude NAME      a module (and what is below it) to leave out although reached (repeatable)\n"
    "  --whole-runtime     every DLL and extension module of DIR, not only those the application reaches\n"
    "  --strict            stop, instead of warning, on binaries that cannot load (.so, a .pyd for\n"
    "                      another Python or platform)\n"
    "  --follow-links      take in links that lead out of SRC or a --path directory (left out, with a\n"
    "                      warning, by default): a file's content, a directory's files\n"
    "  --onefile           everything inside OUT, extracted at each start into a temporary directory\n"
    "  --contents-dir NAME one directory: the runtime and data files go into NAME below OUT's\n"
    "                      directory (default lib; \".\": beside OUT); never a place outside it\n"
    "  --no-source         no sources in the PYZ (tracebacks without lines, no inspect.getsource)\n"
    "  --py-data PATH      .py files at or below PATH (relative to SRC) go along as files too\n"
    "  --windowed-output FILE|none  where output goes when the application has no standard output or\n"
    "                      error: %LOCALAPPDATA%\\NAME\\NAME.log by default (NAME: the executable's), FILE\n"
    "                      (relative: to the executable's directory), or nowhere\n"
    "  --launcher EXE      the launcher (else $VANDREL_LAUNCHER, else vandrelw.exe of this build)\n"
    "  --option TEXT, --tree DIR[=PREFIX], --splash-screen, --tcltk, --splash-center: as in the\n"
    "                      file-by-file mode\n"
    "  --splash-image IMAGE  a splash screen without a script of one's own: IMAGE (PNG or GIF), the\n"
    "                      application's name (--product-name, else OUT's) and a status line with the\n"
    "                      files being unpacked, then the application's vdl_splash.update_text()\n"
    "  --splash-keep       the splash screen stays when the application's first window shows (it\n"
    "                      closes then by default); the application's vdl_splash.close() ends it\n"
    "Every .py file below SRC whose path is a dotted module name becomes a module of the PYZ\n"
    "(__init__.py makes a package); every other file is a data file. A .py file in a directory without\n"
    "__init__.py inside a package is a data file too. __pycache__, .pyc files, names starting with a\n"
    "dot and directories holding pyvenv.cfg (virtual environments) are left out, and so is OUT when it\n"
    "lies inside SRC. OUT never writes into DIR, a --path or the --tcltk directory, nor replaces a file\n"
    "that is no earlier output of vandrel-pack; a failed pack leaves the earlier output as it was.\n";

// The project mode unless the arguments hold an entry or a request of the
// file-by-file mode: with nothing else, it reads a pyproject.toml or says
// what to give.
bool pack_project_requested(int argc, char **argv)
{
    // Some of these, such as --script, exist in both modes; alone they mean the file-by-file mode.
    static const char *const file_mode[] = {"--file", "--script", "--module", "--pyz",  "--entry", "--list",
                                            "--splash", "--symlink", "--sideload", "--help", "-h"};
    bool file_flag = false;
    for (int i = 1; i < argc; i++) {
        // Decides at once, whatever flags came before: "--script a.py --project src" is the
        // project mode, and "--project --help" shows its help, while "--help" alone does not come
        // here.
        if (strcmp(argv[i], "--project") == 0 || strcmp(argv[i], "--pyproject") == 0)
            return true;
        for (const char *flag : file_mode)
            file_flag = file_flag || strcmp(argv[i], flag) == 0;
    }
    return !file_flag;
}

// Takes the options without a value. False means only that the flag is not one of these, and
// project_parse then tries it with a value.
static bool parse_flag(PROJECT_OPTIONS &options, const std::string &flag)
{
    if (flag == "--onefile") options.onefile = true;
    else if (flag == "--no-source") options.sources = false;
    else if (flag == "--whole-runtime") options.whole_runtime = true;
    else if (flag == "--strict") options.strict = true;
    else if (flag == "--follow-links") options.follow_links = true;
    else if (flag == "--splash-keep") options.splash_keep = true;
    else return false;
    return true;
}

// Takes the options with a value. A repeated list option such as --path gathers its values in
// order, while for a single one such as --output the last value wins. False means an unknown
// option.
static bool parse_value(PROJECT_OPTIONS &options, const std::string &flag, const std::string &value)
{
    if (flag == "--python-embed") options.embed_dir = value;
    else if (flag == "--project") options.project = value;
    else if (flag == "--output" || flag == "-o") options.output = value;
    else if (flag == "--launcher") options.launcher = value;
    else if (flag == "--script") options.scripts.push_back(value);
    else if (flag == "--option") options.options.push_back(value);
    else if (flag == "--tree") options.trees.push_back(value);
    else if (flag == "--splash-screen") options.splash_screen = value;
    else if (flag == "--splash-image") options.splash_image = value;
    else if (flag == "--tcltk") options.tcltk = value;
    else if (flag == "--splash-center") options.splash_center = (uint32_t)strtoul(value.c_str(), NULL, 10);
    else if (flag == "--windowed-output") options.windowed_output = value;
    else if (flag == "--py-data") options.py_data.push_back(value);
    else if (flag == "--path") options.paths.push_back(value);
    else if (flag == "--include") options.includes.push_back(value);
    else if (flag == "--exclude") options.excludes.push_back(value);
    else if (flag == "--venv") options.venvs.push_back(value);
    else if (flag == "--include-distribution") options.distributions.push_back(value);
    else if (flag == "--entry-point-group") options.entry_point_groups.push_back(value);
    else if (flag == "--contents-dir") options.contents_dir = value;
    else return false;
    return true;
}

// Reads the arguments, then fills in defaults and checks the result. The metadata must be in the
// options before this runs, since an entry point there decides whether main.py is assumed. False
// comes back after the error was reported.
static bool project_parse(int argc, char **argv, PROJECT_OPTIONS &options)
{
    for (int i = 1; i < argc; i++) {
        std::string flag = argv[i];
        bool failed = false;
        // The options for the executable's resources are tried first. The index goes by pointer so
        // that their values can be stepped over, and "failed" tells a bad value from an option
        // that is not theirs.
        if (pack_resources_parse(options.resources, argc, argv, &i, &failed)) {
            if (failed)
                return false;
            continue;
        }
        if (parse_flag(options, flag))
            continue;
        // What is left here can only be an option with a value, so the last argument has nothing
        // to go with it.
        if (i + 1 >= argc)
            return pack_error("%s needs a value (see --project --help)", flag);
        if (!parse_value(options, flag, argv[++i]))
            return pack_error("%s is not an option of the project mode (see --project --help)", flag);
    }
    if (options.embed_dir.empty() || options.project.empty() || options.output.empty())
        return pack_error("%s", "--python-embed, --project and --output are required, on the command line or in "
                                "pyproject.toml's [tool.vandrel] (see --project --help)");
    // The default script applies only when neither --script nor the project's metadata names
    // something to run.
    if (options.scripts.empty() && options.metadata.entry_target.empty())
        options.scripts.push_back("main.py");
    // The launcher is looked for in a fixed order: the option, then VANDREL_LAUNCHER, then the
    // file beside the packer. Whether it can be read is checked later, in project_run.
    if (options.launcher.empty()) {
        options.launcher = pack_environment("VANDREL_LAUNCHER");
        if (options.launcher.empty())
            options.launcher = pack_own_file("vandrelw.exe");
    }
    if (!pack_splash_project_check(options))
        return false;
    if (!pack_resources_prepare(options.resources, &options.resource_set))
        return false;
    // project_spec writes this option itself from --contents-dir. A second one given as raw text
    // could contradict where the files are really laid, so anything that begins with its name is
    // refused.
    for (const std::string &option : options.options)
        if (option.compare(0, strlen(project_contents_option), project_contents_option) == 0)
            return pack_error("--option %s: use --contents-dir NAME", option);
    // Slashes are turned first, so the check sees the form that goes into the archive. The single
    // dot is let through by hand: it stands for the executable's own directory.
    std::string contents = project_backslashed(options.contents_dir);
    if (contents != "." && !entry_path_is_safe(contents.c_str()))
        return pack_error("--contents-dir %s: not a plain relative directory name", options.contents_dir);
    for (const std::string &path : options.paths) {
        std::error_code error;
        // With the error code given, a missing path counts as no directory instead of throwing an
        // exception.
        if (!fs::is_directory(fs::u8path(path), error))
            return pack_error("--path %s: not a directory", path);
    }
    return true;
}

static bool read_input_file(const std::string &path, BYTES &data)
{
    // pack_error returns false, so this one expression reports the failure and passes it on.
    return pack_read_file(path, data) || pack_error("%s: cannot read the file", path);
}

// Each name once in the application home and in the PYZ.
static bool names_unique(const PROJECT &project, const std::vector<PACK_FILE> &home_files)
{
    std::set<std::string> names;
    // The set refuses a name it already holds, so the message gives the path of the later of the
    // two files; runtime files come before data files in this list.
    for (const PACK_FILE &file : home_files)
        if (!names.insert(file.name).second)
            return pack_error("%s: two files would have this name in the application home (one is %s)", file.name,
                              file.path);
    std::set<std::string> modules;
    // Modules and their sources run in parallel here: the same index gives the name and the file
    // it came from.
    for (size_t i = 0; i < project.module_sources.size(); i++)
        if (!modules.insert(project.modules[i].name).second)
            return pack_error("%s: the module %s comes twice", project.module_sources[i].path, project.modules[i].name);
    return true;
}

// The archive: options, then (one file) the runtime and data files, the PYZ
// importer, the PYZ, the entry scripts and the splash screen.
static bool project_spec(const PROJECT_OPTIONS &options, const PYTHON_EMBED &embed, PROJECT &project,
                         const PROJECT_RUNTIME &runtime, ARCHIVE_WRITER_INPUT &spec,
                         std::vector<PACK_FILE> &home_files, PACK_PROGRESS &progress)
{
    spec.python_version = embed.version;
    spec.python_library_name = embed.library;
    // The launcher needs this option only when the files lie in a directory below the executable;
    // with --onefile or a contents directory of "." none is written. The option and the directory
    // name are separated by one space.
    if (!options.onefile && options.contents_dir != ".")
        spec.entries.push_back(pack_entry(TOC_CODE_OPTION, std::string(project_contents_option) + " " +
                                                               project_backslashed(options.contents_dir),
                                          BYTES(), false));
    for (const std::string &option : options.options)
        spec.entries.push_back(pack_entry(TOC_CODE_OPTION, option, BYTES(), false));

    SPLASH_WRITER_INPUT splash;
    splash.center_mode = options.splash_center;
    std::vector<PACK_FILE> tcltk;
    if (pack_splash_wanted(options) && !pack_splash_project(options, splash, tcltk))
        return false;

    // The splash module has to be in the project before project_compile, so that it is compiled
    // along with the rest. Afterwards it is taken into splash_module and joins the PYZ separately
    // further down.
    if (pack_splash_wanted(options))
        pack_splash_module_add(project);
    PROJECT_CODE code;
    if (!project_compile(options, embed, project, code))
        return false;
    PYZ_MODULE splash_module;
    if (pack_splash_wanted(options) && !pack_splash_module_take(project, splash_module))
        return false;
    // All that belongs in the application home is gathered into one list, so names_unique can
    // catch a data file that has the name of a runtime or Tcl/Tk file before anything is written.
    home_files = runtime.files;
    home_files.insert(home_files.end(), tcltk.begin(), tcltk.end());
    home_files.insert(home_files.end(), project.data.begin(), project.data.end());
    if (!names_unique(project, home_files))
        return false;
    // With one file, the home files become archive entries and the list is emptied, so
    // project_output_write has none left to lay out. With one directory, they stay in the list for
    // it.
    if (options.onefile) {
        if (!pack_entries_add_files(spec, home_files, true, &progress))
            return false;
        home_files.clear();
    }

    project_add_namespaces(project);
    for (const PYZ_MODULE &module : project.modules) {
        // 65535 is the largest length that 16 bits can hold. The message shows the first 80 bytes
        // of the name, enough to find it.
        if (module.name.size() > 0xFFFF)
            return pack_error("%s: the module name is too long", module.name.substr(0, 80) + "...");
        // Modules count toward the same totals as the files; a module's bytes are its code and its
        // source together.
        pack_progress_add(progress, module.code.size() + module.source.size());
    }
    // A copy, so that the splash module and the script sources go into the PYZ without becoming
    // modules of the project.
    std::vector<PYZ_MODULE> pyz_entries = project.modules;
    if (pack_splash_wanted(options))
        pyz_entries.push_back(splash_module);
    // Scripts and their sources share an index. An empty source adds nothing to the PYZ.
    for (size_t i = 0; i < project.scripts.size(); i++)
        if (!code.script_sources[i].empty()) {
            // The compiled script is an archive entry of its own, not a module, so its source text
            // goes into the PYZ under a separate kind that keeps it from being taken for a module.
            PYZ_MODULE script_source;
            script_source.name = project.scripts[i].name;
            script_source.kind = PYZ_SCRIPT_SOURCE;
            script_source.source = code.script_sources[i];
            pyz_entries.push_back(script_source);
        }
    spec.entries.push_back(pack_entry('m', "vdl_pyz_importer", code.importer, true));
    spec.entries.push_back(pack_entry('m', "vdl_bootstrap", code.bootstrap, true));
    // Stored as it is: the importer reads it in place from the archive file.
    spec.entries.push_back(pack_entry('z', "modules.pyz", pyz_build(pyz_entries), false));
    // Entry scripts follow the importer, the bootstrap and the PYZ, and keep the order they have
    // in the project.
    for (size_t i = 0; i < project.scripts.size(); i++)
        spec.entries.push_back(pack_entry('s', project.scripts[i].name, code.scripts[i], true));
    if (pack_splash_wanted(options))
        spec.entries.push_back(pack_entry('l', "splash", splash_writer_build(splash, nullptr), true));
    return true;
}

// "wrote OUT (...)", then where the modules came from and what was left out.
static void summary_print(const PROJECT_OPTIONS &options, const PROJECT &project, const PROJECT_RUNTIME &runtime)
{
    // An origin is -1 for the project itself and otherwise the index of a --path, so adding one
    // gives the slot: -1 counts in slot 0, and the third path, index 2, in slot 3.
    std::vector<size_t> counts(options.paths.size() + 1, 0); // [0]: the project
    for (size_t i = 0; i < project.module_origins.size(); i++)
        counts[(size_t)(project.module_origins[i] + 1)]++;
    // The text built for the contents directory is a temporary; its c_str() stays valid because a
    // temporary lives until the whole printf call has ended.
    printf("wrote %s (%s: %zu modules in the PYZ %s, %zu entry scripts, %zu data files", options.output.c_str(),
           options.onefile ? "one file" : ("one directory, contents in " + project_home(options)).c_str(),
           project.module_sources.size(), options.sources ? "with their sources" : "without sources",
           project.scripts.size(), project.data.size());
    if (project.python_data > 0)
        printf(", %zu of them .py files that are modules too", project.python_data);
    printf(")\nmodules: %zu from the project", counts[0]);
    for (size_t i = 0; i < options.paths.size(); i++)
        printf(", %zu from %s", counts[i + 1], options.paths[i].c_str());
    printf(", %zu of the standard library reached\n", project.stdlib_modules);
    // The first name brings the label and the last one the newline, so a project without plugins
    // prints no line at all.
    for (size_t i = 0; i < project.plugins.size(); i++)
        printf("%s%s%s", i ? ", " : "plugins: ", project.plugins[i].c_str(), i + 1 == project.plugins.size() ? "\n" : "");
    printf("left out:");
    bool any = false;
    // Each --path has its own list of unused names under the same index; paths with nothing unused
    // are passed over.
    for (size_t i = 0; i < options.paths.size(); i++) {
        if (project.path_unused[i].empty())
            continue;
        printf("%s %zu not imported from %s (", any ? ";" : "", project.path_unused[i].size(),
               options.paths[i].c_str());
        // At most eight names are shown: with ten unused, eight are listed and ", ..." stands for
        // the other two, while the count in front remains ten.
        for (size_t k = 0; k < project.path_unused[i].size() && k < 8; k++)
            printf("%s%s", k ? ", " : "", project.path_unused[i][k].c_str());
        printf("%s)", project.path_unused[i].size() > 8 ? ", ..." : "");
        any = true;
    }
    // Printed even with a count of zero when no path had anything to list, so that "left out:" is
    // never followed by nothing.
    if (runtime.left_out > 0 || !any)
        printf("%s %zu runtime files not used (%.1f MiB)", any ? ";" : "", runtime.left_out,
               runtime.left_out_bytes / 1048576.0);
    // Something has been printed after "left out:" by now in every case, so the semicolon needs no
    // test. The list of names may be shorter than the count, and the dots then show it.
    if (project.stdlib_left_out > 0) {
        printf("; %zu standard library modules not reached (", project.stdlib_left_out);
        for (size_t k = 0; k < project.stdlib_left_out_names.size(); k++)
            printf("%s%s", k ? ", " : "", project.stdlib_left_out_names[k].c_str());
        printf("%s; --include NAME or --whole-runtime brings one back)",
               project.stdlib_left_out > project.stdlib_left_out_names.size() ? ", ..." : "");
    }
    printf("\n");
}

void pack_project_usage(void)
{
    fputs(project_usage, stdout);
    fputs("The executable's face (both modes):\n", stdout);
    fputs(pack_resources_usage, stdout);
}

static int project_run(PROJECT_OPTIONS &options, int argc, char **argv);

// Returns the exit status of the program: 0 for a finished pack or the help, 2 for a failure. Help
// is looked for first, so it works without a pyproject.toml and with otherwise incomplete
// arguments.
int pack_project_main(int argc, char **argv)
{
    for (int i = 1; i < argc; i++)
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            pack_project_usage();
            return 0;
        }
    PROJECT_OPTIONS options;
    std::vector<std::string> arguments;
    if (!project_pyproject_arguments(argc, argv, arguments, options.metadata))
        return 2;
    // project_parse reads an argv like main's, so the strings are handed over as pointers into
    // their own storage. The vector of strings must not change while these are in use. Parsing
    // starts at index 1, so the first element is not read as an option.
    std::vector<char *> pointers;
    for (std::string &argument : arguments)
        pointers.push_back(&argument[0]);
    int status = project_run(options, (int)pointers.size(), pointers.data());
    // project_run has many early returns; keeping it a separate function lets this cleanup follow
    // each of them, after success and failure alike.
    project_pyproject_clean(options.metadata);
    return status;
}

// Takes a build from arguments to finished output and returns 0 or 2. The steps go from cheap
// checks through collecting and compiling to the writing, so a mistake in the input ends the run
// before project_output_write is called.
static int project_run(PROJECT_OPTIONS &options, int argc, char **argv)
{
    // Set before the arguments are parsed, so it serves as a default that a later option can
    // replace.
    if (options.metadata.version_from_file)
        options.resources.version_text = options.metadata.version;
    if (!project_parse(argc, argv, options))
        return 2;
    PYTHON_EMBED embed;
    if (!python_embed_describe(options.embed_dir, &embed)) {
        pack_error("%s: no pythonXY.dll: not a CPython embeddable distribution", options.embed_dir);
        return 2;
    }
    std::error_code error;
    // Checked apart from the DLL because the distribution's interpreter has to run here to compile
    // the project, not only go along with it.
    if (!fs::is_regular_file(fs::u8path(options.embed_dir) / "python.exe", error)) {
        pack_error("%s: no python.exe, which compiles the project: not a whole CPython embeddable distribution",
                   options.embed_dir);
        return 2;
    }
    // The launcher's content is not used in this function; reading it now makes a wrong path fail
    // before the long work starts.
    BYTES launcher_check;
    if (!project_environments(options, embed) || !read_input_file(options.launcher, launcher_check) ||
        !project_output_guard(options))
        return 2;
    // Has to come before project_collect, which walks the source directory with these options: an
    // output lying inside the source must not be collected as input.
    project_skip_output(options);
    PROJECT project;
    PROJECT_RUNTIME runtime;
    // The order matters, since each step works on what the earlier ones left in the project: its
    // own files are collected and analysed before the --path libraries are taken in, and the
    // runtime is chosen last, when everything that may need it is known. The first failure skips
    // the rest.
    if (!project_collect(options, project) || !project_pyproject_files(options, project) ||
        !project_analyse(options, embed, project) ||
        !project_collect_paths(options, project) || !project_check_binaries(options, embed, project) ||
        !project_runtime_select(options, embed, project, runtime))
        return 2;
    ARCHIVE_WRITER_INPUT spec;
    std::vector<PACK_FILE> home_files;
    PACK_PROGRESS progress;
    // When standard error goes to a file or a pipe, nothing is drawn, which keeps the carriage
    // returns out of logs.
    progress.shown = pack_stderr_is_terminal();
    if (!project_spec(options, embed, project, runtime, spec, home_files, progress))
        return 2;
    if (!project_output_write(options, spec, home_files, progress))
        return 2;
    // Comes only after the output was written, so "wrote" is not said of a failed pack.
    summary_print(options, project, runtime);
    return 0;
}
