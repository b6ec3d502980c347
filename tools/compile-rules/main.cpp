// compile-rules: compiles the ad-block rule lists into WebKit's own filter store at build time, so a
// fresh profile starts with them ready instead of compiling them on its first page.
//   compile-rules OUTPUT_DIR IDENTIFIER=RULES.json ...
// Writes OUTPUT_DIR/ContentFilters (the engine's store), OUTPUT_DIR/ContentFilterDigests
// (<identifier>.sha256, the source digest the browser compares before it trusts a stored list) and
// OUTPUT_DIR/SourceDigests (<identifier>.digest: that digest with the rule file's size, time and inode).
#include "core/foundation/FileIO.h"
#include "core/contentblocking/ContentBlocker.h"

#include <webkit/webkit.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

struct Job {
    GMainLoop* loop;
    bool ok = false;
    std::string error;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: compile-rules OUTPUT_DIR IDENTIFIER=RULES.json ...\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::error_code ec;
    std::filesystem::remove_all(out, ec);
    std::filesystem::create_directories(out / "ContentFilterDigests", ec);
    WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new((out / "ContentFilters").c_str());
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        auto eq = arg.find('=');
        if (eq == std::string::npos) {
            std::fprintf(stderr, "compile-rules: expected IDENTIFIER=FILE, got %s\n", arg.c_str());
            return 2;
        }
        const std::string identifier = arg.substr(0, eq);
        auto text = ostrel::fileio::readFile(arg.substr(eq + 1));
        if (!text) {
            std::fprintf(stderr, "compile-rules: cannot read %s\n", arg.substr(eq + 1).c_str());
            return 1;
        }
        GBytes* bytes = g_bytes_new(text->data(), text->size());
        Job job{loop, false, {}};
        webkit_user_content_filter_store_save(
            store, identifier.c_str(), bytes, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* job = static_cast<Job*>(data);
                GError* error = nullptr;
                WebKitUserContentFilter* filter =
                    webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result,
                                                                 &error);
                if (filter) {
                    job->ok = true;
                    webkit_user_content_filter_unref(filter);
                }
                if (error) {
                    job->error = error->message ? error->message : "unknown error";
                    g_error_free(error);
                }
                g_main_loop_quit(job->loop);
            },
            &job);
        g_main_loop_run(loop);
        g_bytes_unref(bytes);
        if (!job.ok) {
            std::fprintf(stderr, "compile-rules: %s does not compile: %s\n", identifier.c_str(), job.error.c_str());
            return 1;
        }
        const std::string digest = ostrel::ContentBlocker::sourceDigest(*text);
        if (!ostrel::fileio::writeFileAtomically(out / "ContentFilterDigests" / (identifier + ".sha256"), digest + "\n",
                                                 0644)) {
            std::fprintf(stderr, "compile-rules: cannot write the digest of %s\n", identifier.c_str());
            return 1;
        }
        // The rule file as read here, so a first start with the same file need not hash it again.
        const std::string entry = ostrel::ContentBlocker::digestCacheEntry(arg.substr(eq + 1), digest);
        if (!entry.empty() &&
            !ostrel::fileio::writeFileAtomically(out / "SourceDigests" / (identifier + ".digest"), entry, 0644)) {
            std::fprintf(stderr, "compile-rules: cannot write the source entry of %s\n", identifier.c_str());
            return 1;
        }
    }
    g_main_loop_unref(loop);
    g_object_unref(store);
    return 0;
}
