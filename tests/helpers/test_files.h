// Files and directories for Windows tests.
#ifndef VDL_TESTS_TEST_FILES_H
#define VDL_TESTS_TEST_FILES_H

#include <functional>
#include <string>

// A new, empty directory below the temporary directory, named after `tag`.
std::string test_temp_dir(const std::string &tag);
// Removes a directory tree; true when it is gone.
bool test_remove_tree(const std::string &path);
// Directory of the running test executable (vandrelw.exe is built there too).
std::string test_bin_dir();
std::string test_launcher_path();

// Makes `link` a symbolic link to the directory `target`; true when the link
// is there and shows as a reparse point. Wine's CreateSymbolicLinkW reports
// success but makes nothing, so under Wine the host's "ln -s" makes it: a
// Unix link to a directory shows as a directory with a reparse point.
bool test_make_directory_link(const std::string &link, const std::string &target);
// Starts a program of the build host (Wine starts Unix executables, but its
// handle cannot be waited on) and waits until `done` holds, at most 10 s.
bool test_run_host_program(const wchar_t *program, const std::wstring &arguments, std::function<bool()> done);
// Removes such a link (not what it points to); true when it is gone. Wine 8
// removes a host link through no Windows call: the host's "rm" does.
bool test_remove_directory_link(const std::string &link);

std::wstring test_wide(const std::string &utf8);
std::string test_utf8(const std::wstring &wide);

#endif
