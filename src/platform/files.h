// Files: the small layer over POSIX files that the engine reads and writes
// through (attachments, message files, saved bodies, dialog copies).
// Every function reports failure by its result; nothing throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace eml::platform {

enum class FileResult { kOk, kNotFound, kExists, kNoMemory, kIoError, kTooLarge };

// Reads a whole file (opened for reading, shared with other readers) into
// out. Files of 4 GiB or more are refused with kTooLarge, since the engine's
// lengths are 32-bit.
FileResult ReadWholeFile(const char* path, std::string& out) noexcept;

// A file created for writing; closed when destroyed.
class OutputFile {
  public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    OutputFile(OutputFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    ~OutputFile() { Close(); }

    // Creates the file: replacing an existing one when overwrite is true,
    // failing with kExists otherwise.
    FileResult Create(const char* path, bool overwrite) noexcept;
    FileResult Write(std::string_view bytes) noexcept;
    // Flushes and closes; the result tells whether the data reached the file.
    FileResult Close() noexcept;
    bool IsOpen() const noexcept { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// Writes a whole file in one go (create as above, write, close).
FileResult WriteWholeFile(const char* path, std::string_view bytes, bool overwrite) noexcept;

FileResult CopyFileTo(const char* from, const char* to, bool overwrite) noexcept;
bool DeleteFileAt(const char* path) noexcept;
bool FileExists(const char* path) noexcept;
// Size in bytes, or -1.
std::int64_t FileSize(const char* path) noexcept;

// The system's temporary directory (TMPDIR, else /tmp), without a trailing slash.
std::string TemporaryDirectory();

// The last component of a path (after the last '/').
std::string_view BaseName(std::string_view path) noexcept;

}  // namespace eml::platform
