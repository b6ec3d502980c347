// manifest.json text with a locale table: any input parses or throws ExtensionPackageError, nothing else.
#include "core/extensions/ManifestParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    static const ostrel::ExtensionLocales locales({nlohmann::json::parse(
        R"({"name":{"message":"N $who$ $1 $$","placeholders":{"who":{"content":"$2"}}},"title":{"message":"T"}})")});
    try {
        auto m = ostrel::manifestparser::parse(text, locales);
        (void)m.humanReadablePermissions();
        (void)m.toJSON().dump();
    } catch (const ostrel::ExtensionPackageError&) {}
    (void)locales.substitute(text);
    return 0;
}
