// A host of the object runtime built against an installed prefix only: an
// automation string round trip, and a class lookup in an empty registry
// that must fail cleanly.
#include <zepo_runtime.h>

#include <cstdio>

int main() {
    using namespace eml::runtime;
    String text = AllocString(u"installed");
    const bool lengthOk = text != nullptr && StringLength(text) == 9;
    FreeString(text);
    Guid clsid{};
    const bool unknownRefused = Failed(ClassIdFromProgId("ZEPOeMail.NoSuchClass", &clsid));
    if (!lengthOk || !unknownRefused) {
        std::fprintf(stderr, "runtime host: length %d, unknown class refused %d\n", lengthOk,
                     unknownRefused);
        return 1;
    }
    std::puts("the installed runtime answered");
    return 0;
}
