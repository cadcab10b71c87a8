// Running the distribution's own python.exe under Wine: the one interpreter
// whose byte code, built-in modules and standard library the application meets.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "pack_files.h"
#include "pack_python.h"
#include "project.h"

namespace fs = std::filesystem;

// An empty variable counts as unset. The value is used whole as one program name, never split into
// a program and arguments.
static std::string wine_command()
{
    const char *wine = getenv("VANDREL_WINE");
    return wine != nullptr && *wine ? wine : "wine";
}

// Whether `command` names a program that exists: a path, or a name on PATH.
static bool command_exists(const std::string &command)
{
    if (command.find('/') != std::string::npos)
        return access(command.c_str(), X_OK) == 0;
    const char *path = getenv("PATH");
    std::string dirs = path != nullptr ? path : "";
    // An empty element means the current directory. The <= lets a trailing one count: "/usr/bin:"
    // yields "/usr/bin", then an empty element at start 9, equal to the length.
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (access(((dir.empty() ? "." : dir) + "/" + command).c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// Returns 0 on success, a positive status when the program ran but failed, and -1 after printing
// why it could not run. The presence of `output` tells the last two apart, so that file must not
// exist before the call.
int project_python_run(const PYTHON_EMBED &embed, const std::vector<std::string> &arguments, const char *what,
                       const std::string &output)
{
    std::string wine = wine_command();
    std::string python = embed.dir + "/python.exe";
    if (!command_exists(wine)) {
        fprintf(stderr,
                "vandrel-pack: cannot %s: Wine (\"%s\") is not installed or not on PATH; install Wine, or set "
                "VANDREL_WINE to the command that runs Windows programs\n",
                what, wine.c_str());
        return -1;
    }
    // -B keeps Python from writing byte code files beside the modules it imports.
    std::vector<std::string> command = {wine, pack_wine_path(python), "-B"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    // Replaces any value the user had and stays set in this process after the call.
    setenv("PYTHONHASHSEED", "0", 1); // set constants are marshalled in hash order
    int status = pack_run_command(command);
    std::error_code error;
    if (status == 0 || (status > 0 && fs::exists(fs::u8path(output), error)))
        return status;
    fprintf(stderr,
            "vandrel-pack: cannot %s: %s did not run under \"%s\" (status %d); check that \"%s %s -c pass\" "
            "works, or set VANDREL_WINE to the command that runs Windows programs\n",
            what, python.c_str(), wine.c_str(), status, wine.c_str(), python.c_str());
    return -1;
}

bool project_work_make(std::string &work)
{
    // mkdtemp writes the chosen name over the X's, so this must be a writable array. The caller
    // later hands the directory to project_work_remove.
    char work_template[] = "/tmp/vandrel-pack-XXXXXX";
    if (mkdtemp(work_template) == nullptr)
        return pack_error("cannot make a temporary directory: %s", strerror(errno));
    work = work_template;
    return true;
}

void project_work_remove(const std::string &work)
{
    // Removal is best effort: a failure is not reported and does not change the outcome.
    std::error_code ignored;
    fs::remove_all(work, ignored);
}
