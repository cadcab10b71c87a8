// Environments as users have them: a virtual environment (given with --venv,
// or found inside the project) is used through its site-packages, and the
// editable installs of a site-packages (a .pth line or an *.egg-link naming a
// source directory, a finder mapping a module to one) bring those
// directories in as if their modules lay there.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "pack_files.h"
#include "pack_platform.h"
#include "project.h"

namespace fs = std::filesystem;

static std::string trimmed(const std::string &text)
{
    // The carriage return is in the set because file_lines splits at line feeds only, which leaves
    // one at the end of each line of a Windows text file.
    size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos)
        return std::string();
    size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(start, end - start + 1);
}

// A file that cannot be read gives no lines, just as an empty one does. Blank lines stay in as
// empty strings, so lines[0] is really the file's first line; a final line break adds no extra
// line.
static std::vector<std::string> file_lines(const fs::path &path)
{
    BYTES bytes;
    std::vector<std::string> lines;
    if (!pack_read_file(path.u8string(), bytes))
        return lines;
    std::string text(bytes.begin(), bytes.end());
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(trimmed(text.substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

// ---- Virtual environments ----

// "3.8" of pyvenv.cfg's "version = 3.8.1" (or "version_info = 3.8.1.final.0");
// empty when it names none.
static std::string environment_version(const std::string &dir)
{
    for (const std::string &line : file_lines(fs::u8path(dir) / pack_environment_marker)) {
        size_t equals = line.find('=');
        std::string key = trimmed(line.substr(0, equals));
        // The test for a missing "=" has to come before the value is cut out: npos + 1 wraps to 0
        // and would take the whole line as the value.
        if (equals == std::string::npos || (key != "version" && key != "version_info"))
            continue;
        std::string value = trimmed(line.substr(equals + 1));
        // For "3.8.1" the second dot is at 3, which leaves "3.8". With fewer than two dots the
        // search ends at npos and the value stays whole, so "3.8" is returned as it is.
        size_t second_dot = value.find('.', value.find('.') + 1);
        return value.substr(0, second_dot);
    }
    return std::string();
}

// The version is held as major * 100 + minor: 308 gives "3.8" and 312 gives "3.12".
static std::string embed_version(const PYTHON_EMBED &embed)
{
    return std::to_string(embed.version / 100) + "." + std::to_string(embed.version % 100);
}

// Lib\site-packages (made on Windows) or lib/pythonX.Y/site-packages (made
// elsewhere for this target).
static bool environment_site(const std::string &dir, const PYTHON_EMBED &embed, std::string &site)
{
    std::error_code error;
    fs::path root = fs::u8path(dir);
    if (!fs::is_regular_file(root / pack_environment_marker, error))
        return pack_error("--venv %s: no %s there: not a virtual environment", dir, pack_environment_marker);
    // An environment that states no version is accepted; only a stated one that differs is
    // refused.
    std::string version = environment_version(dir);
    if (!version.empty() && version != embed_version(embed))
        return pack_error("%s: %s", dir,
                          "a virtual environment of Python " + version + " (its " + pack_environment_marker +
                              "), but the distribution is Python " + embed_version(embed) +
                              ": make the environment with that version");
    // The first candidate that is a directory wins. The `error` overloads do not throw, so a place
    // that cannot be examined counts as absent.
    for (const fs::path &candidate : {root / "Lib" / "site-packages", root / "lib" / "site-packages",
                                      root / "lib" / ("python" + embed_version(embed)) / "site-packages"})
        if (fs::is_directory(candidate, error)) {
            site = candidate.u8string();
            return true;
        }
    return pack_error("%s: a virtual environment without Lib\\site-packages or lib/python%s/site-packages", dir,
                      embed_version(embed));
}

// Appends to options.paths, whose positions serve as --path numbers from project_roots_find on, so
// it has to run before that.
bool project_environments(PROJECT_OPTIONS &options, const PYTHON_EMBED &embed)
{
    // No boundary: this walk only looks for environments, and says nothing of links.
    PACK_TREE_RULES rules;
    rules.skip_environments = true;
    // The walk records the environments it meets in options.environments, which is read right
    // after it; the file list itself is dropped.
    rules.environments = &options.environments;
    std::vector<PACK_FILE> ignored;
    std::error_code error;
    if (fs::is_directory(fs::u8path(options.project), error) &&
        !pack_tree_files(options.project, "", ignored, &rules))
        return false;
    // The --venv ones go first, so an index at or past venvs.size() marks an environment found in
    // the project, and only those get the notice.
    std::vector<std::string> environments = options.venvs;
    environments.insert(environments.end(), options.environments.begin(), options.environments.end());
    for (size_t i = 0; i < environments.size(); i++) {
        std::string site;
        if (!environment_site(environments[i], embed, site))
            return false;
        if (i >= options.venvs.size())
            fprintf(stderr,
                    "vandrel-pack: %s is a virtual environment inside the project: not packed as data, its "
                    "site-packages is imported from\n",
                    environments[i].c_str());
        // An environment both given and found, or a site-packages already named by --path, is
        // added once.
        if (std::find(options.paths.begin(), options.paths.end(), site) == options.paths.end())
            options.paths.push_back(site);
    }
    return true;
}

// ---- Editable installs ----

// The string literals of a finder's MAPPING = {"name": "path", ...}, in order.
static std::vector<std::string> mapping_strings(const std::string &text)
{
    // Scans text rather than parsing Python: from the first brace after MAPPING to the first
    // closing brace outside quotes. {"a": "/src/a", "b": "/src/b"} gives a, /src/a, b, /src/b.
    // Without the name or the brace the loop does not start and the list is empty.
    std::vector<std::string> strings;
    size_t start = text.find("MAPPING");
    start = start == std::string::npos ? std::string::npos : text.find('{', start);
    for (size_t i = start == std::string::npos ? text.size() : start + 1; i < text.size() && text[i] != '}'; i++) {
        char quote = text[i];
        if (quote != '\'' && quote != '"')
            continue;
        std::string value;
        // Moves the outer loop's own index on to the closing quote, so a brace inside a string
        // does not end the mapping.
        for (i++; i < text.size() && text[i] != quote; i++) {
            // An escaped character is taken as itself, which turns the doubled backslashes of a
            // Windows path into single ones and keeps an escaped quote from ending the string.
            if (text[i] == '\\' && i + 1 < text.size())
                i++;
            value += text[i];
        }
        strings.push_back(value);
    }
    return strings;
}

// `path` is the index of the --path that led here. With `mapped` set, `dir` may be a single file,
// as a finder can map a name to one module; otherwise it has to be a directory.
static void root_add(PROJECT &project, int path, const std::string &dir, const std::string &mapped)
{
    std::error_code error;
    fs::path where = fs::u8path(dir);
    if (mapped.empty() ? !fs::is_directory(where, error) : !fs::exists(where, error))
        return; // made on another machine, or removed since: nothing of it can be packed
    // Compared in canonical form, so two spellings of a directory, or a .pth line naming a --path,
    // add no second root. The same place under two mapped names stays as two roots.
    std::string canonical = pack_canonical(dir);
    for (const PROJECT_ROOT &known : project.roots)
        if (pack_canonical(known.dir) == canonical && known.mapped == mapped)
            return;
    project.roots.push_back({path, dir, mapped});
}

// A .pth line names a directory (relative to the site-packages), unless it is
// code ("import ...") or a comment.
static void pth_read(PROJECT &project, int path, const fs::path &site, const fs::path &file)
{
    for (const std::string &line : file_lines(file)) {
        if (line.empty() || line[0] == '#' || line.compare(0, 6, "import") == 0)
            continue;
        fs::path dir = fs::u8path(line);
        // A relative line is joined to the site-packages and its dots are folded by text alone:
        // "../src" in /v/site-packages becomes /v/src.
        root_add(project, path, (dir.is_absolute() ? dir : site / dir).lexically_normal().u8string(), "");
    }
}

void project_roots_find(const PROJECT_OPTIONS &options, PROJECT &project)
{
    project.roots.clear();
    // All --path directories go in before any editable install, so that root i is --path i for
    // each of them; request_build relies on this.
    for (size_t i = 0; i < options.paths.size(); i++)
        project.roots.push_back({(int)i, options.paths[i], ""});
    // Walks options.paths, not the growing list of roots: the .pth files inside an editable
    // install's directory are not followed.
    for (size_t i = 0; i < options.paths.size(); i++) {
        std::error_code error;
        fs::path site = fs::u8path(options.paths[i]);
        std::vector<fs::path> entries;
        for (fs::directory_iterator it(site, error), end; !error && it != end; it.increment(error))
            entries.push_back(it->path());
        // Directory iteration has no fixed order; sorting keeps the root numbers and the request
        // the same from run to run.
        std::sort(entries.begin(), entries.end());
        for (const fs::path &entry : entries) {
            std::string name = entry.filename().u8string();
            if (project_ends_with(name, ".pth")) {
                pth_read(project, (int)i, site, entry);
            } else if (project_ends_with(name, ".egg-link")) {
                // Only the first line counts, and a relative one is taken from the site-packages.
                std::vector<std::string> lines = file_lines(entry);
                if (!lines.empty() && !lines[0].empty())
                    root_add(project, (int)i, (site / fs::u8path(lines[0])).lexically_normal().u8string(), "");
            } else if (name.compare(0, 12, "__editable__") == 0 && project_ends_with(name, "_finder.py")) {
                BYTES bytes;
                pack_read_file(entry.u8string(), bytes);
                std::vector<std::string> strings = mapping_strings(std::string(bytes.begin(), bytes.end()));
                // The strings alternate between module name and path; a last one without a partner
                // is ignored.
                for (size_t k = 0; k + 1 < strings.size(); k += 2)
                    root_add(project, (int)i, strings[k + 1], strings[k]);
            }
        }
    }
}
