/*
 * Recognises a Python distribution by the name of its runtime DLL and turns its directory into
 * plain lists that other code can act on. The description filled by python_embed_describe drives
 * the listing of home files, and python_embed_install copies exactly what that listing returns, so
 * source paths and target names are decided in one place. The directory is read afresh on each
 * call and no state is kept between calls. Paths travel as UTF-8 strings and become filesystem
 * paths only at the call that needs them.
 */
#include "python_embed.h"

#include <ctype.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::string lower(std::string text)
{
    // The cast matters for UTF-8 names: tolower is undefined for the negative values a signed char
    // gives bytes above 0x7F.
    for (char &c : text)
        c = (char)tolower((unsigned char)c);
    return text;
}

bool ends_with(const std::string &text, const std::string &tail)
{
    // The size test comes first because the subtraction would wrap around for a text shorter than
    // the tail.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// "python38.dll" gives 308, "python312.dll" 312; python3.dll (the stable ABI
// forwarder) and everything else give 0.
uint32_t library_version(const std::string &file_name)
{
    std::string name = lower(file_name);
    if (name.compare(0, 6, "python") != 0 || !ends_with(name, ".dll"))
        return 0;
    // Drops the 6 characters of "python" and the 4 of ".dll"; both tests above passed, so the name
    // has at least 10 and the length cannot wrap.
    std::string digits = name.substr(6, name.size() - 10);
    // Two digits are the minimum, which turns away python3.dll and leaves stoul below something to
    // parse.
    if (digits.size() < 2 || digits[0] != '3')
        return 0;
    for (char c : digits)
        if (!isdigit((unsigned char)c))
            return 0;
    // The leading 3 becomes the 300 and the rest is the minor version: "38" gives 300 + 8, "312"
    // gives 300 + 12.
    return 300 + (uint32_t)std::stoul(digits.substr(1));
}

std::string file_name_of(const fs::directory_entry &entry)
{
    return entry.path().filename().u8string();
}

} // namespace

bool python_embed_describe(const std::string &dir, PYTHON_EMBED *embed)
{
    std::error_code error;
    fs::directory_iterator it(fs::u8path(dir), error);
    if (error)
        return false;
    for (const fs::directory_entry &entry : it) {
        std::string name = file_name_of(entry);
        uint32_t version = library_version(name);
        if (version != 0) {
            // The first match in directory order wins. The fields are written only here, so a
            // false result leaves the caller's structure as it was.
            embed->dir = dir;
            embed->version = version;
            embed->library = name;
            embed->stdlib_zip = name.substr(0, name.size() - 4) + ".zip";
            return true;
        }
    }
    return false;
}

std::vector<std::pair<std::string, std::string>> python_embed_home_files(const PYTHON_EMBED &embed)
{
    std::vector<std::pair<std::string, std::string>> files;
    std::error_code error;
    for (const fs::directory_entry &entry : fs::directory_iterator(fs::u8path(embed.dir), error)) {
        std::string name = file_name_of(entry);
        // Lower case serves the comparisons only; the home receives the name as spelled on disk.
        std::string lowered = lower(name);
        std::string source = entry.path().u8string();
        if (ends_with(lowered, ".dll") || ends_with(lowered, ".pyd"))
            files.emplace_back(source, name);
        else if (lowered == lower(embed.stdlib_zip))
            files.emplace_back(source, "base_library.zip");
    }
    // In name order, whatever order the system lists the directory in.
    std::sort(files.begin(), files.end(),
              [](const std::pair<std::string, std::string> &a, const std::pair<std::string, std::string> &b) {
                  // Compares bytes, so upper-case names come before lower-case ones.
                  return a.second < b.second;
              });
    return files;
}

bool python_embed_install(const PYTHON_EMBED &embed, const std::string &home)
{
    std::error_code created;
    // The error is not tested here: without the directory, the first copy into it fails and gives
    // false.
    fs::create_directories(fs::u8path(home), created);
    for (const auto &file : python_embed_home_files(embed)) {
        std::error_code error;
        // Overwriting lets an install be repeated over an existing home. After a failure the files
        // already copied stay there.
        fs::copy_file(fs::u8path(file.first), fs::u8path(home) / fs::u8path(file.second),
                      fs::copy_options::overwrite_existing, error);
        if (error)
            return false;
    }
    return true;
}

std::vector<std::string> python_embed_compile_arguments(const std::string &driver,
                                                         const std::vector<PYTHON_COMPILE_JOB> &jobs)
{
    // Isolated (-I) and without bytecode files (-B): the build host's
    // environment and the distribution's own directory stay untouched.
    std::vector<std::string> arguments = {"-I", "-B", driver};
    // Jobs are flattened into groups of three with no separator, so position alone tells them
    // apart: two jobs give 3 + 6 = 9 arguments.
    for (const PYTHON_COMPILE_JOB &job : jobs) {
        arguments.push_back(job.source);
        arguments.push_back(job.name);
        arguments.push_back(job.target);
    }
    return arguments;
}
