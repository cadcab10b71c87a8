// The runtime an application needs from the distribution, and the binaries
// among its files that cannot load.
//
// The interpreter and its standard library always go in. An extension module
// of the distribution goes in when the analysis reached it, and a DLL of the
// distribution when something that goes in loads it (read from the import
// tables), so that _ssl brings libssl and libcrypto, and python38.dll its C
// runtime. The standard library zip is the analysis' trimmed copy (the
// modules reached and the interpreter's start-up set). --whole-runtime takes
// every file, and the whole zip, as before.
#include <ctype.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "pack_files.h"
#include "pe_imports.h"
#include "project.h"

namespace fs = std::filesystem;

static std::string lower(std::string text)
{
    for (char &c : text)
        c = (char)tolower((unsigned char)c);
    return text;
}

static bool imports_of(const std::string &path, PE_IMPORTS &imports)
{
    BYTES bytes;
    return pack_read_file(path, bytes) && pe_imports_read(bytes.data(), bytes.size(), &imports) == 0;
}

// The packed files (project and --path) that Windows loads as binaries.
static std::vector<const PACK_FILE *> packed_binaries(const PROJECT &project)
{
    std::vector<const PACK_FILE *> binaries;
    for (const PACK_FILE &file : project.data) {
        std::string name = lower(file.name);
        if (project_ends_with(name, ".pyd") || project_ends_with(name, ".dll"))
            binaries.push_back(&file);
    }
    return binaries;
}

bool project_runtime_select(const PROJECT_OPTIONS &options, const PYTHON_EMBED &embed, const PROJECT &project,
                            PROJECT_RUNTIME &runtime)
{
    std::vector<std::pair<std::string, std::string>> all = python_embed_home_files(embed);
    std::map<std::string, size_t> by_name; // lower-case name in the home -> index in `all`
    for (size_t i = 0; i < all.size(); i++)
        by_name[lower(all[i].second)] = i;
    std::set<size_t> wanted;
    std::vector<std::string> queue; // host paths whose imports are still to read
    auto want = [&](const std::string &name) {
        auto found = by_name.find(lower(name));
        if (found != by_name.end() && wanted.insert(found->second).second)
            queue.push_back(all[found->second].first);
    };
    if (options.whole_runtime) {
        for (size_t i = 0; i < all.size(); i++)
            wanted.insert(i);
    } else {
        want(embed.library);
        want("base_library.zip");
        for (const std::string &extension : project.extensions)
            want(extension + ".pyd");
        for (const PACK_FILE *binary : packed_binaries(project))
            queue.push_back(binary->path);
    }
    while (!queue.empty()) {
        std::string path = queue.back();
        queue.pop_back();
        PE_IMPORTS imports;
        if (imports_of(path, imports))
            for (const std::string &dll : imports.dll_names)
                want(dll);
    }
    std::error_code error;
    for (size_t i = 0; i < all.size(); i++) {
        bool trimmed = !project.stdlib_trimmed.empty() && lower(all[i].second) == "base_library.zip";
        if (wanted.count(i) != 0) {
            runtime.files.push_back({all[i].second, trimmed ? project.stdlib_trimmed : all[i].first});
        } else {
            runtime.left_out++;
            runtime.left_out_bytes += fs::file_size(fs::u8path(all[i].first), error);
        }
    }
    return true;
}

// ---- Binaries that cannot load ----

// "cp38-win_amd64" for python38.dll.
static std::string wanted_tag(const PYTHON_EMBED &embed)
{
    return "cp" + std::to_string(embed.version / 100) + std::to_string(embed.version % 100) + "-win_amd64";
}

// Why Windows or this Python cannot load the file; empty when it can.
static std::string binary_fault(const PYTHON_EMBED &embed, const PACK_FILE &file)
{
    std::string name = lower(file.name.substr(file.name.find_last_of('\\') + 1));
    if (project_ends_with(name, ".so") || name.find(".so.") != std::string::npos ||
        project_ends_with(name, ".dylib"))
        return "a Linux or macOS binary, which Windows cannot load";
    bool module = project_ends_with(name, ".pyd");
    if (!module && !project_ends_with(name, ".dll"))
        return std::string();
    if (module) {
        std::string stem = name.substr(0, name.size() - 4);
        size_t dot = stem.find('.');
        std::string tag = dot == std::string::npos ? std::string() : stem.substr(dot + 1);
        if (!tag.empty() && tag != wanted_tag(embed))
            return "built for " + tag + ", not for this Python (" + wanted_tag(embed) + ")";
    }
    PE_IMPORTS imports;
    if (!imports_of(file.path, imports))
        return "not a Windows binary";
    if (imports.machine != PE_MACHINE_AMD64)
        return "not built for 64-bit Windows (x64)";
    for (const std::string &dll : imports.dll_names) {
        std::string lowered = lower(dll);
        if (lowered.compare(0, 7, "python3") == 0 && project_ends_with(lowered, ".dll") && lowered != "python3.dll" &&
            lowered != lower(embed.library))
            return "built against " + dll + ", not " + embed.library;
    }
    return std::string();
}

bool project_check_binaries(const PROJECT_OPTIONS &options, const PYTHON_EMBED &embed, const PROJECT &project)
{
    size_t faults = 0;
    for (const PACK_FILE &file : project.data) {
        std::string fault = binary_fault(embed, file);
        if (fault.empty())
            continue;
        faults++;
        if (options.strict)
            pack_error("%s: %s", file.path, fault);
        else
            pack_warning("%s: %s; packed as a data file", file.path, fault);
    }
    return !(options.strict && faults > 0) ||
           pack_error("%s", "stopped (--strict): binaries above cannot load; nothing written");
}
