// Writes the data of a splash-resources entry (type code 'l'): the 156-byte
// big-endian header, then script, image and requirement list; malformed ones
// through the override fields.
#ifndef VDL_TESTS_SPLASH_BUILDER_H
#define VDL_TESTS_SPLASH_BUILDER_H

#include <stdint.h>

#include <string>
#include <vector>

#include "archive_builder.h"

struct SPLASH_SPEC {
    std::string tcl_library_name = "tcl86.dll"; // each of the four names: up to 31 bytes
    std::string tk_library_name = "tk86.dll";
    std::string tcl_module_dir = "tcl8.6";
    std::string tk_module_dir = "tk8.6";
    std::string script;
    BYTES image;
    std::vector<std::string> requirements; // written NUL-terminated, back to back
    uint32_t center_mode = 0;

    // Malformations, each written instead of the computed value.
    int64_t script_offset = PKG_KEEP;
    int64_t script_size = PKG_KEEP;
    int64_t image_offset = PKG_KEEP;
    int64_t image_size = PKG_KEEP;
    int64_t requirements_offset = PKG_KEEP;
    int64_t requirements_size = PKG_KEEP;
    bool drop_last_requirement_nul = false;
};

BYTES splash_resources_build(const SPLASH_SPEC &spec);

#endif
