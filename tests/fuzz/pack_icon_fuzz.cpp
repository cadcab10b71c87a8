// libFuzzer target: vandrel-pack's readers of user-supplied and launcher
// bytes for the executable's face: an .ico file becomes icon resources only
// when every image lies inside it, and the resource tree reader takes any
// bytes. What they accept must be consistent: one group that lists every
// image, each image non-empty.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "pack_resources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    BYTES bytes(data, data + size);
    std::vector<PE_RESOURCE> icons;
    if (pack_icon_resources(bytes, &icons)) {
        if (icons.size() < 2 || icons.back().type != PE_RT_GROUP_ICON ||
            icons.back().data.size() != 6 + 14 * (icons.size() - 1))
            abort();
        for (size_t i = 0; i + 1 < icons.size(); i++)
            if (icons[i].type != PE_RT_ICON || icons[i].data.empty() || icons[i].data.size() > size)
                abort();
    }
    std::vector<PE_RESOURCE> resources;
    if (pe_resources_read(bytes, &resources) == 0)
        for (const PE_RESOURCE &resource : resources)
            if (resource.data.size() > size)
                abort();
    return 0;
}
