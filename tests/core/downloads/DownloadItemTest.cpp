// The record: derived values and its stored form.
#include "core/downloads/DownloadItem.h"

#include <gtest/gtest.h>

using namespace ostrel;
using nlohmann::json;

namespace {
DownloadItem make(DownloadState state, int64_t received, int64_t total, std::optional<std::string> error = {}) {
    DownloadItem d;
    d.id = "id";
    d.state = state;
    d.receivedBytes = received;
    d.totalBytes = total;
    d.errorMessage = std::move(error);
    return d;
}
}  // namespace

TEST(DownloadItem, ProgressAndStatusText) {
    using S = DownloadState;
    // A total of -1 or 0 gives no fraction, which also avoids dividing by zero.
    EXPECT_FALSE(make(S::downloading, 5, -1).progress());
    EXPECT_FALSE(make(S::downloading, 5, 0).progress());
    // 150 of 100 bytes is held at 1.0, so a wrong total cannot push a bar past its end.
    EXPECT_DOUBLE_EQ(*make(S::downloading, 150, 100).progress(), 1.0);
    EXPECT_DOUBLE_EQ(*make(S::downloading, 0, 100).progress(), 0.0);

    struct Case {
        DownloadItem item;
        std::string text;
    } cases[] = {
        {make(S::downloading, 0, -1), "正在下载…"},
        {make(S::downloading, 2048, -1), "已下载 2 KB"},
        {make(S::downloading, 1572864, 3145728), "1.5 MB / 3.0 MB"},
        {make(S::completed, 0, 0), "已完成"},
        {make(S::completed, 10, 5000), "5 KB"},
        {make(S::failed, 0, 0), "下载失败"},
        {make(S::failed, 0, 0, ""), "下载失败"},
        {make(S::failed, 0, 0, "timed out"), "下载失败 — timed out"},
        {make(S::cancelled, 10, 10), "已取消"},
    };
    // Units step by 1024: 1572864 / 1048576 is 1.5 MB. A completed item shows its total and not
    // the bytes received, so 5000 / 1024 rounds to 5 KB. An empty error message reads like none.
    for (const auto& c : cases) EXPECT_EQ(c.item.statusText(), c.text);
}

TEST(DownloadItem, StoredFormRoundTripsAndRejectsBadRecords) {
    DownloadItem d = make(DownloadState::completed, 12, 12);
    d.sourceURL = "https://example.org/a.zip";
    d.filename = "a.zip";
    d.destinationPath = "/d/a.zip";
    d.createdAt = 1700000000.5;
    json j = toJSON(d);
    EXPECT_EQ(j.size(), 8u);  // no errorMessage, no completedAt
    EXPECT_EQ(j["state"], "completed");
    EXPECT_EQ(downloadItemFromJSON(j), d);

    d.errorMessage = "x";
    d.completedAt = 1700000001.0;
    d.isPrivate = true;  // never stored
    json full = toJSON(d);
    EXPECT_EQ(full.size(), 10u);
    EXPECT_FALSE(full.contains("isPrivate"));
    // Reset before comparing, because a record read back is never private.
    d.isPrivate = false;
    EXPECT_EQ(downloadItemFromJSON(full), d);

    json nulls = j;
    // A null optional field counts as absent and an unknown key is ignored.
    nulls["errorMessage"] = nullptr;
    nulls["extra"] = 5;
    EXPECT_TRUE(downloadItemFromJSON(nulls));

    // Each of the eight basic fields is required: without one, the whole record is refused instead
    // of being filled with a default.
    for (const char* key :
         {"id", "sourceURL", "filename", "destinationPath", "receivedBytes", "totalBytes", "state", "createdAt"}) {
        json missing = j;
        missing.erase(key);
        EXPECT_FALSE(downloadItemFromJSON(missing)) << key;
    }
    json wrongType = j;
    // A number written as text is not converted.
    wrongType["receivedBytes"] = "12";
    EXPECT_FALSE(downloadItemFromJSON(wrongType));
    json unknownState = j;
    unknownState["state"] = "paused";
    EXPECT_FALSE(downloadItemFromJSON(unknownState));
}
