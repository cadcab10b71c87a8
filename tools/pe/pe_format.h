// The PE image layout that vandrel-pack reads and edits: where the headers,
// the section table and the data directories are, and where a relative
// virtual address lies in the file. Every read is checked against the size.
#ifndef VDL_TOOLS_PE_FORMAT_H
#define VDL_TOOLS_PE_FORMAT_H

#include <stddef.h>
#include <stdint.h>

#define PE_DIRECTORY_IMPORT 1
#define PE_DIRECTORY_RESOURCE 2
#define PE_DIRECTORY_DELAY_IMPORT 13
#define PE_SECTION_HEADER_SIZE 40

struct PE_VIEW {
    const uint8_t *data;
    size_t size;
    size_t coff;            // the file header (machine, section count...), after "PE\0\0"
    size_t optional;        // the optional header
    size_t sections;        // the section table
    uint16_t section_count;
    uint16_t machine;
    uint64_t image_base;
    uint32_t section_alignment;
    uint32_t file_alignment;
    size_t directories;     // the data directories
    uint32_t directory_count;
};

// 0 with `pe` describing the image; -1 when the bytes are no PE image.
int pe_view_open(const uint8_t *data, size_t size, PE_VIEW *pe);

bool pe_read16(const PE_VIEW &pe, size_t offset, uint16_t *value);
bool pe_read32(const PE_VIEW &pe, size_t offset, uint32_t *value);

// A data directory's address and size; false when it is absent or empty.
bool pe_directory(const PE_VIEW &pe, uint32_t index, uint32_t *rva, uint32_t *size);

// The file offset of a relative virtual address inside a section's raw data,
// with at least `length` bytes there.
bool pe_file_offset(const PE_VIEW &pe, uint32_t rva, size_t length, size_t *offset);

#endif
