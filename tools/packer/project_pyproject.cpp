// pyproject.toml as the build file: [project] gives the executable's name,
// version information and entry point, and the project's own metadata that
// travels as a .dist-info; [tool.vandrel] holds vandrel-pack's options by their
// long names. Both turn into command-line arguments placed before the user's
// own, so that the command line overrides the file. Read with toml++.
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "pack_files.h"
#include "pack_platform.h"
#include "project.h"

namespace fs = std::filesystem;

static const char pyproject_name[] = "pyproject.toml";

// The options [tool.vandrel] may set, by the kind of value each takes.
enum PYPROJECT_KIND { PYPROJECT_FLAG, PYPROJECT_TEXT, PYPROJECT_NUMBER, PYPROJECT_LIST };

// One row per key that [tool.vandrel] accepts. The kind decides how tool_option_read checks the
// value and turns it into arguments, and the path mark decides whether path_from is applied to it.
struct PYPROJECT_OPTION {
    const char *key;
    PYPROJECT_KIND kind;
    bool path; // relative to the pyproject.toml's directory
};

// A key missing from this table is an error, so a new option has to be entered here before the
// file can set it. Keys are spelled as the long option without its two dashes. Values of
// windowed-output, contents-dir and py-data are handed on as written, while tree and splash-screen
// are only partly paths and are taken apart by path_from.
static const PYPROJECT_OPTION pyproject_options[] = {
    {"onefile", PYPROJECT_FLAG, false},          {"no-source", PYPROJECT_FLAG, false},
    {"whole-runtime", PYPROJECT_FLAG, false},    {"strict", PYPROJECT_FLAG, false},
    {"follow-links", PYPROJECT_FLAG, false},     {"splash-keep", PYPROJECT_FLAG, false},
    {"uac-admin", PYPROJECT_FLAG, false},        {"python-embed", PYPROJECT_TEXT, true},
    {"project", PYPROJECT_TEXT, true},           {"output", PYPROJECT_TEXT, true},
    {"launcher", PYPROJECT_TEXT, true},          {"splash-screen", PYPROJECT_TEXT, true},
    {"splash-image", PYPROJECT_TEXT, true},      {"tcltk", PYPROJECT_TEXT, true},
    {"icon", PYPROJECT_TEXT, true},              {"windowed-output", PYPROJECT_TEXT, false},
    {"contents-dir", PYPROJECT_TEXT, false},     {"version", PYPROJECT_TEXT, false},
    {"product-name", PYPROJECT_TEXT, false},     {"company", PYPROJECT_TEXT, false},
    {"description", PYPROJECT_TEXT, false},      {"copyright", PYPROJECT_TEXT, false},
    {"original-filename", PYPROJECT_TEXT, false}, {"version-language", PYPROJECT_TEXT, false},
    {"dpi-awareness", PYPROJECT_TEXT, false},    {"splash-center", PYPROJECT_NUMBER, false},
    {"script", PYPROJECT_LIST, true},            {"path", PYPROJECT_LIST, true},
    {"venv", PYPROJECT_LIST, true},              {"tree", PYPROJECT_LIST, true},
    {"py-data", PYPROJECT_LIST, false},          {"include", PYPROJECT_LIST, false},
    {"exclude", PYPROJECT_LIST, false},          {"option", PYPROJECT_LIST, false},
    {"include-distribution", PYPROJECT_LIST, false}, {"entry-point-group", PYPROJECT_LIST, false},
};

// One option from the file: the flag and its values (none for a flag).
struct PYPROJECT_ARGUMENT {
    std::string flag;
    std::vector<std::string> values;
    bool from_project = false; // made from [project], not written in [tool.vandrel]
};

// The line on which the value begins, as toml++ recorded it while parsing, so that a message can
// point into the file.
static std::string line_of(const toml::node &node)
{
    return std::to_string(node.source().begin.line);
}

// Reports in the form "pyproject.toml:12: what" and passes on the result of pack_error, so that a
// reader can report a fault and fail in one return statement.
static bool pyproject_fault(const std::string &file, const toml::node &node, const std::string &what)
{
    return pack_error("%s:%s", file, line_of(node) + ": " + what);
}

// A relative path in the file is relative to the file's directory; a --tree
// value keeps its "=PREFIX" and a --splash-screen its ",IMAGE".
static std::string path_from(const std::string &base, const std::string &value, const std::string &key)
{
    // The cut is at the first "=", and the inner call gets an empty key so that the directory part
    // is not cut a second time. With the base C:/app, "assets=data" becomes "C:/app/assets=data".
    if (key == "tree") {
        size_t equals = value.find('=');
        if (equals != std::string::npos)
            return path_from(base, value.substr(0, equals), "") + value.substr(equals);
    }
    // Both sides of the first comma are paths, and each is resolved on its own: with the base
    // C:/app, "a.py,b.png" becomes "C:/app/a.py,C:/app/b.png". An empty side stays empty.
    if (key == "splash-screen") {
        size_t comma = value.find(',');
        if (comma != std::string::npos)
            return path_from(base, value.substr(0, comma), "") + "," + path_from(base, value.substr(comma + 1), "");
    }
    // An empty value stays empty instead of turning into the base directory, and an absolute path
    // is returned exactly as it was written.
    fs::path path = fs::u8path(value);
    return path.is_absolute() || value.empty() ? value : (fs::u8path(base) / path).u8string();
}

static const PYPROJECT_OPTION *option_find(const std::string &key)
{
    for (const PYPROJECT_OPTION &option : pyproject_options)
        if (key == option.key)
            return &option;
    return nullptr;
}

// Turns one key of [tool.vandrel] into at most one PYPROJECT_ARGUMENT. The type of the value is
// tested before each dereference of value<T>(), which returns an empty optional for a type that
// does not fit.
static bool tool_option_read(const std::string &file, const std::string &base, const std::string &key,
                             const toml::node &value, std::vector<PYPROJECT_ARGUMENT> &arguments)
{
    const PYPROJECT_OPTION *option = option_find(key);
    if (option == nullptr)
        return pyproject_fault(file, value, "[tool.vandrel] " + key + ": not an option of vandrel-pack");
    PYPROJECT_ARGUMENT argument{"--" + key, {}};
    if (option->kind == PYPROJECT_FLAG) {
        if (!value.is_boolean())
            return pyproject_fault(file, value, "[tool.vandrel] " + key + ": must be true or false");
        // A flag travels as an argument without values, so true adds the bare flag. False adds
        // nothing at all, which has the same effect as leaving the key out.
        if (*value.value<bool>())
            arguments.push_back(argument);
        return true;
    }
    if (option->kind == PYPROJECT_NUMBER) {
        if (!value.is_integer() || *value.value<int64_t>() < 0)
            return pyproject_fault(file, value, "[tool.vandrel] " + key + ": must be a number of 0 or more");
        // The number goes back to text because everything from the file ends up as command-line
        // words: splash-center = 1 becomes "--splash-center" "1".
        argument.values.push_back(std::to_string(*value.value<int64_t>()));
    } else if (option->kind == PYPROJECT_TEXT || value.is_string()) {
        if (!value.is_string())
            return pyproject_fault(file, value, "[tool.vandrel] " + key + ": must be a string");
        argument.values.push_back(*value.value<std::string>());
    } else {
        // Only list options get this far, since a list option written as a plain string was taken
        // by the branch above: include = "a" means the same as include = ["a"].
        const toml::array *list = value.as_array();
        if (list == nullptr || !list->is_homogeneous(toml::node_type::string))
            return pyproject_fault(file, value, "[tool.vandrel] " + key + ": must be a list of strings");
        for (const toml::node &item : *list)
            argument.values.push_back(*item.value<std::string>());
    }
    // Resolved here, while the base directory is at hand. Each item of a list is resolved
    // separately, and the key goes along because tree and splash-screen values have parts of their
    // own.
    for (std::string &text : argument.values)
        if (option->path)
            text = path_from(base, text, key);
    arguments.push_back(argument);
    return true;
}

// ---- [project] ----

static bool text_of(const std::string &file, const toml::table &table, const char *key, std::string &out)
{
    const toml::node *node = table.get(key);
    if (node == nullptr)
        return true;
    if (!node->is_string())
        return pyproject_fault(file, *node, std::string("[project] ") + key + ": must be a string");
    out = *node->value<std::string>();
    return true;
}

// "2.5.1" -> "2.5.1.0": a PEP 440 version's release numbers (after an
// epoch "N!"), padded to four; empty when there are more or one is too big.
static std::string version_numbers(const std::string &version)
{
    size_t start = version.find('!') == std::string::npos ? 0 : version.find('!') + 1;
    if (start == 0 && (version[0] == 'v' || version[0] == 'V'))
        start = 1;
    std::vector<std::string> numbers;
    std::string number;
    // Runs one step past the end on purpose: the '\0' taken there closes the last number, as a dot
    // or a letter does elsewhere.
    for (size_t i = start; i <= version.size(); i++) {
        char c = i < version.size() ? version[i] : '\0';
        if (isdigit((unsigned char)c)) {
            number += c;
            continue;
        }
        // The length is tested before atol, so a long run of digits cannot overflow it. "1.70000"
        // has five digits but exceeds 65535 and gives an empty result. An empty number can occur
        // only at the start, as in "beta", because the loop passes a dot only when a digit follows
        // it.
        if (number.empty() || number.size() > 5 || atol(number.c_str()) > 65535)
            return std::string();
        // Going through a number drops leading zeros: "2024.01" gives "2024.1.0.0".
        numbers.push_back(std::to_string(atol(number.c_str())));
        number.clear();
        if (c != '.' || i + 1 >= version.size() || !isdigit((unsigned char)version[i + 1]))
            break;
    }
    if (numbers.empty() || numbers.size() > 4)
        return std::string();
    while (numbers.size() < 4)
        numbers.push_back("0");
    return numbers[0] + "." + numbers[1] + "." + numbers[2] + "." + numbers[3];
}

// The first entry point of a table of scripts ("name = module:function").
static bool entry_read(const std::string &file, const toml::table &project, const char *key,
                       PROJECT_METADATA &metadata, const char *group)
{
    const toml::node *node = project.get(key);
    if (node == nullptr)
        return true;
    const toml::table *table = node->as_table();
    if (table == nullptr)
        return pyproject_fault(file, *node, std::string("[project] ") + key + ": must be a table");
    // toml++ keeps the keys of a table sorted, so the first entry is the first by name and not by
    // position in the file: with "zeta" written above "alpha", alpha is chosen.
    for (const auto &item : *table) {
        std::string name(item.first.str());
        if (!item.second.is_string())
            return pyproject_fault(file, item.second, std::string("[project.") + key + "] " + name + ": must be "
                                                          "a string \"package.module:function\"");
        std::string target = *item.second.value<std::string>();
        // Both sides of the colon must be there: "app", ":main" and "app:" are all refused.
        // entry_script relies on this when it cuts the target at the colon without looking again.
        size_t colon = target.find(':');
        if (colon == std::string::npos || colon == 0 || colon + 1 == target.size())
            return pyproject_fault(file, item.second, std::string("[project.") + key + "] " + name + " = \"" +
                                                          target + "\": not \"package.module:function\"");
        metadata.entry_points.push_back({group, name + " = " + target});
        // Filled once and then kept, so the order in which the tables are read decides which one
        // wins.
        if (metadata.entry_target.empty()) {
            metadata.entry_name = name;
            metadata.entry_target = target;
        }
    }
    return true;
}

// Fills the metadata from [project] and checks it. It must succeed before project_arguments runs,
// which uses the version without testing it again.
static bool project_table_read(const std::string &file, const toml::table &project, PROJECT_METADATA &metadata)
{
    if (!text_of(file, project, "name", metadata.name) || !text_of(file, project, "version", metadata.version) ||
        !text_of(file, project, "description", metadata.description))
        return false;
    if (const toml::node *authors = project.get("authors")) {
        const toml::array *list = authors->as_array();
        if (list == nullptr)
            return pyproject_fault(file, *authors, "[project] authors: must be a list of tables");
        for (const toml::node &author : *list) {
            const toml::table *entry = author.as_table();
            std::string name;
            // When text_of has failed it has already reported the fault, so only an author that is
            // not a table gets a message here.
            if (entry == nullptr || !text_of(file, *entry, "name", name))
                return entry != nullptr ? false
                                        : pyproject_fault(file, author, "[project] authors: must be a list of tables");
            // Authors without a name, such as those given by e-mail alone, are left out. The
            // others are joined into one text, as in "Ann, Bob", which serves for both --company
            // and the Author line.
            if (!name.empty())
                metadata.authors += (metadata.authors.empty() ? "" : ", ") + name;
        }
    }
    if (const toml::node *dependencies = project.get("dependencies")) {
        const toml::array *list = dependencies->as_array();
        if (list == nullptr || !list->is_homogeneous(toml::node_type::string))
            return pyproject_fault(file, *dependencies, "[project] dependencies: must be a list of strings");
        for (const toml::node &item : *list)
            metadata.dependencies.push_back(*item.value<std::string>());
    }
    // gui-scripts is read before scripts, so when both tables have entries the program starts from
    // a windowed one.
    if (!entry_read(file, project, "gui-scripts", metadata, "gui_scripts") ||
        !entry_read(file, project, "scripts", metadata, "console_scripts"))
        return false;
    // Entries of these groups only travel in entry_points.txt. They never become the program's own
    // entry point, and their text is not checked for a colon.
    if (const toml::node *groups = project.get("entry-points")) {
        const toml::table *table = groups->as_table();
        if (table == nullptr)
            return pyproject_fault(file, *groups, "[project] entry-points: must be a table of tables");
        for (const auto &group : *table) {
            const toml::table *entries = group.second.as_table();
            if (entries == nullptr)
                return pyproject_fault(file, group.second, "[project.entry-points] " +
                                                               std::string(group.first.str()) + ": must be a table");
            for (const auto &entry : *entries) {
                if (!entry.second.is_string())
                    return pyproject_fault(file, entry.second, "[project.entry-points] " +
                                                                   std::string(entry.first.str()) +
                                                                   ": must be a string");
                metadata.entry_points.push_back({std::string(group.first.str()),
                                                 std::string(entry.first.str()) + " = " +
                                                     *entry.second.value<std::string>()});
            }
        }
    }
    // Refused here with its line number, so that version_numbers cannot come back empty later in
    // project_arguments. The lookup of "version" cannot be null, because the text came from that
    // key.
    if (!metadata.version.empty() && version_numbers(metadata.version).empty())
        return pyproject_fault(file, *project.get("version"),
                               "[project] version " + metadata.version +
                                   ": not a version of one to four release numbers of 0 to 65535 (such as 2.5.1)");
    return true;
}

// ---- The arguments ----

static bool given(const std::vector<std::string> &user, const std::string &flag)
{
    return std::find(user.begin(), user.end(), flag) != user.end();
}

// [project] as options: the executable's name, version information and
// entry point, unless the file's [tool.vandrel] or the command line says otherwise.
static void project_arguments(const PROJECT_METADATA &metadata, const std::string &base,
                              std::vector<PYPROJECT_ARGUMENT> &arguments)
{
    // The default output lies beside the build file and not in the current directory: the name
    // "demo" in C:/src gives C:/src/dist/demo.exe.
    if (!metadata.name.empty())
        arguments.push_back(
            {"--output", {(fs::u8path(base) / "dist" / fs::u8path(metadata.name + ".exe")).u8string()}, true});
    arguments.push_back({"--project", {base}, true});
    // The product name, description and company are passed on only together with a version;
    // without one, the output and the project directory are all that [project] sets.
    if (metadata.version.empty())
        return;
    arguments.push_back({"--version", {version_numbers(metadata.version)}, true});
    if (!metadata.name.empty())
        arguments.push_back({"--product-name", {metadata.name}, true});
    if (!metadata.description.empty())
        arguments.push_back({"--description", {metadata.description}, true});
    if (!metadata.authors.empty())
        arguments.push_back({"--company", {metadata.authors}, true});
}

// [tool.vandrel] overrides what [project] implies: the earlier of two values
// of one option goes.
static void overridden_remove(std::vector<PYPROJECT_ARGUMENT> &arguments)
{
    // Only a pair of a [project] value followed by a [tool.vandrel] value of the same flag is
    // resolved. This works because pyproject_read appends the [project] arguments first.
    for (size_t i = 0; i < arguments.size(); i++)
        for (size_t k = i + 1; k < arguments.size(); k++)
            if (arguments[i].from_project && !arguments[k].from_project && arguments[i].flag == arguments[k].flag) {
                // The index steps back because the next element moves into the freed place. At i =
                // 0 the unsigned index wraps round and the loop's i++ brings it back to 0. The
                // inner loop must then end, since i no longer names the element being compared.
                arguments.erase(arguments.begin() + (long)i--);
                break;
            }
}

// Reads the whole file into arguments in two layers, first what [project] implies and then
// [tool.vandrel], and removes the overridden ones at the end. Fails at the first fault it meets.
static bool pyproject_read(const std::string &file, std::vector<PYPROJECT_ARGUMENT> &arguments,
                           PROJECT_METADATA &metadata)
{
    BYTES bytes;
    if (!pack_read_file(file, bytes))
        return pack_error("%s: cannot read the file", file);
    toml::parse_result parsed = toml::parse(std::string_view((const char *)bytes.data(), bytes.size()), file);
    // With toml++ exceptions turned off, a syntax error comes back in the result, so this test has
    // to come before table() is used.
    if (!parsed) {
        const toml::parse_error &error = parsed.error();
        return pack_error("%s:%s", file,
                          std::to_string(error.source().begin.line) + ": " + std::string(error.description()));
    }
    const toml::table &root = parsed.table();
    // Made absolute first, because the parent of a bare "pyproject.toml" would be empty and
    // relative paths would then hang on the current directory.
    std::string base = fs::u8path(pack_absolute(file)).parent_path().u8string();
    // A non-empty file name is also the mark that a build file is in use: project_pyproject_files
    // does nothing without it.
    metadata.file = file;
    if (const toml::node *project = root.get("project")) {
        if (!project->is_table())
            return pyproject_fault(file, *project, "[project] must be a table");
        if (!project_table_read(file, *project->as_table(), metadata))
            return false;
        project_arguments(metadata, base, arguments);
    } else {
        // Without a [project] table the directory of the build file is still the project to pack,
        // but there is no name from which to make a default output.
        arguments.push_back({"--project", {base}});
    }
    const toml::node *tool = root.at_path("tool.vandrel").node();
    // Returning early skips overridden_remove, which is fine because there is nothing yet that
    // could override a [project] value.
    if (tool == nullptr)
        return true;
    if (!tool->is_table())
        return pyproject_fault(file, *tool, "[tool.vandrel] must be a table");
    for (const auto &item : *tool->as_table())
        if (!tool_option_read(file, base, std::string(item.first.str()), item.second, arguments))
            return false;
    overridden_remove(arguments);
    return true;
}

// Which pyproject.toml: --pyproject FILE|DIR, a first argument naming one
// (or its directory), --project DIR holding one, else the current directory's.
static std::string pyproject_find(std::vector<std::string> &user)
{
    std::error_code error;
    // Lets a directory stand for the pyproject.toml inside it. Any other path is returned
    // unchanged, even if nothing exists there; the caller checks that.
    auto file_in = [&](const std::string &path) {
        fs::path p = fs::u8path(path);
        return fs::is_directory(p, error) ? (p / pyproject_name).u8string() : path;
    };
    for (size_t i = 0; i + 1 < user.size(); i++)
        if (user[i] == "--pyproject") {
            std::string file = file_in(user[i + 1]);
            // The option and its value are taken out of the user's arguments, since they are used
            // up here and must not be passed on with the rest.
            user.erase(user.begin() + (long)i, user.begin() + (long)i + 2);
            return file;
        }
    // Only the very first argument can name the build file this way, because a later word without
    // a dash may be the value of an option.
    if (!user.empty() && !user[0].empty() && user[0][0] != '-') {
        std::string file = file_in(user[0]);
        user.erase(user.begin());
        return file;
    }
    // --project stays among the arguments, as it is an option in its own right. Its directory
    // settles the question: if it holds no pyproject.toml the result is empty, and the current
    // directory is not tried.
    for (size_t i = 0; i + 1 < user.size(); i++)
        if (user[i] == "--project") {
            std::string file = (fs::u8path(user[i + 1]) / pyproject_name).u8string();
            return fs::is_regular_file(fs::u8path(file), error) ? file : std::string();
        }
    return fs::is_regular_file(pyproject_name, error) ? std::string(pyproject_name) : std::string();
}

// Builds the final argument list: the program's name, then the arguments from the file that the
// user did not give, then the user's own. Needs an argc of at least 1. The metadata is filled
// along the way for project_pyproject_files.
bool project_pyproject_arguments(int argc, char **argv, std::vector<std::string> &arguments,
                                 PROJECT_METADATA &metadata)
{
    std::vector<std::string> user(argv + 1, argv + argc);
    // Has to be worked out before pyproject_find, which removes the very arguments this looks for.
    bool named = given(user, "--pyproject") || (!user.empty() && !user[0].empty() && user[0][0] != '-');
    std::string file = pyproject_find(user);
    arguments.assign(argv, argv + 1);
    if (file.empty()) {
        // Running without a build file is allowed, but then the command line must at least say
        // which project to pack.
        if (!given(user, "--project"))
            return pack_error("%s", "nothing to pack: run vandrel-pack in a directory with a pyproject.toml, give "
                                    "one (vandrel-pack DIR, or --pyproject FILE), or give --project SRC "
                                    "--python-embed DIR --output OUT (see --help)");
        arguments.insert(arguments.end(), user.begin(), user.end());
        return true;
    }
    std::error_code error;
    // Only a file the user named can be missing at this point; the other ways of finding one have
    // already tested that it exists.
    if (named && !fs::is_regular_file(fs::u8path(file), error))
        return pack_error("%s: no such file", file);
    std::vector<PYPROJECT_ARGUMENT> from_file;
    if (!pyproject_read(file, from_file, metadata))
        return false;
    // The command line overrides the file: a flag given there drops the file's.
    for (const PYPROJECT_ARGUMENT &argument : from_file) {
        // Recorded before the test for a user's flag, so default_output holds the path implied by
        // [project] even when the command line gives another. output_default is set further down,
        // only when that path is really used.
        if (argument.flag == "--output" && argument.from_project)
            metadata.default_output = argument.values[0];
        // The file's argument goes as a whole: a single --include on the command line drops the
        // file's entire include list instead of adding to it.
        if (given(user, argument.flag))
            continue;
        if (argument.flag == "--version")
            metadata.version_from_file = true;
        if (argument.flag == "--output" && argument.from_project)
            metadata.output_default = true;
        if (argument.values.empty())
            arguments.push_back(argument.flag);
        // A list becomes the flag repeated before each value: include = ["a", "b"] gives --include
        // a --include b.
        for (const std::string &value : argument.values) {
            arguments.push_back(argument.flag);
            arguments.push_back(value);
        }
    }
    // An empty entry_target later tells project_pyproject_files not to generate a script. The
    // recorded entry points stay, so entry_points.txt still lists them.
    if (given(user, "--script") || std::find(arguments.begin(), arguments.end(), "--script") != arguments.end())
        metadata.entry_target.clear(); // an entry script of one's own replaces the generated one
    arguments.insert(arguments.end(), user.begin(), user.end());
    return true;
}

// ---- Files made from [project] ----

// "my-app.x" -> "my_app_x", as a .dist-info's directory name spells it.
static std::string distribution_stem(const std::string &name)
{
    std::string stem;
    for (char c : name) {
        bool separator = c == '-' || c == '_' || c == '.';
        // A run of separators shrinks to a single underscore: "my-.app" gives "my_app".
        if (separator && !stem.empty() && stem.back() == '_')
            continue;
        stem += separator ? '_' : c;
    }
    return stem;
}

// "Requests", "requests_oauthlib" and "requests-OAuthlib" are one name.
static std::string name_key(const std::string &name)
{
    std::string key;
    for (char c : distribution_stem(name))
        key += (char)tolower((unsigned char)c);
    return key;
}

// The distribution a requirement names: "requests[socks]>=2; os_name == 'nt'" -> "requests".
static std::string requirement_name(const std::string &requirement)
{
    // The name ends at the first character that cannot belong to it, be it a bracket, a space, a
    // comparison sign or a semicolon. Extras, version bounds and markers are cut off and not
    // evaluated.
    size_t end = 0;
    while (end < requirement.size() &&
           (isalnum((unsigned char)requirement[end]) || strchr("-_.", requirement[end]) != nullptr))
        end++;
    return requirement.substr(0, end);
}

// Every dependency is installed in one of the --path directories (a
// *.dist-info or *.egg-info of its name).
static bool dependencies_check(const PROJECT_OPTIONS &options)
{
    std::vector<std::string> installed;
    for (const std::string &path : options.paths) {
        std::error_code error;
        // A directory that cannot be listed ends its loop and adds no names, so a dependency
        // expected there is then reported as not installed.
        for (fs::directory_iterator it(fs::u8path(path), error), end; !error && it != end; it.increment(error)) {
            std::string entry = it->path().filename().u8string();
            for (const char *suffix : {".dist-info", ".egg-info"})
                if (project_ends_with(entry, suffix)) {
                    std::string name = entry.substr(0, entry.size() - strlen(suffix)); // eta.egg-info: "eta"
                    // In "requests_oauthlib-1.3.1.dist-info" the name ends at the first dash, as
                    // dashes within the name are spelled as underscores there. Both sides are
                    // compared through name_key, so case and kind of separator make no difference.
                    installed.push_back(name_key(name.substr(0, name.find('-'))));
                }
        }
    }
    for (const std::string &dependency : options.metadata.dependencies) {
        std::string name = requirement_name(dependency);
        if (std::find(installed.begin(), installed.end(), name_key(name)) == installed.end())
            return pack_error("%s: the dependency %s is not installed in the environment (no *.dist-info or "
                              "*.egg-info of that name in a --path, a --venv or the project's virtual environment)",
                              options.metadata.file, "\"" + dependency + "\"");
    }
    return true;
}

static bool text_write(const std::string &path, const std::string &text)
{
    std::error_code error;
    // The error is not looked at here; the result of the write below decides whether this
    // succeeded.
    fs::create_directories(fs::u8path(path).parent_path(), error);
    return pack_write_file(path, BYTES(text.begin(), text.end())) || pack_error("%s: cannot write the file", path);
}

// The entry script that calls "package.module:function" and exits with its result.
static std::string entry_script(const std::string &target)
{
    size_t colon = target.find(':');
    std::string module = target.substr(0, colon), function = target.substr(colon + 1);
    return "# The entry point " + target + ", from pyproject.toml.\n"
           "import sys\n\n"
           "import " + module + " as _entry_module\n\n"
           "sys.exit(_entry_module." + function + "())\n";
}

static std::string metadata_text(const PROJECT_METADATA &metadata)
{
    std::string text = "Metadata-Version: 2.1\nName: " + metadata.name + "\nVersion: " + metadata.version + "\n";
    if (!metadata.description.empty())
        text += "Summary: " + metadata.description + "\n";
    if (!metadata.authors.empty())
        text += "Author: " + metadata.authors + "\n";
    // Dependencies are written as they stand in the build file, with their version bounds and
    // markers, unlike in dependencies_check, which needs only the name.
    for (const std::string &dependency : metadata.dependencies)
        text += "Requires-Dist: " + dependency + "\n";
    return text;
}

static std::string entry_points_text(const PROJECT_METADATA &metadata)
{
    std::string text, group;
    for (const auto &entry : metadata.entry_points) {
        // A heading is written whenever the group changes, so this counts on the entries of a
        // group standing next to each other, in the order the tables were read. A blank line goes
        // before each heading but the first.
        if (entry.first != group) {
            group = entry.first;
            text += (text.empty() ? "[" : "\n[") + group + "]\n";
        }
        text += entry.second + "\n";
    }
    return text;
}

// Completes the scanned project with files generated in a work directory: the entry script and the
// .dist-info. The project then holds paths into that directory, so project_pyproject_clean may run
// only after they have been read.
bool project_pyproject_files(PROJECT_OPTIONS &options, PROJECT &project)
{
    PROJECT_METADATA &metadata = options.metadata;
    if (metadata.file.empty())
        return true;
    if (!dependencies_check(options))
        return false;
    // The build file is no data of the application.
    std::string build_file = pack_canonical(metadata.file);
    // Both sides are compared in canonical form, so the build file is found however its path was
    // spelled.
    project.data.erase(std::remove_if(project.data.begin(), project.data.end(),
                                      [&](const PACK_FILE &f) { return pack_canonical(f.path) == build_file; }),
                       project.data.end());
    // Nothing would be generated in this case, so no work directory is made.
    if (metadata.entry_target.empty() && (metadata.name.empty() || metadata.version.empty()))
        return true;
    if (!pack_work_make(metadata.work))
        return false;
    if (!metadata.entry_target.empty()) {
        std::string script = metadata.work + "/" + metadata.entry_name + ".py";
        if (!text_write(script, entry_script(metadata.entry_target)))
            return false;
        project.scripts.push_back({metadata.entry_name, script});
    }
    // A .dist-info needs both name and version, for its directory name as well as its METADATA.
    // The entry script above works without them.
    if (metadata.name.empty() || metadata.version.empty())
        return true;
    std::string info = distribution_stem(metadata.name) + "-" + metadata.version + ".dist-info";
    std::vector<std::pair<std::string, std::string>> files = {{"METADATA", metadata_text(metadata)},
                                                              {"INSTALLER", "vandrel-pack\n"}};
    if (!metadata.entry_points.empty())
        files.push_back({"entry_points.txt", entry_points_text(metadata)});
    for (const auto &file : files) {
        std::string path = metadata.work + "/" + info + "/" + file.first;
        if (!text_write(path, file.second))
            return false;
        // The name inside the pack uses a backslash, as the names of PACK_FILE do, while the path
        // on disk uses slashes: "my_app-1.0.dist-info\METADATA".
        project.data.push_back({info + "\\" + file.first, path});
    }
    return true;
}

// Clearing the path makes a second call harmless, and a run that never made a work directory
// removes nothing.
void project_pyproject_clean(PROJECT_METADATA &metadata)
{
    if (!metadata.work.empty())
        pack_work_remove(metadata.work);
    metadata.work.clear();
}
