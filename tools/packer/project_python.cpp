// Running the distribution's own python.exe (under Wine on Linux): the one
// interpreter whose byte code, built-in modules and standard library the
// application meets.
#include <stdio.h>

#include <filesystem>
#include <system_error>

#include "pack_files.h"
#include "pack_platform.h"
#include "project.h"

namespace fs = std::filesystem;

int project_python_run(const PYTHON_EMBED &embed, const std::vector<std::string> &arguments, const char *what,
                       const std::string &output)
{
    std::string python = embed.dir + "/python.exe";
    std::vector<std::string> command;
    if (!pack_python_command(python, what, &command))
        return -1;
    command.push_back("-B");
    command.insert(command.end(), arguments.begin(), arguments.end());
    pack_set_environment("PYTHONHASHSEED", "0"); // set constants are marshalled in hash order
    int status = pack_run_command(command);
    std::error_code error;
    if (status == 0 || (status > 0 && fs::exists(fs::u8path(output), error)))
        return status;
    fprintf(stderr, "vandrel-pack: cannot %s: %s did not run (status %d); %s\n", what, python.c_str(), status,
            pack_python_hint(python).c_str());
    return -1;
}
