// Writing the data of a splash-resources entry (type code 'l') on the build
// side: the fixed header, then the script, the image and the requirement
// list. Portable C++ for the build host and for Windows; no Windows header.
#ifndef VDL_SPLASH_WRITER_H
#define VDL_SPLASH_WRITER_H

#include <stdint.h>

#include <string>
#include <vector>

#include "archive/archive_writer.h"
#include "splash/splash_format.h"

struct SPLASH_WRITER_INPUT {
    std::string tcl_library_name = "tcl86.dll"; // each of the four names: up to 31 bytes
    std::string tk_library_name = "tk86.dll";
    std::string tcl_module_dir = "tcl8.6";
    std::string tk_module_dir = "tk8.6";
    std::string script;
    BYTES image;
    std::vector<std::string> requirements; // archive entry names
    uint32_t center_mode = SPLASH_CENTER_DEFAULT;
};

// Where the sections ended up, from the first byte of the entry data.
struct SPLASH_WRITER_LAYOUT {
    uint32_t script_offset = 0;
    uint32_t image_offset = 0;
    uint32_t requirements_offset = 0;
    uint32_t requirements_size = 0;
};

// The entry's data: header, script, image, then the requirement names, each
// NUL-terminated, back to back. `layout` may be null.
BYTES splash_writer_build(const SPLASH_WRITER_INPUT &input, SPLASH_WRITER_LAYOUT *layout);

#endif
