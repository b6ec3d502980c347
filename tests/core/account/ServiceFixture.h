#pragma once
// The reference account service in process (memory storage, port 0, test hooks on) and an
// HttpClient that sends to it: each request runs at once on the test thread and its answer is
// posted through the manual scheduler, as the real client posts to the main loop.
#include "AccountServer.h"
#include "core/account/AccountManager.h"
#include "core/settings/BrowserSettings.h"
#include "platform/ImageEncoder.h"
#include "fakes/FakeImageDecoder.h"
#include "fakes/InMemorySecretStore.h"
#include "fakes/ManualScheduler.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::testing {

class ServiceHttpClient : public HttpClient {
public:
    explicit ServiceHttpClient(Scheduler& scheduler) : scheduler_(scheduler) {}

    void get(HttpRequest request, Completion completion) override {
        requests.push_back(request);
        HttpResponse response = perform(request);
        scheduler_.postAfter(Scheduler::Duration(latency),
                             [completion = std::move(completion), response] { completion(response); });
    }

    std::vector<HttpRequest> requests;
    bool offline = false;
    double latency = 0;  // seconds of the manual clock before an answer arrives

private:
    HttpResponse perform(const HttpRequest& request) {
        HttpResponse out;
        if (offline) {
            out.error = HttpError::transport;
            return out;
        }
        auto split = request.url.find('/', request.url.find("//") + 2);
        httplib::Client client(request.url.substr(0, split));
        client.set_follow_location(request.followRedirects);
        httplib::Headers headers;
        std::string contentType = "application/octet-stream";
        for (const auto& [k, v] : request.headers) {
            if (k == "Content-Type") contentType = v;
            else headers.emplace(k, v);
        }
        std::string path = request.url.substr(split);
        httplib::Result result = request.method == "POST"
                                     ? client.Post(path.c_str(), headers, request.body, contentType.c_str())
                                     : client.Get(path.c_str(), headers);
        if (!result) {
            out.error = HttpError::transport;
            return out;
        }
        out.statusCode = result->status;
        if (result->body.size() > request.maximumBytes) {
            out.error = HttpError::tooLarge;
            return out;
        }
        out.body = result->body;
        for (const auto& [k, v] : result->headers) out.headers.emplace_back(k, v);
        return out;
    }

    Scheduler& scheduler_;
};

// Pictures: the fake decoder's "IMG <w>x<h>" text, also behind the three JPEG marker bytes the
// service insists on; the encoder records its arguments and answers such a JPEG of the asked side.
class AvatarDecoder : public fakes::FakeImageDecoder {
public:
    static constexpr std::string_view marker = "\xFF\xD8\xFF";
    std::optional<ImagePixelSize> pixelSize(std::string_view bytes) const override {
        return FakeImageDecoder::pixelSize(strip(bytes));
    }
    std::shared_ptr<const DecodedImage> decode(std::string_view bytes, int maximumPixelSize) const override {
        return FakeImageDecoder::decode(strip(bytes), maximumPixelSize);
    }

private:
    static std::string_view strip(std::string_view b) { return b.starts_with(marker) ? b.substr(3) : b; }
};

class RecordingEncoder : public ImageEncoder {
public:
    std::optional<std::string> squareJPEG(std::string_view bytes, int side, int quality,
                                          int maximumSourceSide) const override {
        calls.push_back({std::string(bytes), side, quality, maximumSourceSide});
        if (!bytes.starts_with("IMG ")) return std::nullopt;
        return std::string(AvatarDecoder::marker) + fakes::FakeImageDecoder::image(side, side);
    }
    struct Call {
        std::string bytes;
        int side, quality, maximumSourceSide;
    };
    mutable std::vector<Call> calls;
};

// The session's library lists, as the sync cycle sees them.
class FakeSyncHost : public AccountSyncHost {
public:
    std::vector<BookmarkFolder> syncBookmarkFolders() const override { return folders; }
    std::vector<BookmarkEntry> syncBookmarks() const override { return bookmarks; }
    std::vector<BookmarkTombstone> syncTombstones() const override { return tombstones; }
    void applySyncResult(std::vector<BookmarkFolder> f, std::vector<BookmarkEntry> b,
                         std::vector<BookmarkTombstone> t) override {
        folders = std::move(f);
        bookmarks = std::move(b);
        tombstones = std::move(t);
        ++applied;
        if (onApply) onApply();
    }
    void applyContentProtectionSettingsToAllTabs() override { ++contentProtectionApplied; }
    std::function<void()> onApply;  // runs after each applied result (another device acting then)
    void enforceMemoryBudget() override { ++budgetEnforced; }

    std::vector<BookmarkFolder> folders;
    std::vector<BookmarkEntry> bookmarks;
    std::vector<BookmarkTombstone> tombstones;
    int applied = 0;
    int contentProtectionApplied = 0;
    int budgetEnforced = 0;
};

// One browser profile: its own folder, keyring, settings, library lists and manager.
struct Profile {
    Profile(fakes::ManualScheduler& scheduler, const std::string& baseURL, const std::filesystem::path& folder)
        : http(scheduler), folder(folder) {
        std::filesystem::create_directories(folder);
        build(scheduler, baseURL);
    }

    // A fresh manager over the same folder and keyring, as after a restart.
    void build(fakes::ManualScheduler& scheduler, const std::string& baseURL) {
        manager.reset();
        AccountManager::Environment env;
        env.http = &http;
        env.secrets = &secrets;
        env.imageDecoder = &decoder;
        env.imageEncoder = &encoder;
        env.scheduler = &scheduler;
        env.settings = &settings;
        env.baseURL = baseURL;
        env.applicationFolder = folder;
        env.persistenceEnabled = true;
        manager = std::make_unique<AccountManager>(env);
        manager->setSyncHost(&host);
    }

    ServiceHttpClient http;
    fakes::InMemorySecretStore secrets;
    AvatarDecoder decoder;
    RecordingEncoder encoder;
    BrowserSettings settings{false};
    FakeSyncHost host;
    std::filesystem::path folder;
    std::unique_ptr<AccountManager> manager;
};

}  // namespace ostrel::testing
