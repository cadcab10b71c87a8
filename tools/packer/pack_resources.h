// The application's own face in the executable: its icon, its version
// information and the manifest choices, written into the copy of the launcher
// before the archive is appended. The inputs are checked (an .ico that does
// not parse, a version that is not four numbers) before anything is written.
#ifndef VDL_TOOLS_PACK_RESOURCES_H
#define VDL_TOOLS_PACK_RESOURCES_H

#include <string>
#include <vector>

#include "archive/archive_writer.h"
#include "pe_resources.h"

struct PACK_RESOURCE_OPTIONS {
    std::string icon;              // --icon FILE.ico
    std::string version;           // --version 1.2.3.4
    std::string version_text;      // the version strings' text when not `version` (pyproject.toml's "2.5rc1")
    std::string product_name, company, description, copyright, original_filename;
    std::string version_language;  // --version-language LANGID (default 0x0409)
    std::string dpi_awareness;     // --dpi-awareness system|per-monitor-v2|unaware
    bool uac_admin = false;        // --uac-admin
};

// What the options turn into, ready for any launcher image.
struct PACK_RESOURCE_SET {
    std::vector<PE_RESOURCE> added; // icons, icon group, version
    std::string dpi_awareness;
    bool uac_admin = false;
    bool empty() const { return added.empty() && dpi_awareness.empty() && !uac_admin; }
};

// Takes the option at argv[*i] (and its value) when it is one of these; false
// when it is not. Sets `*failed` after a message when its value is missing.
bool pack_resources_parse(PACK_RESOURCE_OPTIONS &options, int argc, char **argv, int *i, bool *failed);

// The usage lines of these options.
extern const char pack_resources_usage[];

// Reads and checks the inputs; false after a message naming the fault.
bool pack_resources_prepare(const PACK_RESOURCE_OPTIONS &options, PACK_RESOURCE_SET *set);

// The launcher image with the resources in place; false after a message.
bool pack_resources_apply(const PACK_RESOURCE_SET &set, const BYTES &launcher, BYTES *out);

// The launcher at `launcher` with `resources` written into it and `archive`
// appended, written to `output`; false when a file cannot be read or written.
bool pack_write_executable(const std::string &launcher, const std::string &output, const BYTES &archive,
                           const PACK_RESOURCE_SET &resources);

// The icon resources of an .ico file's bytes (RT_ICON 1..n and one
// RT_GROUP_ICON); false when the bytes are no well-formed icon file.
bool pack_icon_resources(const BYTES &ico, std::vector<PE_RESOURCE> *resources);

#endif
