// vandrel-pack: builds a launcher executable with an appended PKG archive, or
// a side-loaded .pkg, from files, scripts and options; lists an archive's TOC.
#ifdef _WIN32
#include <windows.h>

#include "platform/platform.h"
#endif

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_writer.h"
#include "pack_files.h"
#include "pack_project.h"
#include "pack_resources.h"
#include "pack_splash_files.h"
#include "pack_tree.h"
#include "pack_python.h"
#include "python_embed.h"
#include "splash/splash_writer.h"

// Printed by --help below the text of pack_project_usage, hence the line break it starts with.
static const char usage[] =
    "\nThe file-by-file mode builds an archive entry by entry:\n"
    "usage: vandrel-pack --launcher EXE --output OUT [--sideload] [--python-version N] [--python-library NAME]\n"
    "                    [--python-embed DIR] [--compress | --store] ENTRY...\n"
    "       vandrel-pack --list FILE\n"
    "entries (in TOC order; --compress/--store apply to the entries after them):\n"
    "  --file NAME=PATH        file to extract ('b')\n"
    "  --script NAME=PATH      entry script ('s')\n"
    "  --module NAME=PATH      bootstrap module ('m')\n"
    "  --pyz NAME=PATH         PYZ archive ('z')\n"
    "  --splash PATH           splash resources ('l') from a file\n"
    "  --splash-script PATH    splash resources ('l', added last) composed from a Tcl script,\n"
    "  --splash-image PATH     an image handed to it as _image_data,\n"
    "  --splash-requirement NAME  an entry to extract before Tcl/Tk is loaded (repeatable),\n"
    "  --splash-center N       and a screen area (0 default, 1 virtual, 2 primary, 3 active);\n"
    "                          Tcl/Tk 8.6 is expected as tcl86.dll, tk86.dll, tcl8.6\\, tk8.6\\\n"
    "  --tree DIR[=PREFIX]     every file below DIR ('b'), named PREFIX\\RELATIVE, in name order\n"
    "  --splash-screen SCRIPT[,IMAGE]  splash resources composed from a Tcl script and an image,\n"
    "  --tcltk DIR             with the Tcl/Tk runtime in DIR (bin\\, lib\\) as files and requirements\n"
    "  --symlink NAME=TARGET   symbolic link ('n')\n"
    "  --option TEXT           run-time option ('o')\n"
    "  --entry C:NAME=PATH     any type code C; PATH '-' for no data\n"
    "With --sideload, OUT gets the launcher and the side-load signature, the archive goes\n"
    "to OUT with its last three characters replaced by \"pkg\".\n"
    "--python-embed DIR names a CPython embeddable distribution for Windows: the Python\n"
    "version and library come from it, entry scripts and modules given as .py files are\n"
    "compiled by its python.exe (run with the command in VANDREL_WINE, default \"wine\"),\n"
    "and its runtime files are copied into the application home: OUT's directory, or the\n"
    "directory an option \"vdl-contents-directory NAME\" names below it.\n";

// `fmt` is a printf format with exactly one %s for `arg`; a message without a parameter goes in as
// `arg` under the format "%s". The result is the exit status 2, so a caller can end the run with
// `return fail(...)`.
static int fail(const char *fmt, const char *arg)
{
    fprintf(stderr, "vandrel-pack: ");
    fprintf(stderr, fmt, arg);
    fprintf(stderr, "\n");
    return 2;
}

// Returns the exit status: 0 after the listing, 2 when the archive cannot be opened. The zlib
// column shows "yes" only for a flag of exactly 1.
static int list_archive(const char *path)
{
    ARCHIVE *archive = archive_open(path);
    if (archive == NULL)
        return fail("no readable PKG archive in %s", path);
    printf("archive %s\nstart offset %llu\npython version %u\npython library %s\n", archive->path,
           (unsigned long long)archive->start_offset, archive->python_version, archive->python_library_name);
    printf("%-4s %-4s %12s %12s  %s\n", "type", "zlib", "length", "stored", "name");
    for (TOC_ENTRY *entry = archive->toc; entry < archive->toc_end; entry = archive_next_entry(archive, entry)) {
        printf("%-4c %-4s %12u %12u  %s\n", entry->type_code, entry->compressed == 1 ? "yes" : "no",
               entry->data_length, entry->stored_length, entry->name);
    }
    archive_close(&archive);
    return 0;
}

// NAME=PATH into its parts; false without '='.
static bool split_assignment(const std::string &text, std::string &name, std::string &value)
{
    // The first '=' splits, so "x=a=b" gives the name "x" and the value "a=b". An empty name is
    // refused, an empty value accepted; on false neither output is touched.
    size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0)
        return false;
    name = text.substr(0, equals);
    value = text.substr(equals + 1);
    return true;
}

// A .py source of a code-object entry, compiled once all entries are known.
struct PY_SOURCE {
    // An index and not a pointer: `entries` may reallocate as it grows, while an index stays right
    // as long as later entries go behind this one.
    size_t entry;
    std::string path;
};

static bool is_python_source(const std::string &path)
{
    return path.size() > 3 && path.compare(path.size() - 3, 3, ".py") == 0;
}

// Adds one entry whose data is the file's content, or nothing for the path "-". A .py file under a
// code-object type goes in with its source text for now, and its place is noted in `py_sources`
// for compile_python_sources. On false nothing has been added to either list.
static bool add_file_entry(ARCHIVE_WRITER_INPUT &spec, char code, const std::string &assignment, bool compress,
                           std::vector<PY_SOURCE> &py_sources)
{
    std::string name, path;
    if (!split_assignment(assignment, name, path))
        return false;
    BYTES data;
    if (path != "-" && !pack_read_file(path, data)) {
        fprintf(stderr, "vandrel-pack: cannot read %s\n", path.c_str());
        return false;
    }
    // The index is taken before push_back, when size() is still the position the new entry will
    // get: with two entries present it is 2.
    if ((code == 's' || code == 'm' || code == 'M') && is_python_source(path))
        py_sources.push_back({spec.entries.size(), path});
    spec.entries.push_back(pack_entry(code, name, data, compress));
    return true;
}

// Compiles the .py sources into the entries' data (compressed again where asked).
static bool compile_python_sources(ARCHIVE_WRITER_INPUT &spec, const PYTHON_EMBED *embed, const std::vector<PY_SOURCE> &py_sources)
{
    if (py_sources.empty())
        return true;
    if (embed == nullptr) {
        fprintf(stderr, "vandrel-pack: .py sources need --python-embed (the interpreter that compiles them)\n");
        return false;
    }
    std::vector<PACK_SOURCE> sources;
    for (const PY_SOURCE &source : py_sources) {
        // Each PACK_SOURCE is given the address of an entry's data, so `spec.entries` must not
        // grow or shrink until pack_compile_sources has returned. pack_main calls this after its
        // last push_back.
        ARCHIVE_WRITER_ENTRY &entry = spec.entries[source.entry];
        sources.push_back({source.path, entry.name + ".py", &entry.data});
    }
    return pack_compile_sources(*embed, sources);
}

// The trailing space belongs to the prefix, so what follows it is the directory name alone; sizeof
// - 1 leaves out the string's terminator.
static const char contents_option[] = "vdl-contents-directory ";

// The application home of a one-directory build written to `output`.
static std::string home_directory(const ARCHIVE_WRITER_INPUT &spec, const std::string &output)
{
    std::string home = std::filesystem::u8path(output).parent_path().u8string();
    if (home.empty())
        home = ".";
    // With the output "dist/app.exe" and the option "vdl-contents-directory lib" the home becomes
    // "dist/lib". The option is looked for among the entries, so they must be complete by now.
    for (const ARCHIVE_WRITER_ENTRY &entry : spec.entries)
        if (entry.type_code == 'o' && entry.name.compare(0, sizeof(contents_option) - 1, contents_option) == 0)
            home += "/" + entry.name.substr(sizeof(contents_option) - 1);
    return home;
}

static const struct {
    const char *flag;
    char code;
} file_flags[] = {{"--file", 'b'}, {"--script", 's'}, {"--module", 'm'}, {"--pyz", 'z'}};

// Runs in fixed stages: parse the arguments, prepare the resources, add a composed splash,
// describe the embeddable Python, compile the .py sources, build the archive, edit the launcher,
// write the output, and last copy the runtime. Output files are written only after the stages
// before them have succeeded. A stage that fails ends the run with status 2.
static int pack_main(int argc, char **argv)
{
    ARCHIVE_WRITER_INPUT spec;
    SPLASH_WRITER_INPUT splash;
    bool composed_splash = false;
    std::string launcher, output, embed_dir;
    bool sideload = false, compress = false, version_given = false, library_given = false;
    std::vector<PY_SOURCE> py_sources;
    PACK_RESOURCE_OPTIONS resource_options;
    PACK_RESOURCE_SET resources;
    // Project mode takes over the whole command line, so it is asked for before any flag is read
    // here.
    if (pack_project_requested(argc, argv))
        return pack_project_main(argc, argv);
    for (int i = 1; i < argc; i++) {
        std::string flag = argv[i];
        bool failed = false;
        // The resource options get the first look at each argument; `i` goes by address so that
        // the parser can step over values it uses. On `failed` the run ends without a further
        // message from here.
        if (pack_resources_parse(resource_options, argc, argv, &i, &failed)) {
            if (failed)
                return 2;
            continue;
        }
        if (flag == "--help" || flag == "-h") {
            pack_project_usage();
            fputs(usage, stdout);
            return 0;
        }
        if (flag == "--sideload") { sideload = true; continue; }
        if (flag == "--compress") { compress = true; continue; }
        if (flag == "--store") { compress = false; continue; }
        // Every flag below takes the next argument as its value, even one that starts with dashes.
        if (i + 1 >= argc)
            return fail("%s needs a value (see --help)", flag.c_str());
        std::string value = argv[++i];
        bool known = true, ok = true;
        if (flag == "--list") return list_archive(value.c_str());
        else if (flag == "--launcher") launcher = value;
        else if (flag == "--output" || flag == "-o") output = value;
        else if (flag == "--python-version") {
            spec.python_version = (uint32_t)strtoul(value.c_str(), NULL, 10);
            // Remembered apart from the number, so that a version given by hand wins over the one
            // found through --python-embed, whichever flag comes first.
            version_given = true;
        } else if (flag == "--python-library") {
            spec.python_library_name = value;
            library_given = true;
        } else if (flag == "--python-embed") embed_dir = value;
        else if (flag == "--option") spec.entries.push_back(pack_entry(TOC_CODE_OPTION, value, BYTES(), false));
        else if (flag == "--splash") ok = add_file_entry(spec, 'l', "splash=" + value, compress, py_sources);
        else if (flag == "--splash-script") {
            BYTES script;
            // A script that could be read marks the splash for composing after the loop;
            // --splash-image, --splash-requirement and --splash-center only fill `splash` and
            // produce no entry on their own.
            ok = composed_splash = pack_read_file(value, script);
            splash.script.assign(script.begin(), script.end());
        } else if (flag == "--splash-image") ok = pack_read_file(value, splash.image);
        else if (flag == "--splash-requirement") splash.requirements.push_back(value);
        else if (flag == "--splash-center") splash.center_mode = (uint32_t)strtoul(value.c_str(), NULL, 10);
        else if (flag == "--tree") ok = pack_tree_add(spec, value, compress);
        else if (flag == "--splash-screen") ok = composed_splash = pack_splash_screen(value, splash);
        else if (flag == "--tcltk") ok = pack_tcltk_add(spec, splash, value, compress);
        else if (flag == "--symlink") {
            std::string name, target;
            ok = split_assignment(value, name, target);
            BYTES link_target(target.begin(), target.end());
            link_target.push_back(0); // the target is stored with its terminator
            if (ok)
                spec.entries.push_back(pack_entry(TOC_CODE_SYMLINK, name, link_target, compress));
        } else if (flag == "--entry") {
            // "b:conf=a.txt" has the type code 'b', and the rest, "conf=a.txt", goes on as
            // NAME=PATH. Length and colon are tested first, so add_file_entry runs only on a
            // well-formed prefix.
            ok = value.size() > 2 && value[1] == ':' &&
                 add_file_entry(spec, value[0], value.substr(2), compress, py_sources);
        } else {
            known = false;
            for (const auto &file_flag : file_flags) {
                if (flag == file_flag.flag) {
                    known = true;
                    ok = add_file_entry(spec, file_flag.code, value, compress, py_sources);
                }
            }
        }
        if (!known)
            return fail("unknown option %s (see --help)", flag.c_str());
        if (!ok)
            return fail("bad entry %s", value.c_str());
    }
    if (launcher.empty() || output.empty())
        return fail("%s", "--launcher and --output are required (see --help)");
    if (!pack_resources_prepare(resource_options, &resources))
        return 2;

    // Done after the loop, so that the image, requirements and screen area may also follow
    // --splash-script on the command line. The entry is compressed whatever --compress or --store
    // said.
    if (composed_splash)
        spec.entries.push_back(pack_entry(TOC_CODE_SPLASH, "splash", splash_writer_build(splash, nullptr), true));

    PYTHON_EMBED embed;
    if (!embed_dir.empty()) {
        if (!python_embed_describe(embed_dir, &embed))
            return fail("no pythonXY.dll in %s: not a CPython embeddable distribution", embed_dir.c_str());
        if (!version_given)
            spec.python_version = embed.version;
        if (!library_given)
            spec.python_library_name = embed.library;
    }
    if (!compile_python_sources(spec, embed_dir.empty() ? nullptr : &embed, py_sources))
        return 2;

    std::error_code ignored;
    std::filesystem::path output_dir = std::filesystem::u8path(output).parent_path();
    // The error is dropped because a missing directory shows up again when the output cannot be
    // written; passing an error_code keeps a file system error from being thrown.
    if (!output_dir.empty())
        std::filesystem::create_directories(output_dir, ignored);
    BYTES archive = archive_writer_build(spec, nullptr);
    BYTES launcher_file, launcher_image;
    if (!pack_read_file(launcher, launcher_file))
        return fail("cannot read the launcher %s", launcher.c_str());
    if (!pack_resources_apply(resources, launcher_file, &launcher_image))
        return 2;
    if (sideload) {
        // "out/app.exe" gives "out/app.pkg"; an output name shorter than three characters gets
        // ".pkg" added instead, so "ab" becomes "ab.pkg".
        std::string pkg = output.size() >= 3 ? output.substr(0, output.size() - 3) + "pkg" : output + ".pkg";
        if (!pack_write_file(output, archive_writer_sideload_executable(launcher_image)) ||
            !pack_write_file(pkg, archive))
            return fail("cannot write %s", output.c_str());
        printf("wrote %s and %s (%zu entries)\n", output.c_str(), pkg.c_str(), spec.entries.size());
    } else {
        if (!pack_write_file(output, archive_writer_executable(launcher_image, archive)))
            return fail("cannot write %s", output.c_str());
        printf("wrote %s (%zu entries)\n", output.c_str(), spec.entries.size());
    }
    // The runtime goes in last: a failure here returns 2 although the output files are already
    // written.
    if (!embed_dir.empty()) {
        std::string home = home_directory(spec, output);
        if (!python_embed_install(embed, home))
            return fail("cannot copy the Python runtime into %s (does the directory exist?)", home.c_str());
        printf("copied the Python %u runtime from %s into %s\n", embed.version, embed_dir.c_str(), home.c_str());
    }
    return 0;
}

#ifdef _WIN32
// Arguments and messages in UTF-8 on Windows too: the arguments come as UTF-16
// and the console shows UTF-8.
int wmain(int argc, wchar_t **wide_argv)
{
    SetConsoleOutputCP(CP_UTF8);
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; i++) {
        // The converted string is heap memory, given back with free below. An argument that cannot
        // be converted becomes an empty string, so that the count still matches argc.
        char *argument = wide_to_utf8(wide_argv[i], NULL, 0);
        arguments.push_back(argument != NULL ? argument : "");
        free(argument);
    }
    std::vector<char *> argv;
    // The pointers are taken only after the last push_back: a growing `arguments` could move its
    // strings, and with them the characters of short ones.
    for (std::string &argument : arguments)
        argv.push_back(&argument[0]);
    // argv[argc] is null by C convention, and argc does not count it.
    argv.push_back(nullptr);
    return pack_main(argc, argv.data());
}
#else
int main(int argc, char **argv)
{
    return pack_main(argc, argv);
}
#endif
