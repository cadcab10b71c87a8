// The resources of a Windows executable (its icon, version information and
// manifest), read from and written into the file's bytes on any host. Writing
// adds a section with the whole new resource tree at the end of the image and
// points the resource directory at it; the old section stays, unused. The
// image must be a bare executable: whatever follows its last section (an
// appended archive) would be taken for part of it.
#ifndef VDL_TOOLS_PE_RESOURCES_H
#define VDL_TOOLS_PE_RESOURCES_H

#include <stdint.h>

#include <string>
#include <vector>

#include "archive/archive_writer.h"

// Resource types by their numbers.
#define PE_RT_ICON 3
#define PE_RT_GROUP_ICON 14
#define PE_RT_VERSION 16
#define PE_RT_MANIFEST 24

// One resource: type and name are numbers (no names by string here: the
// launcher and what the packer adds use numbers only).
struct PE_RESOURCE {
    uint32_t type = 0;
    uint32_t name = 0;
    uint16_t language = 0;
    uint32_t codepage = 0;
    BYTES data;
};

// The image's resources in tree order; 0, or -1 when the bytes are no PE
// image, a resource is named by a string, or the tree points outside the file.
int pe_resources_read(const BYTES &image, std::vector<PE_RESOURCE> *resources);

// The image with `resources` as its whole resource tree; 0, or -1 when the
// image cannot take another section.
int pe_resources_write(const BYTES &image, const std::vector<PE_RESOURCE> &resources, BYTES *out);

#endif
