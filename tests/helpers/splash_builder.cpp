// Test splash-resources data: the splash writer lays it out, the
// malformations are applied to its output here.
#include "splash_builder.h"

#include <algorithm>

static void put_field(BYTES &bytes, size_t position, int64_t override_value)
{
    if (override_value != PKG_KEEP)
        put_be32(bytes, position, (uint32_t)override_value);
}

BYTES splash_resources_build(const SPLASH_SPEC &spec)
{
    SPLASH_WRITER_LAYOUT layout;
    BYTES bytes = splash_writer_build(spec, &layout);
    // The requirement list is the last section: its final NUL is the last byte.
    if (spec.drop_last_requirement_nul && layout.requirements_size > 0) {
        bytes.pop_back();
        put_be32(bytes, SPLASH_OFFSET_REQUIREMENTS_SIZE, layout.requirements_size - 1);
    }
    if (spec.unterminated_name_field != PKG_KEEP)
        std::fill(bytes.begin() + spec.unterminated_name_field,
                  bytes.begin() + spec.unterminated_name_field + SPLASH_NAME_LENGTH, (uint8_t)'n');
    put_field(bytes, SPLASH_OFFSET_SCRIPT_SIZE, spec.script_size);
    put_field(bytes, SPLASH_OFFSET_SCRIPT_OFFSET, spec.script_offset);
    put_field(bytes, SPLASH_OFFSET_IMAGE_SIZE, spec.image_size);
    put_field(bytes, SPLASH_OFFSET_IMAGE_OFFSET, spec.image_offset);
    put_field(bytes, SPLASH_OFFSET_REQUIREMENTS_SIZE, spec.requirements_size);
    put_field(bytes, SPLASH_OFFSET_REQUIREMENTS_OFFSET, spec.requirements_offset);
    return bytes;
}
