// vandrel-pack on Linux: python.exe runs under Wine (VANDREL_WINE, default
// "wine"), and sees this system's paths on Wine's Z: drive.
#include "pack_platform.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "pack_files.h"

extern char **environ;

namespace fs = std::filesystem;

#ifndef VDL_PYTHON_FILE_DIRS
#error "VDL_PYTHON_FILE_DIRS must name the folders of vandrel-pack's Python files, separated by colons"
#endif
#ifndef VDL_DEFAULT_LAUNCHER
#error "VDL_DEFAULT_LAUNCHER must name the launcher that vandrel-pack uses by default"
#endif

// Copies what the command writes to its standard error until the command has
// ended and nothing written is left. Not until the pipe's end: the first Wine
// program of a session starts Wine's server and services, which inherit the
// pipe and hold it open for seconds after python.exe has ended. True when it
// reaped the command (`status` set).
static bool errors_relay(int fd, pid_t pid, int *status)
{
    char chunk[4096];
    bool ended = false;
    for (;;) {
        struct pollfd wait_for = {fd, POLLIN, 0};
        int ready = poll(&wait_for, 1, ended ? 0 : 20);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready > 0) {
            ssize_t got = read(fd, chunk, sizeof(chunk));
            if (got > 0) {
                fwrite(chunk, 1, (size_t)got, stderr);
                continue;
            }
            if (got < 0 && errno == EINTR)
                continue;
            return ended; // the pipe's end
        }
        if (ended || ready < 0)
            return ended; // drained after the command ended
        ended = waitpid(pid, status, WNOHANG) == pid;
    }
}

int pack_run_command(const std::vector<std::string> &arguments)
{
    std::vector<char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    int error_pipe[2];
    if (pipe(error_pipe) != 0)
        return -1;
    // Under Wine a Windows program whose standard handles are regular files
    // may fail to set up its streams: the null device, and a pipe for errors.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, error_pipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, error_pipe[0]);
    pid_t pid;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(error_pipe[1]);
    if (spawned != 0) {
        close(error_pipe[0]);
        return -1;
    }
    int status = 0;
    bool reaped = errors_relay(error_pipe[0], pid, &status);
    close(error_pipe[0]);
    if (!reaped && waitpid(pid, &status, 0) < 0)
        return -1;
    if (!WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::string pack_python_path(const std::string &path)
{
    std::string wine_path = "Z:" + fs::absolute(fs::u8path(path)).lexically_normal().u8string();
    for (char &c : wine_path)
        if (c == '/')
            c = '\\';
    return wine_path;
}

static std::string wine_command()
{
    std::string wine = pack_environment("VANDREL_WINE");
    return wine.empty() ? "wine" : wine;
}

// Whether `command` names a program that exists: a path, or a name on PATH.
static bool command_exists(const std::string &command)
{
    if (command.find('/') != std::string::npos)
        return access(command.c_str(), X_OK) == 0;
    std::string dirs = pack_environment("PATH");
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

bool pack_python_command(const std::string &python_exe, const char *what, std::vector<std::string> *command)
{
    std::string wine = wine_command();
    if (!command_exists(wine))
        return pack_error("cannot %s: Wine (\"%s\") is not installed or not on PATH; install Wine, or set "
                          "VANDREL_WINE to the command that runs Windows programs",
                          what, wine);
    *command = {wine, pack_python_path(python_exe)};
    return true;
}

std::string pack_python_hint(const std::string &python_exe)
{
    return "check that \"" + wine_command() + " " + python_exe +
           " -c pass\" works, or set VANDREL_WINE to the command that runs Windows programs";
}

std::string pack_own_file(const char *name)
{
    if (strcmp(name, "vandrelw.exe") == 0)
        return VDL_DEFAULT_LAUNCHER;
    // Its Python files lie in the source tree, in folders by where their
    // code runs: the first folder that holds `name`.
    std::string dirs = VDL_PYTHON_FILE_DIRS, first;
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string path = dirs.substr(start, end - start) + "/" + name;
        if (access(path.c_str(), F_OK) == 0)
            return path;
        if (first.empty())
            first = path;
        start = end + 1;
    }
    return first;
}

bool pack_work_make(std::string &work)
{
    char work_template[] = "/tmp/vandrel-pack-XXXXXX";
    if (mkdtemp(work_template) == nullptr)
        return pack_error("cannot make a temporary directory: %s", strerror(errno));
    work = work_template;
    return true;
}

void pack_work_remove(const std::string &work)
{
    std::error_code ignored;
    fs::remove_all(fs::u8path(work), ignored);
}

bool pack_stderr_is_terminal()
{
    return isatty(2) != 0;
}

void pack_set_environment(const char *name, const char *value)
{
    setenv(name, value, 1);
}

std::string pack_environment(const char *name)
{
    const char *value = getenv(name);
    return value != nullptr ? value : "";
}

FILE *pack_open_file(const std::string &path, const char *mode)
{
    return fopen(path.c_str(), mode);
}

std::string pack_absolute(const std::string &path)
{
    std::string absolute = fs::absolute(fs::u8path(path)).lexically_normal().u8string();
    while (absolute.size() > 1 && absolute.back() == '/')
        absolute.pop_back();
    return absolute;
}

std::string pack_canonical(const std::string &path)
{
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(fs::u8path(pack_absolute(path)), error);
    if (error)
        return pack_absolute(path);
    return pack_absolute(resolved.u8string());
}

bool pack_path_within(const std::string &path, const std::string &base)
{
    return path == base || (path.size() > base.size() && path.compare(0, base.size(), base) == 0 &&
                            (path[base.size()] == '/' || base == "/"));
}
