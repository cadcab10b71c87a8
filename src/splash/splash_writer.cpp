// Lays out the splash-resources entry at the offsets the launcher reads.
#include "splash/splash_writer.h"

#include <string.h>

// A name field, NUL-padded; longer names are cut to leave the terminator.
static void put_name(BYTES &bytes, size_t position, const std::string &name)
{
    size_t length = name.size() < SPLASH_NAME_LENGTH - 1 ? name.size() : SPLASH_NAME_LENGTH - 1;
    // Writes only the name's own bytes: the padding and terminator are the zeros already in
    // `bytes`, which must reach past the field. A 40-byte name keeps its first 31 bytes.
    memcpy(&bytes[position], name.data(), length);
}

// Appends the sections first and fills in the header's integers last, because each offset is known
// only once everything before it is in place.
BYTES splash_writer_build(const SPLASH_WRITER_INPUT &input, SPLASH_WRITER_LAYOUT *layout)
{
    SPLASH_WRITER_LAYOUT local;
    // A null `layout` is replaced by a local one, since the header below is filled from these
    // fields either way.
    SPLASH_WRITER_LAYOUT &where = layout != nullptr ? *layout : local;

    BYTES bytes(SPLASH_RESOURCES_HEADER_LENGTH, 0);
    put_name(bytes, SPLASH_OFFSET_TCL_LIBRARY_NAME, input.tcl_library_name);
    put_name(bytes, SPLASH_OFFSET_TK_LIBRARY_NAME, input.tk_library_name);
    put_name(bytes, SPLASH_OFFSET_TCL_MODULE_DIR, input.tcl_module_dir);
    put_name(bytes, SPLASH_OFFSET_TK_MODULE_DIR, input.tk_module_dir);
    where.script_offset = (uint32_t)bytes.size();
    // With a 10-byte script, the script starts at 156 and the image at 166; an empty section takes
    // the same offset as the next.
    bytes.insert(bytes.end(), input.script.begin(), input.script.end());
    where.image_offset = (uint32_t)bytes.size();
    bytes.insert(bytes.end(), input.image.begin(), input.image.end());
    where.requirements_offset = (uint32_t)bytes.size();
    // The size counts the terminators: "a.dll" and "b.dll" take 12 bytes, an empty list 0.
    for (const std::string &name : input.requirements) {
        bytes.insert(bytes.end(), name.begin(), name.end());
        bytes.push_back(0);
    }
    where.requirements_size = (uint32_t)(bytes.size() - where.requirements_offset);
    archive_writer_put_be32(bytes, SPLASH_OFFSET_SCRIPT_SIZE, (uint32_t)input.script.size());
    archive_writer_put_be32(bytes, SPLASH_OFFSET_SCRIPT_OFFSET, where.script_offset);
    archive_writer_put_be32(bytes, SPLASH_OFFSET_IMAGE_SIZE, (uint32_t)input.image.size());
    archive_writer_put_be32(bytes, SPLASH_OFFSET_IMAGE_OFFSET, where.image_offset);
    archive_writer_put_be32(bytes, SPLASH_OFFSET_REQUIREMENTS_SIZE, where.requirements_size);
    archive_writer_put_be32(bytes, SPLASH_OFFSET_REQUIREMENTS_OFFSET, where.requirements_offset);
    archive_writer_put_be32(bytes, SPLASH_OFFSET_CENTER_MODE, input.center_mode);
    return bytes;
}
