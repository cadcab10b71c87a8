// A CPython embeddable distribution for Windows (the zip that python.org ships:
// pythonXY.dll, pythonXY.zip, extension modules, python.exe) as the runtime of
// a packed one-directory application. Portable: used by vandrel-pack on the
// build host and by the Windows tests.
#ifndef VDL_TOOLS_PYTHON_EMBED_H
#define VDL_TOOLS_PYTHON_EMBED_H

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

struct PYTHON_EMBED {
    std::string dir;        // the distribution's directory (UTF-8)
    uint32_t version = 0;   // 308 for python38.dll
    std::string library;    // "python38.dll"
    std::string stdlib_zip; // "python38.zip"
};

// Reads the distribution in `dir`; false when it holds no pythonXY.dll.
bool python_embed_describe(const std::string &dir, PYTHON_EMBED *embed);

// What an application home needs from the distribution, as pairs of (file in
// the distribution, name in the home): the runtime library and every other
// DLL and extension module beside it, and the standard library zip as
// "base_library.zip", the first entry of the launcher's module search path.
std::vector<std::pair<std::string, std::string>> python_embed_home_files(const PYTHON_EMBED &embed);

// Copies those files into `home`, created when missing; false on the first failure.
bool python_embed_install(const PYTHON_EMBED &embed, const std::string &home);

// One source to compile: the .py file, the name tracebacks show, the target.
struct PYTHON_COMPILE_JOB {
    std::string source;
    std::string name;
    std::string target;
};

// Arguments after python.exe for compiling `jobs` with the compile driver
// (tools/on_python_exe/vdl_compile.py); every path as the interpreter sees it.
std::vector<std::string> python_embed_compile_arguments(const std::string &driver,
                                                         const std::vector<PYTHON_COMPILE_JOB> &jobs);

#endif
