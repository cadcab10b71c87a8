// The project mode of vandrel-pack: the .py files of a source directory are
// compiled by the embeddable distribution's own interpreter into one PYZ
// archive (entry scripts aside), every other file goes along as a data file,
// and the distribution's runtime is laid beside the executable (one
// directory) or packed inside it (one file). Everything is read, checked and
// compiled before the first byte of output is written, and a failed write
// removes what it wrote, so that bad input leaves no half-made application.
#include "pack_project.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "archive/archive.h"
#include "pack_bootstrap.h"
#include "pack_files.h"
#include "pack_python.h"
#include "python_embed.h"
#include "pyz_writer.h"

namespace fs = std::filesystem;

#ifndef VDL_PYZ_IMPORTER
#error "VDL_PYZ_IMPORTER must name tools/vdl_pyz_importer.py"
#endif
#ifndef VDL_BOOTSTRAP
#error "VDL_BOOTSTRAP must name tools/vdl_bootstrap.py"
#endif
#ifndef VDL_DEFAULT_LAUNCHER
#error "VDL_DEFAULT_LAUNCHER must name the launcher that the project mode uses by default"
#endif

// The default launcher is spliced in by joining adjacent string literals, so VDL_DEFAULT_LAUNCHER
// has to expand to a quoted string, not a bare path.
static const char project_usage[] =
    "usage: vandrel-pack --python-embed DIR --project SRC --output OUT [--script PATH]... [--onefile]\n"
    "                    [--launcher EXE] [--option TEXT]... [--tree DIR[=PREFIX]]...\n"
    "                    [--splash-screen SCRIPT[,IMAGE] --tcltk DIR [--splash-center N]]\n"
    "                    [--no-source] [--py-data PATH]... [--windowed-output FILE|none]\n"
    "Every .py file below SRC whose path is a dotted module name goes into the PYZ archive as a\n"
    "module (__init__.py makes a package), compiled by DIR's python.exe, with its source for\n"
    "tracebacks and inspect (--no-source: without); each --script (a path below SRC, default\n"
    "main.py) becomes an entry script; every other file is a data file. A .py file in a directory\n"
    "without __init__.py inside a package, or at or below a --py-data PATH (relative to SRC), is\n"
    "a data file too. __pycache__ directories, .pyc files and names starting with a dot are left out.\n"
    "When the application has no standard output or error (started from the desktop), what it\n"
    "writes there goes to %LOCALAPPDATA%\\NAME\\NAME.log (NAME: the executable's), or to FILE\n"
    "(relative: to the executable's directory), or nowhere with \"none\".\n"
    "One directory (default): the data files and the Python runtime go into the application\n"
    "home beside OUT (or the \"vdl-contents-directory\" below it). --onefile: all of it inside OUT.\n"
    "The launcher is EXE, else $VANDREL_LAUNCHER, else " VDL_DEFAULT_LAUNCHER ".\n";

// Always returns false, so a caller can write "return pack_error(...)" or "step() ||
// pack_error(...)" and fail in the same expression that reports it. The format takes up to two %s;
// with only one, the second argument is ignored, as printf does with surplus arguments.
static bool pack_error(const char *fmt, const std::string &a, const std::string &b = std::string())
{
    fprintf(stderr, "vandrel-pack: ");
    fprintf(stderr, fmt, a.c_str(), b.c_str());
    fprintf(stderr, "\n");
    return false;
}

// The length test comes first because compare would throw on a start position that wrapped below
// zero. The match is case sensitive: "A.PY" does not end with ".py".
static bool ends_with(const std::string &text, const char *tail)
{
    size_t n = strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// Names inside the application use backslashes, while host paths use slashes. Comparisons between
// names only work once both sides have gone through here.
static std::string backslashed(std::string name)
{
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

// ---- Progress on a terminal ----------------------------------------------

struct PACK_PROGRESS {
    bool shown = false; // standard error is a terminal
    size_t files = 0;
    unsigned long long bytes = 0;
    // The second in which the last line was printed; 0 lets the first file print at once.
    time_t last = 0;
};

// Counts in any case, but prints at most once per second and only on a terminal, so thousands of
// small files do not flood it. The carriage return makes each line overwrite the one before.
static void progress_add(PACK_PROGRESS &progress, size_t bytes)
{
    progress.files++;
    progress.bytes += bytes;
    time_t now = time(nullptr);
    if (!progress.shown || now == progress.last)
        return;
    progress.last = now;
    fprintf(stderr, "\rvandrel-pack: packed %zu files, %.1f MiB", progress.files, progress.bytes / 1048576.0);
    fflush(stderr);
}

// Prints the final totals over the last progress line, which may be up to a second out of date,
// and ends it with a line break so that later messages start on their own line.
static void progress_end(PACK_PROGRESS &progress)
{
    if (progress.shown && progress.files > 0)
        fprintf(stderr, "\rvandrel-pack: packed %zu files, %.1f MiB\n", progress.files, progress.bytes / 1048576.0);
}

// ---- Directory trees -------------------------------------------------------

bool pack_tree_files(const std::string &dir, const std::string &prefix, std::vector<PACK_FILE> &files)
{
    // With an error_code the filesystem calls report failures here instead of throwing, so each
    // one has to be tested by hand.
    std::error_code error;
    fs::path root = fs::u8path(dir);
    if (!fs::is_directory(root, error))
        return pack_error("%s: not a directory", dir);
    // Results gather here first and reach the caller's list only at the end, so a failure halfway
    // leaves that list as it was.
    std::vector<PACK_FILE> found;
    // By default the iterator does not descend into symbolic links to directories, while a link to
    // a regular file counts as a file. Directories themselves are not recorded, so empty ones
    // leave no trace.
    fs::recursive_directory_iterator it(root, error), end;
    for (; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file(error))
            continue;
        std::string relative = backslashed(it->path().lexically_relative(root).u8string());
        // With the prefix "assets/img", the file icons/a.png below the root becomes
        // "assets\img\icons\a.png"; without a prefix it stays "icons\a.png".
        std::string name = prefix.empty() ? relative : backslashed(prefix) + "\\" + relative;
        // Checked on the build host, so a name the launcher would refuse stops the packing instead
        // of the finished application.
        if (!entry_path_is_safe(name.c_str()))
            return pack_error("%s: the name %s would be refused by the launcher (not one plain relative path "
                              "inside the application home: a device name, a trailing dot or blank, a colon...)",
                              it->path().u8string(), name);
        found.push_back({name, it->path().u8string()});
    }
    // The loop also ends when an iteration step fails, so reaching this point does not yet mean
    // that the whole tree was seen.
    if (error)
        return pack_error("%s: cannot read the directory: %s", dir, error.message());
    // Directory order depends on the file system. Sorting by name gives the same order on each
    // run, and only within this tree: files already in the caller's list keep their place.
    std::sort(found.begin(), found.end(), [](const PACK_FILE &a, const PACK_FILE &b) { return a.name < b.name; });
    files.insert(files.end(), found.begin(), found.end());
    return true;
}

// Reads each file into memory and appends it as an entry in list order. Entries added before a
// failed read stay in the spec, so after false the caller has to give the spec up.
static bool entries_add_files(ARCHIVE_WRITER_INPUT &spec, const std::vector<PACK_FILE> &files, bool compress,
                              PACK_PROGRESS *progress)
{
    for (const PACK_FILE &file : files) {
        BYTES data;
        if (!pack_read_file(file.path, data))
            return pack_error("%s: cannot read the file", file.path);
        if (progress != nullptr)
            progress_add(*progress, data.size());
        spec.entries.push_back(pack_entry('b', file.name, data, compress));
    }
    return true;
}

bool pack_tree_add(ARCHIVE_WRITER_INPUT &spec, const std::string &argument, bool compress)
{
    // The first equals sign splits the argument: "build/docs=help" packs build/docs under "help".
    // Without one, substr(0, npos) yields the whole argument as the directory and the prefix stays
    // empty.
    size_t equals = argument.find('=');
    std::string dir = argument.substr(0, equals);
    std::string prefix = equals == std::string::npos ? std::string() : argument.substr(equals + 1);
    std::vector<PACK_FILE> files;
    return pack_tree_files(dir, prefix, files) && entries_add_files(spec, files, compress, nullptr);
}

// ---- Splash screen ----------------------------------------------------------

bool pack_splash_screen(const std::string &argument, SPLASH_WRITER_INPUT &splash)
{
    // The first comma splits the argument: "splash.tcl,logo.png" names a script and an image.
    // Without a comma the image is left untouched.
    size_t comma = argument.find(',');
    std::string script_path = argument.substr(0, comma);
    BYTES script;
    if (!pack_read_file(script_path, script))
        return pack_error("%s: cannot read the splash screen's Tcl script", script_path);
    splash.script.assign(script.begin(), script.end());
    if (comma != std::string::npos && !pack_read_file(argument.substr(comma + 1), splash.image))
        return pack_error("%s: cannot read the splash screen's image", argument.substr(comma + 1));
    return true;
}

static bool tcltk_file_wanted(const std::string &name)
{
    // The leading backslash means that these folders match only below another one:
    // "tk8.6\demos\hello" is dropped, while a name that starts with "demos\" would pass.
    for (const char *skipped : {"\\demos\\", "\\images\\", "\\tzdata\\"})
        if (name.find(skipped) != std::string::npos)
            return false;
    // The 12 is the length of "tcl8.6\msgs\". Only Tcl's own message catalogues are dropped;
    // "tk8.6\msgs\de.msg" differs in the prefix and stays.
    return name.compare(0, 12, "tcl8.6\\msgs\\") != 0;
}

// Collects the libraries of DIR/bin and the script trees of DIR/lib, and records each name twice:
// as a file to ship and as a requirement of the splash screen. Both lists are filled in one loop
// so that they cannot disagree.
bool pack_tcltk_files(const std::string &dir, std::vector<PACK_FILE> &files, SPLASH_WRITER_INPUT &splash)
{
    std::error_code error;
    std::vector<PACK_FILE> libraries, scripts;
    for (const fs::directory_entry &entry : fs::directory_iterator(fs::u8path(dir) / "bin", error))
        if (ends_with(entry.path().filename().u8string(), ".dll"))
            libraries.push_back({entry.path().filename().u8string(), entry.path().u8string()});
    // directory_iterator promises no order, so the libraries are sorted to give the same output on
    // each run.
    std::sort(libraries.begin(), libraries.end(),
              [](const PACK_FILE &a, const PACK_FILE &b) { return a.name < b.name; });
    // A missing bin directory sets the error and ends the loop at once, so it is reported here
    // together with one that holds no library.
    if (error || libraries.empty())
        return pack_error("%s: no Tcl/Tk runtime (bin\\tcl86.dll, tk86.dll...) in it", dir);
    for (const char *module_dir : {"tcl8.6", "tk8.6"}) {
        std::vector<PACK_FILE> tree;
        // The directory name doubles as the prefix: lib/tcl8.6/init.tcl becomes "tcl8.6\init.tcl".
        // A missing tree fails inside this call, which has already printed the reason.
        if (!pack_tree_files(dir + "/lib/" + module_dir, module_dir, tree))
            return false;
        for (const PACK_FILE &file : tree)
            if (tcltk_file_wanted(file.name))
                scripts.push_back(file);
    }
    for (const std::vector<PACK_FILE> *part : {&libraries, &scripts})
        for (const PACK_FILE &file : *part) {
            files.push_back(file);
            splash.requirements.push_back(file.name);
        }
    return true;
}

bool pack_tcltk_add(ARCHIVE_WRITER_INPUT &spec, SPLASH_WRITER_INPUT &splash, const std::string &dir, bool compress)
{
    std::vector<PACK_FILE> files;
    return pack_tcltk_files(dir, files, splash) && entries_add_files(spec, files, compress, nullptr);
}

// ---- Compiling with the distribution's interpreter --------------------------

struct COMPILE_JOB {
    std::string path;       // the .py file on the build host
    std::string name;       // the file name its code object carries
    // The targets below belong to the caller and must stay at the same address until compile_jobs
    // returns.
    BYTES *code;            // receives the marshalled code object
    BYTES *source;          // when set, receives the file's bytes
    const BYTES *text;      // when set, compiled instead of the file's bytes
};

// The bundle that the compile driver reads: one line per job (name, label,
// length) and the sources back to back.
static bool compile_bundle_write(const std::string &work, const std::vector<COMPILE_JOB> &jobs)
{
    std::string lines;
    BYTES sources;
    for (const COMPILE_JOB &job : jobs) {
        // Each job's text comes from one read: the bytes that are compiled are the very ones
        // handed back as source, even if the file changes meanwhile.
        BYTES text;
        if (job.text != nullptr)
            text = *job.text;
        else if (!pack_read_file(job.path, text))
            return pack_error("%s: cannot read the file", job.path);
        if (job.source != nullptr)
            *job.source = text;
        // Tab and line break separate the fields and the jobs in the list, so a path that contains
        // one would shift everything after it.
        if ((job.name + job.path).find_first_of("\t\n") != std::string::npos)
            return pack_error("%s: a tab or line break in the path is not supported", job.path);
        // A 120-byte module gives "pkg\mod.py", the host path and "120", separated by tabs. The
        // lengths are the only borders between the sources in the second file, so both files must
        // follow the same job order.
        lines += job.name + "\t" + job.path + "\t" + std::to_string(text.size()) + "\n";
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
    // Stays at or below the buffer's size throughout, so the subtractions below cannot wrap
    // around.
    size_t position = 0;
    for (const COMPILE_JOB &job : jobs) {
        // The objects are matched to the jobs by position alone, so an early end of the data is
        // blamed on the first job that has nothing left.
        if (codes.size() - position < 4)
            return pack_error("%s: no code object came back for it", job.path);
        const uint8_t *p = codes.data() + position;
        // The bytes 00 00 01 2C give 1 * 256 + 44 = 300, and the next 300 bytes are the code
        // object. The casts widen the bytes before the shift, since a high byte shifted by 24
        // would not fit an int.
        size_t length = (size_t)p[0] << 24 | (size_t)p[1] << 16 | (size_t)p[2] << 8 | p[3];
        position += 4;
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
    // A writable array, because mkdtemp replaces the six X in place. The directory is new on each
    // run, so parallel runs do not share their bundles.
    char work_template[] = "/tmp/vandrel-pack-XXXXXX";
    if (mkdtemp(work_template) == nullptr)
        return pack_error("cannot make a temporary directory: %s", strerror(errno));
    std::string work = work_template;
    bool ok = compile_bundle_write(work, jobs);
    if (ok) {
        // An empty VANDREL_WINE counts as unset, so the command does not start with an empty
        // program name.
        const char *wine = getenv("VANDREL_WINE");
        std::vector<std::string> command = {wine != nullptr && *wine ? wine : "wine",
                                            pack_wine_path(embed.dir + "/python.exe"), "-B",
                                            pack_wine_path(VDL_COMPILE_DRIVER)};
        if (progress)
            command.push_back("--progress");
        // The leading slash marks the file names: "/jobs.txt" turns into the Wine path of the work
        // directory plus "/jobs.txt", while "--bundle" is passed on as it stands.
        for (const char *argument : {"--bundle", "/jobs.txt", "/sources.bin", "/codes.bin"})
            command.push_back(argument[0] == '/' ? pack_wine_path(work + argument) : argument);
        // The final 1 replaces a seed that the environment already sets; otherwise the same input
        // could give different bytes from one user to the next.
        setenv("PYTHONHASHSEED", "0", 1);
        int status = pack_run_command(command);
        ok = status == 0;
        // Status 1 is taken to mean faulty Python input, whose errors are already on the terminal;
        // any other nonzero status is reported as a failure of the run itself, with its number.
        if (status == 1)
            pack_error("%s", "stopped: the Python files above do not compile; nothing written");
        else if (!ok)
            pack_error("compiling with %s/python.exe failed (status %s); nothing written", embed.dir,
                       std::to_string(status));
    }
    ok = ok && compile_bundle_read(work, jobs);
    // Reached on success and failure alike once the directory exists, which is why the steps above
    // set ok instead of returning. Failing to clean up does not change the result.
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return ok;
}

// ---- The project's files ----------------------------------------------------

struct PROJECT_OPTIONS {
    // An empty string means that the option was not given. project_parse fills in the launcher,
    // and main.py when no script is named.
    std::string embed_dir, project, output, launcher, splash_screen, tcltk, windowed_output;
    std::vector<std::string> scripts, options, trees, py_data;
    uint32_t splash_center = 0;
    bool onefile = false;
    bool sources = true;
};

struct PROJECT {
    // The first module_sources.size() elements pair up with module_sources by index. Namespace
    // packages have no file and are appended behind them, so inserting or sorting in one list
    // alone would give modules the wrong code.
    std::vector<PYZ_MODULE> modules;
    std::vector<PACK_FILE> module_sources; // beside `modules`, minus the namespaces
    std::vector<PACK_FILE> scripts;        // name: the entry's name ("main")
    std::vector<PACK_FILE> data;
    size_t python_data = 0;                // .py files among `data` that are modules too
};

// Bytes from 0x80 up pass unchecked, so UTF-8 names are accepted without looking at the characters
// they form. Keywords pass too: this tests the spelling, not whether an import statement could
// name it.
static bool is_identifier(const std::string &text)
{
    if (text.empty() || (text[0] >= '0' && text[0] <= '9'))
        return false;
    for (unsigned char c : text)
        if (!(c == '_' || c >= 0x80 || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')))
            return false;
    return true;
}

static std::vector<std::string> name_components(const std::string &name)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // Runs one step past the end so that the last component is stored as well: "a\b.py" gives "a"
    // and "b.py", and an empty name gives one empty component.
    for (size_t i = 0; i <= name.size(); i++)
        if (i == name.size() || name[i] == '\\') {
            parts.push_back(name.substr(start, i - start));
            start = i + 1;
        }
    return parts;
}

// Left out of a project: caches and hidden files.
static bool project_skips(const std::string &name)
{
    // Each component is tested, so a file below ".git" or "__pycache__" is left out however deep
    // it lies.
    for (const std::string &part : name_components(name))
        if (part == "__pycache__" || part[0] == '.')
            return true;
    return ends_with(name, ".pyc") || ends_with(name, ".pyo");
}

// The dotted module name of a .py file, and whether it is a package's
// __init__; empty when the path is no module name.
static std::string module_name_of(const std::string &name, bool &package)
{
    // Cuts three characters without looking, so the name must end in ".py"; project_collect tests
    // that before calling.
    std::vector<std::string> parts = name_components(name.substr(0, name.size() - 3));
    package = parts.size() > 1 && parts.back() == "__init__";
    if (package)
        parts.pop_back();
    std::string dotted;
    for (const std::string &part : parts) {
        // One bad component rejects the whole path: "pkg\my-tool.py" has no module name and ends
        // up among the data files.
        if (!is_identifier(part))
            return std::string();
        dotted += (dotted.empty() ? "" : ".") + part;
    }
    return dotted;
}

// Directories on the way to a module that have no __init__.py are namespace packages.
static void project_add_namespaces(PROJECT &project)
{
    // Serves as the list of known names. It grows with each parent added, so two modules below the
    // same directory produce one namespace entry.
    std::vector<std::string> names;
    for (const PYZ_MODULE &module : project.modules)
        names.push_back(module.name);
    // Walks over a copy, because the push_back below may move the strings of the list it extends.
    for (const std::string &name : std::vector<std::string>(names)) {
        // For "a.b.c" the parents tried are "a" and then "a.b"; the full name is a module already.
        // A parent with an __init__.py is in the list as a package and is passed over.
        for (size_t dot = name.find('.'); dot != std::string::npos; dot = name.find('.', dot + 1)) {
            std::string parent = name.substr(0, dot);
            if (std::find(names.begin(), names.end(), parent) != names.end())
                continue;
            names.push_back(parent);
            PYZ_MODULE namespace_module;
            namespace_module.name = parent;
            namespace_module.kind = PYZ_MODULE_NAMESPACE;
            project.modules.push_back(namespace_module);
        }
    }
}

// A name without a backslash gives an empty string, which stands for the project's top directory
// in the package set and in the walk upwards.
static std::string directory_of(const std::string &name)
{
    size_t slash = name.find_last_of('\\');
    return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

static bool is_at_or_below(const std::string &name, const std::string &path)
{
    // The backslash test keeps the match on whole components: "tests" covers "tests\a.py" but not
    // "tests2\a.py". The size test before it keeps the index inside the name.
    return name == path || (name.size() > path.size() && name.compare(0, path.size(), path) == 0 &&
                            name[path.size()] == '\\');
}

// Directories (names below the project) that hold an __init__.py.
static std::set<std::string> package_directories(const std::vector<PACK_FILE> &files)
{
    std::set<std::string> packages;
    for (const PACK_FILE &file : files)
        if (file.name == "__init__.py" || ends_with(file.name, "\\__init__.py"))
            packages.insert(directory_of(file.name));
    return packages;
}

// A .py file that a package reads as data rather than imports: it lies in a
// directory without __init__.py inside a package's directory (templates,
// examples, fixtures).
static bool in_data_folder(const std::string &name, const std::set<std::string> &packages)
{
    // With pkg\__init__.py present and none in pkg\templates, "pkg\templates\view.py" is in a data
    // folder. A file in "pkg" itself is not, nor is one in a directory with no package above it.
    std::string dir = directory_of(name);
    if (dir.empty() || packages.count(dir) != 0)
        return false;
    // Stops before the top directory, so an __init__.py directly in the project does not turn each
    // plain subdirectory into a data folder.
    for (std::string up = directory_of(dir); !up.empty(); up = directory_of(up))
        if (packages.count(up) != 0)
            return true;
    return false;
}

// --py-data PATH as the project's file names spell it.
static std::string project_relative(std::string path)
{
    // "./fixtures/" becomes "fixtures", the spelling that pack_tree_files gives, so that a
    // comparison by text is enough.
    path = backslashed(path);
    while (path.compare(0, 2, ".\\") == 0)
        path.erase(0, 2);
    while (!path.empty() && path.back() == '\\')
        path.pop_back();
    return path;
}

static bool python_data_wanted(const PROJECT_OPTIONS &options, const std::set<std::string> &packages,
                               const std::string &name)
{
    if (in_data_folder(name, packages))
        return true;
    for (const std::string &path : options.py_data)
        if (is_at_or_below(name, project_relative(path)))
            return true;
    return false;
}

// A --py-data path that matches no .py file is an error, so a misspelt one does not silently leave
// its files out of the data.
static bool py_data_check(const PROJECT_OPTIONS &options, const std::vector<PACK_FILE> &files)
{
    for (const std::string &path : options.py_data)
        if (std::none_of(files.begin(), files.end(), [&](const PACK_FILE &f) {
                return ends_with(f.name, ".py") && is_at_or_below(f.name, project_relative(path));
            }))
            return pack_error("--py-data %s: no .py file at or below it in %s", path, options.project);
    return true;
}

// Sorts the project's files into entry scripts, modules and data. All names are checked against
// the full listing before any file is sorted, so a wrong option fails before the compiler runs.
static bool project_collect(const PROJECT_OPTIONS &options, PROJECT &project)
{
    std::vector<PACK_FILE> files;
    if (!pack_tree_files(options.project, "", files))
        return false;
    std::vector<std::string> scripts;
    for (const std::string &script : options.scripts)
        scripts.push_back(backslashed(script));
    // Compared letter by letter: "app/main.py" matches after the slash is turned, but "./main.py"
    // does not, as listed names carry no leading dot.
    for (const std::string &script : scripts)
        if (std::none_of(files.begin(), files.end(), [&](const PACK_FILE &f) { return f.name == script; }))
            return pack_error("%s: no such entry script in %s", script, options.project);
    if (!py_data_check(options, files))
        return false;
    std::set<std::string> packages = package_directories(files);
    for (const PACK_FILE &file : files) {
        if (project_skips(file.name))
            continue;
        bool package = false;
        std::string module = ends_with(file.name, ".py") ? module_name_of(file.name, package) : std::string();
        // Asked before the module test, so an entry script does not become an importable module as
        // well.
        if (std::find(scripts.begin(), scripts.end(), file.name) != scripts.end()) {
            std::string base = file.name.substr(file.name.find_last_of('\\') + 1);
            // "app\main.py" becomes the entry "main": directory and the last three characters are
            // dropped.
            project.scripts.push_back({base.substr(0, base.size() - 3), file.path});
        } else if (!module.empty()) {
            PYZ_MODULE entry;
            entry.name = module;
            entry.kind = package ? PYZ_MODULE_PACKAGE : PYZ_MODULE_PLAIN;
            project.modules.push_back(entry);
            // Pushed together with the module, which keeps the two lists in step.
            project.module_sources.push_back(file);
            // Such a file goes in twice: compiled, so that it can still be imported, and as a
            // plain file for code that opens it by path.
            if (python_data_wanted(options, packages, file.name)) {
                project.data.push_back(file);
                project.python_data++;
            }
        } else {
            project.data.push_back(file);
        }
    }
    // Extra trees bypass the sorting above: their .py files are not compiled and their hidden
    // files are not left out. Everything in them is appended as data.
    for (const std::string &tree : options.trees) {
        size_t equals = tree.find('=');
        if (!pack_tree_files(tree.substr(0, equals), equals == std::string::npos ? "" : tree.substr(equals + 1),
                             project.data))
            return false;
    }
    return true;
}

// What the compiler gives back besides the modules' code.
struct PROJECT_CODE {
    BYTES importer, bootstrap;
    std::vector<BYTES> scripts, script_sources;
};

// Compiles modules, entry scripts and the two bootstrap modules (the PYZ
// importer, then the one that settles the application's surroundings); the
// modules' and scripts' sources are kept unless left out.
static bool project_compile(const PROJECT_OPTIONS &options, const PYTHON_EMBED &embed, PROJECT &project,
                            PROJECT_CODE &code)
{
    BYTES bootstrap_module;
    if (!pack_read_file(VDL_BOOTSTRAP, bootstrap_module))
        return pack_error("%s: cannot read the file", VDL_BOOTSTRAP);
    std::vector<std::string> script_names;
    for (const PACK_FILE &script : project.scripts)
        script_names.push_back(script.name);
    // The module's text is only the raw material: what gets compiled is this generated source,
    // which also depends on the log target, the script names and whether sources are kept.
    BYTES bootstrap_source = pack_bootstrap_source(bootstrap_module, options.windowed_output, script_names,
                                                   options.sources);

    std::vector<COMPILE_JOB> jobs;
    for (size_t i = 0; i < project.module_sources.size(); i++)
        jobs.push_back({project.module_sources[i].path, project.module_sources[i].name, &project.modules[i].code,
                        options.sources ? &project.modules[i].source : nullptr, nullptr});
    // Both lists get their final size before the jobs take addresses of their elements; growing
    // them later could leave those pointers dangling.
    code.scripts.resize(project.scripts.size());
    code.script_sources.resize(project.scripts.size());
    for (size_t i = 0; i < project.scripts.size(); i++)
        jobs.push_back({project.scripts[i].path, project.scripts[i].name + ".py", &code.scripts[i],
                        options.sources ? &code.script_sources[i] : nullptr, nullptr});
    jobs.push_back({VDL_PYZ_IMPORTER, "vdl_pyz_importer.py", &code.importer, nullptr, nullptr});
    // The path serves as a label for messages here, since the text pointer takes the place of the
    // file's content.
    jobs.push_back({VDL_BOOTSTRAP, "vdl_bootstrap.py", &code.bootstrap, nullptr, &bootstrap_source});
    return compile_jobs(embed, jobs, isatty(2) != 0);
}

// ---- Output -----------------------------------------------------------------

// What the output step wrote, so that a failure can take it back.
struct OUTPUT_LEDGER {
    std::vector<fs::path> files;
    std::vector<fs::path> directories; // created, outermost first
};

static bool ledger_make_directories(OUTPUT_LEDGER &ledger, const fs::path &dir)
{
    std::error_code error;
    std::vector<fs::path> missing;
    // Climbs from the wanted directory to the first one that exists. For "out/app/lib" with only
    // "out" present, the list becomes "out/app", "out/app/lib".
    for (fs::path p = dir; !p.empty() && !fs::exists(p, error); p = p.parent_path()) {
        missing.insert(missing.begin(), p);
        // A root directory is its own parent, so without this test the climb would not end when
        // even the root is not found.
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
    // Goes backwards through both lists, files before directories, so an inner directory is gone
    // before its parent is tried. Errors are ignored, because one leftover should not stop the
    // rest.
    for (auto it = ledger.files.rbegin(); it != ledger.files.rend(); ++it)
        fs::remove(*it, ignored);
    for (auto it = ledger.directories.rbegin(); it != ledger.directories.rend(); ++it)
        fs::remove(*it, ignored); // only when empty
}

static bool ledger_copy(OUTPUT_LEDGER &ledger, const std::string &home, const PACK_FILE &file,
                        PACK_PROGRESS &progress)
{
    std::string relative = file.name;
    // Entry names carry backslashes, which the build host would take for ordinary characters of a
    // single file name.
    std::replace(relative.begin(), relative.end(), '\\', '/');
    fs::path target = fs::u8path(home) / fs::u8path(relative);
    if (!ledger_make_directories(ledger, target.parent_path()))
        return false;
    std::error_code error;
    // Noted before the copy starts, so a file that was only partly copied, for instance on a full
    // disk, is removed as well.
    ledger.files.push_back(target);
    fs::copy_file(fs::u8path(file.path), target, fs::copy_options::overwrite_existing, error);
    if (error)
        return pack_error("cannot copy %s: %s", file.path, error.message());
    progress_add(progress, (size_t)fs::file_size(target, error));
    return true;
}

static const char contents_option[] = "vdl-contents-directory ";

// With OUT "dist/app.exe" the home is "dist", and the option "vdl-contents-directory lib" makes it
// "dist/lib". A bare "app.exe" has no parent path, hence the dot.
static std::string project_home(const PROJECT_OPTIONS &options)
{
    std::string home = fs::u8path(options.output).parent_path().u8string();
    if (home.empty())
        home = ".";
    // sizeof counts the terminating zero, so one is taken off. The trailing blank in the constant
    // keeps a longer option name with the same beginning from matching.
    for (const std::string &option : options.options)
        if (option.compare(0, sizeof(contents_option) - 1, contents_option) == 0)
            home += "/" + option.substr(sizeof(contents_option) - 1);
    return home;
}

// Writes the executable under a temporary name first: OUT appears whole or not at all.
static bool output_write(const PROJECT_OPTIONS &options, const ARCHIVE_WRITER_INPUT &spec, const std::vector<PACK_FILE> &home_files,
                         PACK_PROGRESS &progress)
{
    OUTPUT_LEDGER ledger;
    fs::path output = fs::u8path(options.output);
    bool ok = ledger_make_directories(ledger, output.parent_path().empty() ? fs::path(".") : output.parent_path());
    std::string home = project_home(options);
    // The loop condition tests ok, so the first failed copy ends it and the executable is not
    // begun. In one-file mode the list is empty and nothing is copied.
    for (size_t i = 0; ok && i < home_files.size(); i++)
        ok = ledger_copy(ledger, home, home_files[i], progress);
    progress_end(progress);
    if (ok && progress.shown)
        fprintf(stderr, "vandrel-pack: compressing and writing %s\n", options.output.c_str());
    // Lies in the same directory as OUT, so the rename stays within one file system and needs no
    // copying.
    std::string partial = options.output + ".partial";
    if (ok) {
        // Listed before writing, so a partial file is removed whether the write or the later
        // rename fails.
        ledger.files.push_back(fs::u8path(partial));
        ok = pack_write_executable(options.launcher, partial, archive_writer_build(spec, nullptr)) ||
             pack_error("cannot write %s (from the launcher %s)", partial, options.launcher);
    }
    std::error_code error;
    if (ok) {
        fs::rename(fs::u8path(partial), output, error);
        ok = !error || pack_error("cannot write %s: %s", options.output, error.message());
    }
    // Takes back the copied files too, since a runtime without its executable is of no use. On
    // success the ledger is simply dropped.
    if (!ok)
        ledger_undo(ledger);
    return ok;
}

// ---- The command ------------------------------------------------------------

bool pack_project_requested(int argc, char **argv)
{
    for (int i = 1; i < argc; i++)
        if (strcmp(argv[i], "--project") == 0)
            return true;
    return false;
}

static bool project_parse(int argc, char **argv, PROJECT_OPTIONS &options)
{
    for (int i = 1; i < argc; i++) {
        std::string flag = argv[i];
        // The two switches without a value are handled first; everything after them takes the next
        // argument as its value.
        if (flag == "--onefile") {
            options.onefile = true;
            continue;
        }
        if (flag == "--no-source") {
            options.sources = false;
            continue;
        }
        // Comes before the flag is looked up, so an unknown flag at the end of the line is
        // reported as lacking a value.
        if (i + 1 >= argc)
            return pack_error("%s needs a value (see --project --help)", flag);
        // Advances past the value, so it is not read as a flag even when it starts with dashes.
        // Single options keep the last value given; repeatable ones collect all of them in order.
        std::string value = argv[++i];
        if (flag == "--python-embed") options.embed_dir = value;
        else if (flag == "--project") options.project = value;
        else if (flag == "--output" || flag == "-o") options.output = value;
        else if (flag == "--launcher") options.launcher = value;
        else if (flag == "--script") options.scripts.push_back(value);
        else if (flag == "--option") options.options.push_back(value);
        else if (flag == "--tree") options.trees.push_back(value);
        else if (flag == "--splash-screen") options.splash_screen = value;
        else if (flag == "--tcltk") options.tcltk = value;
        else if (flag == "--splash-center") options.splash_center = (uint32_t)strtoul(value.c_str(), NULL, 10);
        else if (flag == "--windowed-output") options.windowed_output = value;
        else if (flag == "--py-data") options.py_data.push_back(value);
        else
            return pack_error("%s is not an option of the project mode (see --project --help)", flag);
    }
    if (options.embed_dir.empty() || options.project.empty() || options.output.empty())
        return pack_error("%s", "--python-embed, --project and --output are required (see --project --help)");
    if (options.scripts.empty())
        options.scripts.push_back("main.py");
    // The order is --launcher, then the environment, then the built-in default. An empty variable
    // counts as unset.
    if (options.launcher.empty()) {
        const char *launcher = getenv("VANDREL_LAUNCHER");
        options.launcher = launcher != nullptr && *launcher ? launcher : VDL_DEFAULT_LAUNCHER;
    }
    if (!options.splash_screen.empty() && options.tcltk.empty())
        return pack_error("%s", "--splash-screen needs --tcltk DIR (the Tcl/Tk runtime it runs on)");
    return true;
}

static bool read_input_file(const std::string &path, BYTES &data)
{
    return pack_read_file(path, data) || pack_error("%s: cannot read the file", path);
}

// The archive: options, then (one file) the runtime and data files, the PYZ
// importer, the PYZ, the entry scripts and the splash screen.
static bool project_spec(const PROJECT_OPTIONS &options, const PYTHON_EMBED &embed, PROJECT &project,
                         ARCHIVE_WRITER_INPUT &spec, std::vector<PACK_FILE> &home_files, PACK_PROGRESS &progress)
{
    spec.python_version = embed.version;
    spec.python_library_name = embed.library;
    for (const std::string &option : options.options)
        spec.entries.push_back(pack_entry(TOC_CODE_OPTION, option, BYTES(), false));

    // Filled in two steps, script and image first and then the requirements; it is turned into an
    // entry only at the end, once compiling has succeeded.
    SPLASH_WRITER_INPUT splash;
    splash.center_mode = options.splash_center;
    std::vector<PACK_FILE> tcltk;
    if (!options.splash_screen.empty() &&
        !(pack_splash_screen(options.splash_screen, splash) && pack_tcltk_files(options.tcltk, tcltk, splash)))
        return false;

    for (const auto &runtime : python_embed_home_files(embed))
        home_files.push_back({runtime.second, runtime.first});
    home_files.insert(home_files.end(), tcltk.begin(), tcltk.end());
    home_files.insert(home_files.end(), project.data.begin(), project.data.end());
    if (options.onefile) {
        // In one-file mode the files become compressed entries and the list is emptied, which
        // tells output_write that nothing is left to copy beside the executable. Otherwise the
        // list goes back to the caller as it is.
        if (!entries_add_files(spec, home_files, true, &progress))
            return false;
        home_files.clear();
    }

    PROJECT_CODE code;
    if (!project_compile(options, embed, project, code))
        return false;
    // Appended behind the compiled modules, so the index pairing with module_sources still holds
    // for those in front.
    project_add_namespaces(project);
    for (const PYZ_MODULE &module : project.modules) {
        // The longest name accepted has 65535 bytes. The message shows only the first 80, to stay
        // readable.
        if (module.name.size() > 0xFFFF)
            return pack_error("%s: the module name is too long", module.name.substr(0, 80) + "...");
        progress_add(progress, module.code.size() + module.source.size());
    }
    // A copy, so that the script sources added below go into the PYZ without being counted as
    // modules in the closing message.
    std::vector<PYZ_MODULE> pyz_entries = project.modules;
    for (size_t i = 0; i < project.scripts.size(); i++)
        if (!code.script_sources[i].empty()) {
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
    // Keeps the order of project.scripts, which is the sorted order of the project's files and not
    // that of the --script options.
    for (size_t i = 0; i < project.scripts.size(); i++)
        spec.entries.push_back(pack_entry('s', project.scripts[i].name, code.scripts[i], true));
    if (!options.splash_screen.empty())
        spec.entries.push_back(pack_entry('l', "splash", splash_writer_build(splash, nullptr), true));
    return true;
}

// Checks the cheap inputs first and compiles late, so a wrong path fails before Wine starts. Each
// failure has printed its reason by the time 2 is returned.
int pack_project_main(int argc, char **argv)
{
    // Looked for before parsing, so help works without the required options and wins over any
    // other argument.
    for (int i = 1; i < argc; i++)
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            fputs(project_usage, stdout);
            return 0;
        }
    PROJECT_OPTIONS options;
    if (!project_parse(argc, argv, options))
        return 2;
    PYTHON_EMBED embed;
    if (!python_embed_describe(options.embed_dir, &embed)) {
        pack_error("%s: no pythonXY.dll: not a CPython embeddable distribution", options.embed_dir);
        return 2;
    }
    // The content is not used. Reading the launcher now finds a wrong path before the compile run
    // instead of after it.
    BYTES launcher_check;
    if (!read_input_file(options.launcher, launcher_check))
        return 2;
    PROJECT project;
    if (!project_collect(options, project))
        return 2;
    ARCHIVE_WRITER_INPUT spec;
    std::vector<PACK_FILE> home_files;
    PACK_PROGRESS progress;
    progress.shown = isatty(2) != 0;
    // From here on memory holds all that goes into the executable; in one-directory mode the files
    // of the home are still only listed and are read when copied.
    if (!project_spec(options, embed, project, spec, home_files, progress))
        return 2;
    if (!output_write(options, spec, home_files, progress))
        return 2;
    // The module count includes the namespace packages that were added without a file of their
    // own.
    printf("wrote %s (%s: %zu modules in the PYZ %s, %zu entry scripts, %zu data files", options.output.c_str(),
           options.onefile ? "one file" : "one directory", project.modules.size(),
           options.sources ? "with their sources" : "without sources", project.scripts.size(), project.data.size());
    if (project.python_data > 0)
        printf(", %zu of them .py files that are modules too", project.python_data);
    printf(")\n");
    return 0;
}
