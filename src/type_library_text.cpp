// A build tool: writes the texts of the module's type libraries (its
// "TYPELIB" resources) to files, for installing under share/zepoemail where
// hosts and tools read them without loading the module.
// Usage: type_library_text EMAIL_FILE VARIANT_FILE
#include <cstdio>
#include <string_view>

#include "automation/email_library.h"

namespace {

bool WriteText(const char* path, std::string_view text) {
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: type_library_text EMAIL_FILE VARIANT_FILE\n");
        return 2;
    }
    if (!WriteText(argv[1], eml::automation::EmailLibraryText()) ||
        !WriteText(argv[2], eml::automation::VariantLibraryText())) {
        std::fprintf(stderr, "type_library_text: cannot write %s or %s\n", argv[1], argv[2]);
        return 1;
    }
    return 0;
}
