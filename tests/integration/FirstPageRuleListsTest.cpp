// The very first page of a fresh profile already loads under the ad-block lists: the browser compiles
// them at its first start, and the page waits for them instead of fetching its ads meanwhile.
#include "integration/support/BrowserProcess.h"
#include "integration/support/TestServer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

using namespace ostrel::itest;

namespace {
// Requests that match a rule of the committed EasyList conversion ("\.php\?ad=").
constexpr int kAdRequests = 20;
}  // namespace

TEST(FirstPageRuleLists, AFreshProfileBlocksTheAdsOfItsFirstPage) {
    TestServer server;
    server.http().Get("/", [](const httplib::Request&, httplib::Response& res) {
        std::string page = "<!doctype html><title>首页</title><p>hello</p>";
        for (int i = 0; i < kAdRequests; ++i) page += "<img src=\"/serve.php?ad=" + std::to_string(i) + "\">";
        page += "<script src=\"/app.js\"></script>";
        res.set_content(page, "text/html; charset=utf-8");
    });
    server.http().Get("/serve.php", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_content("GIF89a", "image/gif");
    });
    server.http().Get("/app.js", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("document.title = 'loaded';", "text/javascript");
    });
    server.start();

    BrowserHome home;  // nothing compiled yet
    BrowserProcess browser(home, {server.url("/")});
    ASSERT_TRUE(waitFor([&] { return server.hits("/app.js") > 0; }, 90)) << "the page never loaded";
    // Images after the script have had every chance to be asked for.
    waitFor([] { return false; }, 1.0);
    EXPECT_EQ(server.hits("/serve.php"), 0) << "ads reached the server before the rule lists were in force";
    browser.signal(SIGTERM);
    EXPECT_EQ(browser.wait(20), 0);

    // The second start finds the lists compiled and blocks the same way.
    BrowserProcess again(home, {server.url("/")});
    ASSERT_TRUE(waitFor([&] { return server.hits("/app.js") > 1; }, 60)) << "the page never loaded again";
    waitFor([] { return false; }, 1.0);
    EXPECT_EQ(server.hits("/serve.php"), 0);
    again.signal(SIGTERM);
    EXPECT_EQ(again.wait(20), 0);
}
