// Gathering: the project's files sorted into modules, entry scripts and data
// files, the entries of --path directories that the analysis took in, sorted
// the same way, and the output's own files kept out of both.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "archive/archive.h"
#include "pack_files.h"
#include "pack_platform.h"
#include "project.h"

namespace fs = std::filesystem;

bool project_ends_with(const std::string &text, const char *tail)
{
    size_t n = strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

std::string project_backslashed(std::string name)
{
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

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
    for (const std::string &part : name_components(name))
        if (part == "__pycache__" || part[0] == '.')
            return true;
    return project_ends_with(name, ".pyc") || project_ends_with(name, ".pyo");
}

// The dotted module name of a .py file, and whether it is a package's
// __init__; empty when the path is no module name.
static std::string module_name_of(const std::string &name, bool &package)
{
    std::vector<std::string> parts = name_components(name.substr(0, name.size() - 3));
    package = parts.size() > 1 && parts.back() == "__init__";
    if (package)
        parts.pop_back();
    std::string dotted;
    for (const std::string &part : parts) {
        if (!is_identifier(part))
            return std::string();
        dotted += (dotted.empty() ? "" : ".") + part;
    }
    return dotted;
}

// Directories on the way to a module that have no __init__.py are namespace packages.
void project_add_namespaces(PROJECT &project)
{
    std::vector<std::string> names;
    for (const PYZ_MODULE &module : project.modules)
        names.push_back(module.name);
    for (const std::string &name : std::vector<std::string>(names)) {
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

static std::string directory_of(const std::string &name)
{
    size_t slash = name.find_last_of('\\');
    return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

static bool is_at_or_below(const std::string &name, const std::string &path)
{
    return name == path || (name.size() > path.size() && name.compare(0, path.size(), path) == 0 &&
                            name[path.size()] == '\\');
}

// Directories (names below the project) that hold an __init__.py.
static std::set<std::string> package_directories(const std::vector<PACK_FILE> &files)
{
    std::set<std::string> packages;
    for (const PACK_FILE &file : files)
        if (file.name == "__init__.py" || project_ends_with(file.name, "\\__init__.py"))
            packages.insert(directory_of(file.name));
    return packages;
}

// A .py file that a package reads as data rather than imports: it lies in a
// directory without __init__.py inside a package's directory (templates,
// examples, fixtures).
static bool in_data_folder(const std::string &name, const std::set<std::string> &packages)
{
    std::string dir = directory_of(name);
    if (dir.empty() || packages.count(dir) != 0)
        return false;
    for (std::string up = directory_of(dir); !up.empty(); up = directory_of(up))
        if (packages.count(up) != 0)
            return true;
    return false;
}

// --py-data PATH as the project's file names spell it.
static std::string project_relative(std::string path)
{
    path = project_backslashed(path);
    while (path.compare(0, 2, ".\\") == 0)
        path.erase(0, 2);
    while (!path.empty() && path.back() == '\\')
        path.pop_back();
    return path;
}

// --py-data names paths below the project, not below a --path.
static bool python_data_wanted(const PROJECT_OPTIONS &options, const std::set<std::string> &packages,
                               const std::string &name, int origin)
{
    if (in_data_folder(name, packages))
        return true;
    for (const std::string &path : options.py_data)
        if (origin == ORIGIN_PROJECT && is_at_or_below(name, project_relative(path)))
            return true;
    return false;
}

static bool py_data_check(const PROJECT_OPTIONS &options, const std::vector<PACK_FILE> &files)
{
    for (const std::string &path : options.py_data)
        if (std::none_of(files.begin(), files.end(), [&](const PACK_FILE &f) {
                return project_ends_with(f.name, ".py") && is_at_or_below(f.name, project_relative(path));
            }))
            return pack_error("--py-data %s: no .py file at or below it in %s", path, options.project);
    return true;
}

// The entry scripts' names below the project: each --script is a path
// relative to the project or to the current directory.
static bool scripts_resolve(const PROJECT_OPTIONS &options, const std::vector<PACK_FILE> &files,
                            std::vector<std::string> &names)
{
    std::string project = pack_absolute(options.project);
    for (const std::string &script : options.scripts) {
        std::string name = project_relative(script);
        bool found = std::any_of(files.begin(), files.end(), [&](const PACK_FILE &f) { return f.name == name; });
        std::string absolute = pack_absolute(script);
        if (!found && pack_path_within(absolute, project) && absolute != project) {
            name = project_backslashed(absolute.substr(project.size() + (project == "/" ? 0 : 1)));
            found = std::any_of(files.begin(), files.end(), [&](const PACK_FILE &f) { return f.name == name; });
        }
        if (!found)
            return pack_error("%s: no such entry script in %s (a .py file given relative to the project or to the "
                              "current directory)",
                              script, options.project);
        names.push_back(name);
    }
    return true;
}

// Sorts a tree's files into modules (with their origin), entry scripts and data files.
static void files_classify(const PROJECT_OPTIONS &options, const std::vector<PACK_FILE> &files, int origin,
                           const std::vector<std::string> &scripts, PROJECT &project)
{
    std::set<std::string> packages = package_directories(files);
    for (const PACK_FILE &file : files) {
        if (project_skips(file.name))
            continue;
        bool package = false;
        std::string module =
            project_ends_with(file.name, ".py") ? module_name_of(file.name, package) : std::string();
        if (std::find(scripts.begin(), scripts.end(), file.name) != scripts.end()) {
            std::string base = file.name.substr(file.name.find_last_of('\\') + 1);
            project.scripts.push_back({base.substr(0, base.size() - 3), file.path});
        } else if (!module.empty()) {
            PYZ_MODULE entry;
            entry.name = module;
            entry.kind = package ? PYZ_MODULE_PACKAGE : PYZ_MODULE_PLAIN;
            project.modules.push_back(entry);
            project.module_sources.push_back(file);
            project.module_origins.push_back(origin);
            if (python_data_wanted(options, packages, file.name, origin)) {
                project.data.push_back(file);
                project.python_data++;
            }
        } else {
            project.data.push_back(file);
        }
    }
}

// The project and each --path hold their own files only: no virtual
// environment, no link leading out (unless --follow-links), not the output.
static PACK_TREE_RULES tree_rules(const PROJECT_OPTIONS &options, const std::string &boundary)
{
    PACK_TREE_RULES rules;
    rules.skipped = &options.skipped;
    rules.boundary = pack_canonical(boundary);
    rules.follow_links = options.follow_links;
    rules.skip_environments = true;
    rules.files_must_read = true;
    return rules;
}

// A plain file entry of a --path that the analysis took in must be there to
// be packed: a dangling link or an unreadable file is named now.
static bool path_file_check(const fs::path &full, const std::string &entry)
{
    std::error_code error;
    if (!entry_path_is_safe(entry.c_str()))
        return pack_error("%s: the name %s would be refused by the launcher", full.u8string(), entry);
    if (fs::is_symlink(full, error) && !fs::exists(full, error))
        return pack_error("%s: a link to %s, which does not exist", full.u8string(),
                          fs::read_symlink(full, error).u8string());
    FILE *file = pack_open_file(full.u8string(), "rb");
    if (file == nullptr)
        return pack_error("%s: cannot read the file: %s", full.u8string(), strerror(errno));
    fclose(file);
    return true;
}

bool project_collect(const PROJECT_OPTIONS &options, PROJECT &project)
{
    std::vector<PACK_FILE> files;
    PACK_TREE_RULES rules = tree_rules(options, options.project);
    // Its virtual environments are imported from (project_environments said so).
    std::vector<std::string> environments = options.environments;
    rules.environments = &environments;
    if (!pack_tree_files(options.project, "", files, &rules))
        return false;
    std::vector<std::string> scripts;
    if (!scripts_resolve(options, files, scripts) || !py_data_check(options, files))
        return false;
    files_classify(options, files, ORIGIN_PROJECT, scripts, project);
    for (const std::string &tree : options.trees) {
        size_t equals = tree.find('=');
        if (!pack_tree_files(tree.substr(0, equals), equals == std::string::npos ? "" : tree.substr(equals + 1),
                             project.data))
            return false;
    }
    return true;
}

bool project_collect_paths(const PROJECT_OPTIONS &options, PROJECT &project)
{
    std::error_code error;
    for (size_t i = 0; i < project.path_takes.size(); i++) {
        const PROJECT_ROOT &root = project.roots[i];
        std::vector<PACK_FILE> files;
        // A finder's module lies at root.dir itself, named root.mapped.
        fs::path mapped_at = fs::u8path(root.dir);
        PACK_TREE_RULES rules =
            tree_rules(options, root.mapped.empty() ? root.dir : mapped_at.parent_path().u8string());
        for (std::string entry : project.path_takes[i]) {
            fs::path full = fs::u8path(root.dir) / fs::u8path(entry);
            if (!root.mapped.empty()) {
                full = mapped_at;
                entry = root.mapped + (fs::is_directory(full, error) ? "" : full.extension().u8string());
            }
            if (fs::is_symlink(full, error) && fs::exists(full, error) &&
                !pack_tree_link_allowed(full.u8string(), rules))
                continue;
            if (fs::is_directory(full, error)) {
                if (!pack_tree_files(full.u8string(), entry, files, &rules))
                    return false;
            } else if (!path_file_check(full, entry)) {
                return false;
            } else {
                files.push_back({entry, full.u8string()});
            }
        }
        files_classify(options, files, root.path, {}, project);
    }
    return true;
}

// ---- The output inside the project ----

static void skip_add(PROJECT_OPTIONS &options, const std::string &path, const std::string &root)
{
    if (!pack_path_within(path, root) || path == root)
        return;
    for (const std::string &known : options.skipped)
        if (known == path)
            return;
    options.skipped.push_back(path);
    // pyproject.toml's default output, dist/NAME.exe, lies there by design.
    if (!options.metadata.output_default)
        pack_warning("%s lies inside %s: it is left out of what is packed", path, root);
}

// project_output_guard has refused every other overlap of output and input.
void project_skip_output(PROJECT_OPTIONS &options)
{
    std::string output = pack_canonical(options.output);
    std::string root = pack_canonical(options.project);
    skip_add(options, output, root);
    skip_add(options, pack_canonical(options.output + ".partial"), root);
    if (!options.onefile)
        skip_add(options, pack_canonical(project_home(options)), root);
    // pyproject.toml's default output directory holds earlier outputs, not the project.
    if (!options.metadata.default_output.empty()) {
        std::string dist = pack_canonical(fs::u8path(options.metadata.default_output).parent_path().u8string());
        if (pack_path_within(dist, root) && dist != root &&
            std::find(options.skipped.begin(), options.skipped.end(), dist) == options.skipped.end())
            options.skipped.push_back(dist);
    }
}
