// CRX headers and ZIP unpacking: the accepted shapes and every refused one, with nothing written outside staging.
#include "PackageFixtures.h"

#include "core/extensions/ExtensionIds.h"
#include "core/extensions/ExtensionModel.h"
#include "core/extensions/PackageReader.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

using namespace ostrel;
using namespace ostrel::testpkg;
namespace fs = std::filesystem;

namespace {

// Each test gets its own root, with the staging folder two levels below it. An entry such as
// "../escape.js" that got through would land in root/Installed, where outsideStaging still finds
// it, and TearDown removes the whole tree.
class PackageReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/ostrel-pkg-XXXXXX";
        root = fs::path(::mkdtemp(tmpl));
        staging = root / "Installed" / ".tmp-1";
        fs::create_directories(staging);
    }
    void TearDown() override { fs::remove_all(root); }

    // Turns the outcome into text so that a test can compare it in one line. An archive that
    // unpacks gives "<accepted>", which equals none of the expected messages and so shows up as a
    // mismatch. Exceptions of another type pass through and fail the test.
    std::string unzipError(const std::string& zip) {
        try {
            package::unzipInto(zip, staging);
        } catch (const ExtensionPackageError& e) {
            return e.what();
        }
        return "<accepted>";
    }
    // Every path under root except the staging folder's own tree.
    std::vector<std::string> outsideStaging() const {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            auto p = e.path().string();
            // Installed is left out because SetUp made it, so anything this returns was put there
            // by the unpacking.
            if (p.rfind(staging.string(), 0) != 0 && e.path() != staging.parent_path()) out.push_back(p);
        }
        return out;
    }

    fs::path root, staging;
};

}  // namespace

TEST_F(PackageReaderTest, AcceptsRootOrSingleTopFolder) {
    EXPECT_EQ(package::unzipInto(
                  makeZip({{"manifest.json", kManifest}, {"js/", "", Entry::directory}, {"js/c.js", "1"}}), staging),
              staging);
    EXPECT_TRUE(fs::is_regular_file(staging / "js/c.js"));
    // The mask drops the set-id and sticky bits, and the comparison is exact: read and write for
    // the owner and nothing for others.
    EXPECT_EQ(fs::status(staging / "js/c.js").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // Files of the previous archive would otherwise still lie in staging and mix with the next
    // one.
    fs::remove_all(staging);
    fs::create_directory(staging);
    // The result is the folder that holds the manifest, so a wrapped package gives staging/top
    // instead of staging.
    EXPECT_EQ(package::unzipInto(makeZip({{"top/manifest.json", kManifest}}), staging), staging / "top");
    fs::remove_all(staging);
    fs::create_directory(staging);
    // With both a and b at the top there is no single folder to step into, so the manifest inside
    // a does not count.
    EXPECT_EQ(unzipError(makeZip({{"a/manifest.json", kManifest}, {"b/x", "1"}})), "未找到 manifest.json");
}

TEST_F(PackageReaderTest, RefusesHostileArchives) {
    std::vector<Entry> many;
    // The names f0 to f10000 all differ, so the duplicate rule cannot be the one that refuses this
    // archive.
    for (int i = 0; i < 10001; ++i) many.push_back({"f" + std::to_string(i), ""});
    struct Case {
        std::string label;
        std::string zip;
        std::string error;
    } cases[] = {
        {"dot-dot", makeZip({{"manifest.json", kManifest}, {"../escape.js", "x"}}),
         "扩展包包含不安全的路径：../escape.js"},
        {"nested dot-dot", makeZip({{"a/../../escape.js", "x"}}), "扩展包包含不安全的路径：a/../../escape.js"},
        {"absolute", makeZip({{"/tmp/abs.js", "x"}}), "扩展包包含不安全的路径：/tmp/abs.js"},
        {"symlink", makeZip({{"link", "", Entry::symlink, "/etc"}, {"link/passwd", "x"}}),
         "扩展包包含不安全的路径：link"},
        {"long name", makeZip({{std::string(1100, 'n'), "x"}}), "扩展包包含不安全的路径：" + std::string(1100, 'n')},
        {"duplicate", makeZip({{"manifest.json", kManifest}, {"manifest.json", kManifest}}),
         "扩展包包含不安全的路径：manifest.json"},
        {"encrypted", makeZip({{"manifest.json", kManifest}}, true), "不支持的扩展包格式"},
        {"10,001 entries", makeZip(many), "扩展包过大"},
        {"oversized entry", makeZip({{"big.bin", "", Entry::file, "", package::kMaxEntryBytes + 1}}), "扩展包过大"},
        {"not a zip", "hello world", "不支持的扩展包格式"},
    };
    for (const auto& c : cases) {
        // A refused archive may have left some entries in staging. The test allows that and only
        // requires each case to start empty and to leave nothing elsewhere.
        fs::remove_all(staging);
        fs::create_directory(staging);
        EXPECT_EQ(unzipError(c.zip), c.error) << c.label;
        EXPECT_EQ(outsideStaging(), std::vector<std::string>{}) << c.label;
    }
    // The absolute entry would land outside root, where outsideStaging does not look, so it needs
    // its own check.
    EXPECT_FALSE(fs::exists("/tmp/abs.js"));
}

TEST_F(PackageReaderTest, CrxHeadersBuiltHere) {
    std::string zip = makeZip({{"manifest.json", kManifest}});
    std::string key = "public-key-bytes";
    package::CrxInfo info;
    // The payload is a view into the package bytes: they must outlive it.
    std::string v2 = crx2(key, zip);
    auto payload = package::zipPayload(v2, &info);
    EXPECT_EQ(info.version, 2);
    EXPECT_EQ(info.id, extensionid::idFromBytes(key));
    EXPECT_EQ(payload, zip);

    // Version 3 names the extension by the first 16 bytes of the SHA-256 of the key.
    std::string crxID = extensionid::sha256(key).substr(0, 16);
    std::string v3 = crx3(key, crxID, zip);
    payload = package::zipPayload(v3, &info);
    EXPECT_EQ(info.version, 3);
    EXPECT_EQ(info.id, extensionid::idFromBytes(key));  // crx_id is the key's digest prefix
    EXPECT_EQ(payload, zip);
    package::zipPayload(crx3(key, "", zip), &info);
    // An empty id field is accepted, and the id is then worked out from the key alone.
    EXPECT_EQ(info.id, extensionid::idFromBytes(key));
    package::zipPayload(crx3("", crxID, zip), &info);
    // Without a key there is nothing to hash, so the 16 digest bytes from the header give the id
    // directly.
    EXPECT_EQ(info.id, extensionid::idFromRawDigest(crxID));

    // Passes nullptr for the info, so these refusals also cover a caller that wants only the
    // payload.
    auto error = [&](const std::string& bytes) {
        try {
            package::zipPayload(bytes, nullptr);
        } catch (const ExtensionPackageError& e) {
            return std::string(e.what());
        }
        return std::string("<accepted>");
    };
    EXPECT_EQ(error(crx3(key, std::string(16, 'x'), zip)), "CRX 文件头无效");           // id of another key
    EXPECT_EQ(error("Cr24" + le32(4) + le32(0) + zip), "CRX 文件头无效");               // unknown version
    EXPECT_EQ(error("Cr24" + le32(3) + le32(0x7fffffff) + zip), "CRX 文件头无效");      // header beyond the file
    EXPECT_EQ(error("Cr24" + le32(2) + le32(1000) + le32(0) + "k"), "CRX 文件头无效");  // key beyond the file
    // The declared header length of 3 matches the bytes supplied, so the refusal has to come from
    // reading the field inside the header.
    EXPECT_EQ(error("Cr24" + le32(3) + le32(3) + std::string("\x12\xff\x7f") + zip),
              "CRX 文件头无效");  // field overruns
    // The header is valid here. The other message shows that the payload behind it is checked as
    // well.
    EXPECT_EQ(error(crx2(key, "not a zip")), "不支持的扩展包格式");
}
