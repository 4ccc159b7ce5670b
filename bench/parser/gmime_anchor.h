// The anchor's side of the parsed-message benchmarks: GMime 3 loading a
// message file the way the engine does (the whole file read into memory,
// parsed from there, its parts referring to that copy). Only benchmarks
// link GMime; the component never does.
#pragma once

#include <gmime/gmime.h>
#include <sys/stat.h>

#include <cstdio>

namespace bench {

// The parsed message (unreferenced by the caller), or null.
inline GMimeMessage* GmimeLoad(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return nullptr;
    struct stat info {};
    if (fstat(fileno(file), &info) != 0) {
        std::fclose(file);
        return nullptr;
    }
    GByteArray* array = g_byte_array_sized_new(static_cast<guint>(info.st_size));
    g_byte_array_set_size(array, static_cast<guint>(info.st_size));
    const std::size_t got = std::fread(array->data, 1, array->len, file);
    std::fclose(file);
    g_byte_array_set_size(array, static_cast<guint>(got));
    GMimeStream* stream = g_mime_stream_mem_new_with_byte_array(array);
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(stream);
    return message;
}

}  // namespace bench
