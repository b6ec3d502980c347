// Userscript sources: the metadata block parses or is refused with ExtensionPackageError.
#include "core/extensions/UserScriptParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    try {
        auto m = ostrel::userscript::parse(text);
        (void)ostrel::userscript::manifestJSON(m).dump();
    } catch (const ostrel::ExtensionPackageError&) {}
    return 0;
}
