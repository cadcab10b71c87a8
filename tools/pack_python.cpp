#include "pack_python.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "pack_files.h"
#include "pack_sources.h"
#include "project.h"

extern char **environ;

namespace fs = std::filesystem;

std::string pack_wine_path(const std::string &host_path)
{
    std::string path = "Z:" + fs::absolute(host_path).lexically_normal().string();
    for (char &c : path)
        if (c == '/')
            c = '\\';
    return path;
}

// Runs argv[0] with the arguments; its exit status, or -1 when it could not run.
// Its input and output are the null device and its error output a pipe that
// is copied to ours: under Wine, a Windows program whose standard handles are
// regular files may fail to set up its streams.
int pack_run_command(const std::vector<std::string> &arguments)
{
    std::vector<char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    int error_pipe[2];
    if (pipe(error_pipe) != 0)
        return -1;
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
    char chunk[4096];
    ssize_t got;
    while ((got = read(error_pipe[0], chunk, sizeof(chunk))) > 0)
        fwrite(chunk, 1, (size_t)got, stderr);
    close(error_pipe[0]);
    if (spawned != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

bool pack_compile_sources(const PYTHON_EMBED &embed, const std::vector<PACK_SOURCE> &sources)
{
    if (sources.empty())
        return true;
    std::string work;
    if (!project_work_make(work))
        return false;

    std::vector<PYTHON_COMPILE_JOB> jobs;
    for (size_t i = 0; i < sources.size(); i++) {
        std::string target = work + "/" + std::to_string(i) + ".code";
        jobs.push_back({pack_wine_path(sources[i].path), sources[i].name, pack_wine_path(target)});
    }
    // The first code object is written first: without it the interpreter did not run.
    int status = project_python_run(embed, python_embed_compile_arguments(pack_wine_path(VDL_COMPILE_DRIVER), jobs),
                                    "compile the Python files", work + "/0.code");
    bool ok = status == 0;
    if (status > 0)
        fprintf(stderr, "vandrel-pack: compiling with %s/python.exe failed (status %d)\n", embed.dir.c_str(), status);
    for (size_t i = 0; ok && i < sources.size(); i++) {
        ok = pack_read_file(work + "/" + std::to_string(i) + ".code", *sources[i].data);
        if (!ok)
            fprintf(stderr, "vandrel-pack: no code object for %s\n", sources[i].path.c_str());
    }
    project_work_remove(work);
    return ok;
}
