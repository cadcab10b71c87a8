// Splash-resources entry data for tests and vandrel-pack.
#include "splash_builder.h"

#include <string.h>

static void put_name(BYTES &bytes, size_t position, const std::string &name)
{
    memcpy(&bytes[position], name.data(), name.size() < 31 ? name.size() : 31);
}

static uint32_t chosen(int64_t override_value, size_t computed)
{
    return override_value == PKG_KEEP ? (uint32_t)computed : (uint32_t)override_value;
}

BYTES splash_resources_build(const SPLASH_SPEC &spec)
{
    BYTES bytes(156, 0);
    put_name(bytes, 0, spec.tcl_library_name);
    put_name(bytes, 32, spec.tk_library_name);
    put_name(bytes, 64, spec.tcl_module_dir);
    put_name(bytes, 96, spec.tk_module_dir);
    size_t script_offset = bytes.size();
    bytes.insert(bytes.end(), spec.script.begin(), spec.script.end());
    size_t image_offset = bytes.size();
    bytes.insert(bytes.end(), spec.image.begin(), spec.image.end());
    size_t requirements_offset = bytes.size();
    for (const std::string &name : spec.requirements) {
        bytes.insert(bytes.end(), name.begin(), name.end());
        bytes.push_back(0);
    }
    if (spec.drop_last_requirement_nul && bytes.size() > requirements_offset)
        bytes.pop_back();
    size_t requirements_size = bytes.size() - requirements_offset;
    put_be32(bytes, 128, chosen(spec.script_size, spec.script.size()));
    put_be32(bytes, 132, chosen(spec.script_offset, script_offset));
    put_be32(bytes, 136, chosen(spec.image_size, spec.image.size()));
    put_be32(bytes, 140, chosen(spec.image_offset, image_offset));
    put_be32(bytes, 144, chosen(spec.requirements_size, requirements_size));
    put_be32(bytes, 148, chosen(spec.requirements_offset, requirements_offset));
    put_be32(bytes, 152, spec.center_mode);
    return bytes;
}
