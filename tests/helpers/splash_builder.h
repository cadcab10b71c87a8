// Splash-resources entry data for tests: well-formed ones from the splash
// writer, and malformed ones through the override fields, applied here.
#ifndef VDL_TESTS_SPLASH_BUILDER_H
#define VDL_TESTS_SPLASH_BUILDER_H

#include <stdint.h>

#include "archive_builder.h"
#include "splash/splash_writer.h"

struct SPLASH_SPEC : SPLASH_WRITER_INPUT {
    // Malformations, each written instead of the computed value.
    int64_t script_offset = PKG_KEEP;
    int64_t script_size = PKG_KEEP;
    int64_t image_offset = PKG_KEEP;
    int64_t image_size = PKG_KEEP;
    int64_t requirements_offset = PKG_KEEP;
    int64_t requirements_size = PKG_KEEP;
    bool drop_last_requirement_nul = false;
    int64_t unterminated_name_field = PKG_KEEP; // offset of a name field filled to its end, no NUL
};

BYTES splash_resources_build(const SPLASH_SPEC &spec);

#endif
