// Byte layout of the splash-resources entry's data (type code 'l'): a fixed
// 156-byte header whose integers are big-endian and 32 bits wide, then the
// script, image and requirement-list sections at the offsets it names. The
// launcher's reader and the build-side writer both lay it out from here.
#ifndef VDL_SPLASH_FORMAT_H
#define VDL_SPLASH_FORMAT_H

// Each of the four names: NUL-terminated text within its 32 bytes.
#define SPLASH_NAME_LENGTH 32
#define SPLASH_RESOURCES_HEADER_LENGTH 156
// A module directory with this prefix lies in Tcl 9's zip file system.
#define SPLASH_ZIPFS_PREFIX "//zipfs:/"

// Offsets of the header's fields from the first byte of the entry data.
enum {
    SPLASH_OFFSET_TCL_LIBRARY_NAME = 0,
    SPLASH_OFFSET_TK_LIBRARY_NAME = 32,
    SPLASH_OFFSET_TCL_MODULE_DIR = 64,
    SPLASH_OFFSET_TK_MODULE_DIR = 96,
    SPLASH_OFFSET_SCRIPT_SIZE = 128,
    SPLASH_OFFSET_SCRIPT_OFFSET = 132,
    SPLASH_OFFSET_IMAGE_SIZE = 136,
    SPLASH_OFFSET_IMAGE_OFFSET = 140,
    SPLASH_OFFSET_REQUIREMENTS_SIZE = 144,
    SPLASH_OFFSET_REQUIREMENTS_OFFSET = 148,
    SPLASH_OFFSET_CENTER_MODE = 152,
};

// Values of the header's center_mode: the screen area the splash screen is
// placed on by default.
enum {
    SPLASH_CENTER_DEFAULT = 0,
    SPLASH_CENTER_VIRTUAL = 1,
    SPLASH_CENTER_PRIMARY = 2,
    SPLASH_CENTER_ACTIVE = 3,
};

#endif
