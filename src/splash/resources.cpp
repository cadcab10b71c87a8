// The splash context, the splash-resources entry and the files Tcl/Tk need
// on disk before they can be loaded.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "archive/archive.h"
#include "launcher/launcher.h"
#include "splash/splash_internal.h"

SPLASH_CONTEXT *splash_context_new(void)
{
    SPLASH_CONTEXT *splash = (SPLASH_CONTEXT *)calloc(1, sizeof(SPLASH_CONTEXT));
    if (splash == NULL)
        show_errno_error("calloc", errno, "Could not allocate memory for SPLASH_CONTEXT.\n");
    return splash;
}

static uint32_t read_be32(const unsigned char *bytes)
{
    return ((uint32_t)bytes[0] << 24) | ((uint32_t)bytes[1] << 16) | ((uint32_t)bytes[2] << 8) | bytes[3];
}

// A name field of the header: NUL-terminated within its 32 bytes.
static const char *header_name(const unsigned char *data, size_t offset)
{
    const char *name = (const char *)data + offset;
    return memchr(name, '\0', SPLASH_NAME_LENGTH) != NULL ? name : NULL;
}

// One section of the entry: size below 2^31, lying inside the data.
struct SECTION {
    uint32_t offset;
    uint32_t size;
};

static bool section_read(const unsigned char *data, uint64_t length, size_t size_field, size_t offset_field,
                         SECTION *section)
{
    section->size = read_be32(data + size_field);
    section->offset = read_be32(data + offset_field);
    return section->size <= INT32_MAX && (uint64_t)section->offset + section->size <= length;
}

// A module directory is a zip file system path, or a relative path inside the
// home under the same rules as an entry name.
static bool module_dir_is_safe(const char *dir)
{
    return strncmp(dir, SPLASH_ZIPFS_PREFIX, strlen(SPLASH_ZIPFS_PREFIX)) == 0 || entry_path_is_safe(dir);
}

// Full path of a module directory: a zip file system path as it stands, else
// below the home. False when it does not fit.
static bool module_dir_resolve(char *output, const char *home, const char *dir)
{
    if (strncmp(dir, SPLASH_ZIPFS_PREFIX, strlen(SPLASH_ZIPFS_PREFIX)) == 0) {
        strcpy(output, dir); // at most 31 bytes
        return true;
    }
    return path_join(output, home, dir) != NULL;
}

int splash_resources_parse(SPLASH_CONTEXT *splash, const unsigned char *data, uint64_t length)
{
    if (length < SPLASH_RESOURCES_HEADER_LENGTH) {
        show_error("SPLASH: splash resources are shorter than their header!\n");
        return -1;
    }
    const char *tcl_name = header_name(data, SPLASH_OFFSET_TCL_LIBRARY_NAME);
    const char *tk_name = header_name(data, SPLASH_OFFSET_TK_LIBRARY_NAME);
    const char *tcl_dir = header_name(data, SPLASH_OFFSET_TCL_MODULE_DIR);
    const char *tk_dir = header_name(data, SPLASH_OFFSET_TK_MODULE_DIR);
    if (tcl_name == NULL || tk_name == NULL || tcl_dir == NULL || tk_dir == NULL) {
        show_error("SPLASH: a name in the splash resources is not terminated!\n");
        return -1;
    }
    // Tcl/Tk are loaded, and their script libraries evaluated, from these
    // places: they must lie inside the home.
    if (!entry_path_is_safe(tcl_name) || !entry_path_is_safe(tk_name) || !module_dir_is_safe(tcl_dir) ||
        !module_dir_is_safe(tk_dir)) {
        show_error("SPLASH: a name in the splash resources is not a relative path inside the application home!\n");
        return -1;
    }
    SECTION script, image, requirements;
    if (!section_read(data, length, SPLASH_OFFSET_SCRIPT_SIZE, SPLASH_OFFSET_SCRIPT_OFFSET, &script) ||
        !section_read(data, length, SPLASH_OFFSET_IMAGE_SIZE, SPLASH_OFFSET_IMAGE_OFFSET, &image) ||
        !section_read(data, length, SPLASH_OFFSET_REQUIREMENTS_SIZE, SPLASH_OFFSET_REQUIREMENTS_OFFSET,
                      &requirements)) {
        show_error("SPLASH: a section of the splash resources lies outside the entry!\n");
        return -1;
    }
    // Walking the list relies on its last name being terminated.
    if (requirements.size > 0 && data[requirements.offset + requirements.size - 1] != '\0') {
        show_error("SPLASH: the requirement list of the splash resources is not terminated!\n");
        return -1;
    }
    if (path_join(splash->tcl_library_path, splash->application_home, tcl_name) == NULL) {
        show_warning("SPLASH: length of Tcl shared library path exceeds maximum path length!\n");
        return -1;
    }
    if (path_join(splash->tk_library_path, splash->application_home, tk_name) == NULL) {
        show_warning("SPLASH: length of Tk shared library path exceeds maximum path length!\n");
        return -1;
    }
    if (!module_dir_resolve(splash->tcl_module_dir, splash->application_home, tcl_dir)) {
        show_warning("SPLASH: length of Tcl module directory path exceeds maximum path length!\n");
        return -1;
    }
    if (!module_dir_resolve(splash->tk_module_dir, splash->application_home, tk_dir)) {
        show_warning("SPLASH: length of Tk module directory path exceeds maximum path length!\n");
        return -1;
    }
    splash->script_size = (int32_t)script.size;
    splash->image_size = (int32_t)image.size;
    splash->requirements_size = (int32_t)requirements.size;
    // malloc(0) may answer null: every buffer gets at least one byte.
    splash->script = (char *)calloc(script.size + 1, 1);
    splash->image = (unsigned char *)malloc(image.size > 0 ? image.size : 1);
    splash->requirements = (char *)malloc(requirements.size > 0 ? requirements.size : 1);
    if (splash->script == NULL || splash->image == NULL || splash->requirements == NULL) {
        show_error("Could not allocate memory for splash screen resources.\n");
        return -1;
    }
    memcpy(splash->script, data + script.offset, script.size);
    memcpy(splash->image, data + image.offset, image.size);
    memcpy(splash->requirements, data + requirements.offset, requirements.size);
    splash->center_mode = (int32_t)read_be32(data + SPLASH_OFFSET_CENTER_MODE);
    return 0;
}

int splash_load_resources(SPLASH_CONTEXT *splash, const LAUNCHER_CONTEXT *context)
{
    const TOC_ENTRY *entry = context->archive->splash_entry;
    unsigned char *data = archive_extract_to_memory(context->archive, entry);
    if (data == NULL)
        return -1;
    strncpy(splash->application_home, context->application_home, VDL_PATH_MAX - 1);
    splash->application_home[VDL_PATH_MAX - 1] = '\0';
    int result = splash_resources_parse(splash, data, entry->data_length);
    free(data);
    if (result == 0)
        tcltk_preload_start(splash);
    return result;
}

const char *splash_requirement_next(const SPLASH_CONTEXT *splash, int32_t *position)
{
    if (*position >= splash->requirements_size)
        return NULL;
    const char *name = splash->requirements + *position;
    *position += (int32_t)strlen(name) + 1;
    return name;
}

int splash_is_requirement(SPLASH_CONTEXT *splash, const char *name)
{
    int32_t position = 0;
    for (const char *listed; (listed = splash_requirement_next(splash, &position)) != NULL;)
        if (_stricmp(listed, name) == 0)
            return 1;
    return 0;
}
