/*
 * Wraps libplist's C calls so that tests can compare strings and need not free buffers by hand.
 * parse() passes ownership of the tree to the caller through Plist, while toBinary() and toXML()
 * borrow a root that the caller still has to free. legacyArchive() combines the parts: it builds a
 * tree, serialises it through one of those two and frees it itself.
 */
#pragma once
// Property lists built and read with libplist, for the cookie archive tests.
#include <plist/plist.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::testsupport {

// plist_t is a void pointer, which the default deleter cannot delete.
struct PlistDeleter {
    void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};
using Plist = std::unique_ptr<void, PlistDeleter>;

// Bytes that libplist cannot parse leave root null and give an empty Plist.
inline Plist parse(const std::string& bytes) {
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    return Plist(root);
}

inline std::string toBinary(plist_t root) {
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    // Copied by length, since binary output contains zero bytes.
    std::string out(bytes, length);
    plist_to_bin_free(bytes);
    return out;
}

inline std::string toXML(plist_t root) {
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &bytes, &length);
    std::string out(bytes, length);
    plist_to_xml_free(bytes);
    return out;
}

// A missing key and a node of another type both give no value, so a boolean true does not pass for
// the string "TRUE". The node stays owned by the dictionary.
inline std::optional<std::string> stringAt(plist_t dict, const char* key) {
    plist_t node = plist_dict_get_item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
    return std::string(plist_get_string_ptr(node, nullptr));
}

// A keyed archive as the platform's archiver writes an array of dictionaries: every object sits in
// "$objects" and dictionaries refer to their keys and values by UID. With xml the references are
// spelled the XML way, {"CF$UID": n}.
inline std::string legacyArchive(const std::vector<std::vector<std::pair<std::string, std::string>>>& dicts,
                                 bool xml = false) {
    plist_t objects = plist_new_array();
    plist_array_append_item(objects, plist_new_string("$null"));
    // Returns the index of the new object. "$null" holds index 0, so the first one appended gets
    // 1.
    auto append = [&](plist_t node) {
        plist_array_append_item(objects, node);
        return plist_array_get_size(objects) - 1;
    };
    auto ref = [&](uint64_t index) -> plist_t {
        if (!xml) return plist_new_uid(index);
        plist_t d = plist_new_dict();
        plist_dict_set_item(d, "CF$UID", plist_new_uint(index));
        return d;
    };
    for (const auto& pairs : dicts) {
        plist_t keys = plist_new_array();
        plist_t values = plist_new_array();
        for (const auto& [k, v] : pairs) {
            // Every string is stored anew, even a repeated key. The first pair gets indexes 1 and
            // 2, the second 3 and 4, and the dictionary follows its strings.
            plist_array_append_item(keys, ref(append(plist_new_string(k.c_str()))));
            plist_array_append_item(values, ref(append(plist_new_string(v.c_str()))));
        }
        plist_t dict = plist_new_dict();
        plist_dict_set_item(dict, "NS.keys", keys);
        plist_dict_set_item(dict, "NS.objects", values);
        // Points at "$null", as no class description is stored.
        plist_dict_set_item(dict, "$class", ref(0));
        append(dict);
    }
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "$archiver", plist_new_string("NSKeyedArchiver"));
    plist_dict_set_item(root, "$version", plist_new_uint(100000));
    plist_dict_set_item(root, "$objects", objects);
    std::string bytes = xml ? toXML(root) : toBinary(root);
    plist_free(root);
    return bytes;
}

}  // namespace ostrel::testsupport
