// Files and directories for Windows tests.
#ifndef VDL_TESTS_TEST_FILES_H
#define VDL_TESTS_TEST_FILES_H

#include <string>

// A new, empty directory below the temporary directory, named after `tag`.
std::string test_temp_dir(const std::string &tag);
// Removes a directory tree; true when it is gone.
bool test_remove_tree(const std::string &path);
// Directory of the running test executable (vandrelw.exe is built there too).
std::string test_bin_dir();
std::string test_launcher_path();

std::wstring test_wide(const std::string &utf8);
std::string test_utf8(const std::wstring &wide);

#endif
