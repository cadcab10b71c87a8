// Extracting an entry's data into memory, into a file or as a symbolic link.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include "archive/archive_internal.h"
#include "launcher/messages.h"

#define EXTRACT_CHUNK 8192
// Not an inflate result: the target refused the bytes, and said so already.
#define INFLATE_WRITE_FAILED (-100)

// The stream record size that zlib's inflateInit macro passes on 64-bit Windows.
#ifdef _WIN64
static_assert(sizeof(z_stream) == 88, "z_stream layout of 64-bit Windows");
#endif

// Opens the archive file positioned at the entry's data; null after a message.
static FILE *archive_open_at_entry(const ARCHIVE *archive, const TOC_ENTRY *entry)
{
    FILE *file = file_open_utf8(archive->path, "rb");
    if (file == NULL) {
        show_error("Failed to extract %s: failed to open archive file!\n", entry->name);
        return NULL;
    }
    if (file_seek64(file, archive->start_offset + entry->data_offset) < 0) {
        show_errno_error("fseek", errno, "Failed to extract %s: failed to seek to the entry's data!\n", entry->name);
        fclose(file);
        return NULL;
    }
    return file;
}

// Reads the entry's data from a positioned archive stream into a new buffer of
// data_length bytes plus one NUL byte, so text data is always terminated.
static unsigned char *extract_data(FILE *file, const TOC_ENTRY *entry)
{
    unsigned char *data = (unsigned char *)malloc((size_t)entry->data_length + 1);
    if (data == NULL) {
        show_errno_error("malloc", errno, "Failed to extract %s: failed to allocate data buffer (%u bytes)!\n",
                         entry->name, entry->data_length);
        return NULL;
    }
    data[entry->data_length] = 0;
    if (entry->compressed == 1) {
        if (extract_inflate(file, entry, NULL, data) < 0) {
            free(data);
            return NULL;
        }
        return data;
    }
    for (uint32_t done = 0; done < entry->data_length;) {
        uint32_t chunk = entry->data_length - done < EXTRACT_CHUNK ? entry->data_length - done : EXTRACT_CHUNK;
        if (fread(data + done, chunk, 1, file) != 1) {
            show_errno_error("fread", errno, "Failed to extract %s: failed to read data chunk!\n", entry->name);
            free(data);
            return NULL;
        }
        done += chunk;
    }
    return data;
}

unsigned char *archive_extract_to_memory(const ARCHIVE *archive, const TOC_ENTRY *entry)
{
    FILE *file = archive_open_at_entry(archive, entry);
    if (file == NULL)
        return NULL;
    unsigned char *data = extract_data(file, entry);
    fclose(file);
    return data;
}

int extract_copy_raw(FILE *archive_file, const TOC_ENTRY *entry, FILE *target)
{
    unsigned char buffer[EXTRACT_CHUNK];
    for (uint32_t remaining = entry->data_length; remaining > 0;) {
        size_t chunk = remaining < EXTRACT_CHUNK ? remaining : EXTRACT_CHUNK;
        if (fread(buffer, chunk, 1, archive_file) != 1) {
            show_errno_error("fread", errno, "Failed to extract %s: failed to read data chunk!\n", entry->name);
            return -1;
        }
        if (fwrite(buffer, chunk, 1, target) != 1) {
            show_errno_error("fwrite", errno, "Failed to extract %s: failed to write data chunk!\n", entry->name);
            return -1;
        }
        remaining -= (uint32_t)chunk;
    }
    return 0;
}

// Hands one output buffer's worth of inflated bytes to the target. Output is
// bounded to data_length: more is a corrupt entry (reported as Z_DATA_ERROR).
static int inflate_deliver(const TOC_ENTRY *entry, const unsigned char *bytes, size_t count, uint64_t *produced,
                           FILE *target, unsigned char *buffer)
{
    if (*produced + count > entry->data_length)
        return Z_DATA_ERROR;
    if (target != NULL) {
        // A full disk is a write failure, not a damaged archive.
        if (fwrite(bytes, 1, count, target) != count || ferror(target)) {
            show_errno_error("fwrite", errno, "Failed to extract %s: failed to write data chunk!\n", entry->name);
            return INFLATE_WRITE_FAILED;
        }
    } else {
        memcpy(buffer + *produced, bytes, count);
    }
    *produced += count;
    return Z_OK;
}

// Inflates one input chunk already given to the stream; returns the last inflate
// result, or a negative error.
static int inflate_chunk(z_stream *stream, const TOC_ENTRY *entry, uint64_t *produced, FILE *target,
                         unsigned char *buffer)
{
    unsigned char out[EXTRACT_CHUNK];
    int result;
    do {
        stream->next_out = out;
        stream->avail_out = EXTRACT_CHUNK;
        result = inflate(stream, Z_NO_FLUSH);
        if (result == Z_STREAM_ERROR || result == Z_DATA_ERROR || result == Z_MEM_ERROR)
            return result;
        if (result == Z_NEED_DICT)
            return Z_DATA_ERROR;
        size_t count = EXTRACT_CHUNK - stream->avail_out;
        int delivered = inflate_deliver(entry, out, count, produced, target, buffer);
        if (delivered != Z_OK)
            return delivered;
    } while (stream->avail_out == 0 && result != Z_STREAM_END);
    return result;
}

int extract_inflate(FILE *archive_file, const TOC_ENTRY *entry, FILE *target, unsigned char *buffer)
{
    z_stream stream;
    memset(&stream, 0, sizeof(stream));
    int result = inflateInit_(&stream, "1.3.2", (int)sizeof(z_stream));
    if (result != Z_OK) {
        show_error("Failed to extract %s: inflateInit() failed with return code %d!\n", entry->name, result);
        return -1;
    }

    unsigned char in[EXTRACT_CHUNK];
    uint64_t produced = 0;
    uint32_t remaining = entry->stored_length;
    while (remaining > 0) {
        uint32_t chunk = remaining < EXTRACT_CHUNK ? remaining : EXTRACT_CHUNK;
        if (fread(in, 1, chunk, archive_file) != chunk || ferror(archive_file)) {
            // A short read is reported by the caller in its own words.
            inflateEnd(&stream);
            return -1;
        }
        stream.next_in = in;
        stream.avail_in = chunk;
        result = inflate_chunk(&stream, entry, &produced, target, buffer);
        if (result == INFLATE_WRITE_FAILED) {
            inflateEnd(&stream);
            return -1;
        }
        if (result < 0 && result != Z_BUF_ERROR)
            break;
        if (result == Z_STREAM_END) {
            inflateEnd(&stream);
            return 0;
        }
        remaining -= chunk;
    }
    show_error("Failed to extract %s: decompression resulted in return code %d!\n", entry->name, result);
    inflateEnd(&stream);
    return -1;
}

int archive_extract_to_file(const ARCHIVE *archive, const TOC_ENTRY *entry, const char *target_path)
{
    if (entry->type_code == TOC_CODE_SYMLINK) {
        int result = extract_symlink_entry(archive, entry, target_path);
        if (result < 0)
            show_error("Failed to create symbolic link %s!\n", entry->name);
        return result;
    }
    FILE *target = file_open_utf8(target_path, "wb");
    if (target == NULL) {
        show_errno_error("fopen", errno, "Failed to extract %s: failed to open target file!\n", entry->name);
        return -1;
    }
    int result = -1;
    FILE *file = archive_open_at_entry(archive, entry);
    if (file != NULL) {
        result = entry->compressed == 1 ? extract_inflate(file, entry, target, NULL)
                                        : extract_copy_raw(file, entry, target);
        fclose(file);
    }
    if (fclose(target) != 0 && result == 0) {
        show_errno_error("fclose", errno, "Failed to extract %s: failed to write data chunk!\n", entry->name);
        result = -1;
    }
    return result;
}

int extract_symlink_entry(const ARCHIVE *archive, const TOC_ENTRY *entry, const char *link_path)
{
    unsigned char *target = archive_extract_to_memory(archive, entry);
    if (target == NULL)
        return -1;
    int result = symlink_create((const char *)target, link_path);
    free(target);
    return result;
}
