/*
 * Gathers what a splash screen needs: the script and optional image are read straight into the
 * writer's input, while the runtime is collected as pairs of archive name and host path. That list
 * feeds both the caller's files and the splash requirements, and only pack_tcltk_add goes on to
 * load the contents as entries.
 */
#include "pack_splash_files.h"

#include <string.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "pack_files.h"

namespace fs = std::filesystem;

static bool ends_with(const std::string &text, const char *tail)
{
    size_t n = strlen(tail);
    // The size test comes first because text.size() - n would wrap around for a text shorter than
    // the tail.
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

bool pack_splash_screen(const std::string &argument, SPLASH_WRITER_INPUT &splash)
{
    // Splits at the first comma, so "s.tcl,a,b.png" gives s.tcl and a,b.png; with no comma the
    // whole argument is the script and the image stays untouched.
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
    // The backslashes on both sides match whole folders at any depth: tk8.6\demos\x.tcl goes,
    // tk8.6\images.tcl stays.
    for (const char *skipped : {"\\demos\\", "\\images\\", "\\tzdata\\"})
        if (name.find(skipped) != std::string::npos)
            return false;
    return name.compare(0, 12, "tcl8.6\\msgs\\") != 0;
}

bool pack_tcltk_files(const std::string &dir, std::vector<PACK_FILE> &files, SPLASH_WRITER_INPUT &splash)
{
    std::error_code error;
    std::vector<PACK_FILE> libraries, scripts;
    for (const fs::directory_entry &entry : fs::directory_iterator(fs::u8path(dir) / "bin", error))
        if (ends_with(entry.path().filename().u8string(), ".dll"))
            libraries.push_back({entry.path().filename().u8string(), entry.path().u8string()});
    std::sort(libraries.begin(), libraries.end(),
              [](const PACK_FILE &a, const PACK_FILE &b) { return a.name < b.name; });
    if (error || libraries.empty())
        return pack_error("%s: no Tcl/Tk runtime (bin\\tcl86.dll, tk86.dll...) in it", dir);
    for (const char *module_dir : {"tcl8.6", "tk8.6"}) {
        std::vector<PACK_FILE> tree;
        if (!pack_tree_files(dir + "/lib/" + module_dir, module_dir, tree))
            return false;
        for (const PACK_FILE &file : tree)
            if (tcltk_file_wanted(file.name))
                scripts.push_back(file);
    }
    // Reached only once both trees are listed, so a failure above leaves the caller's files and
    // requirements unchanged.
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
    return pack_tcltk_files(dir, files, splash) && pack_entries_add_files(spec, files, compress, nullptr);
}
