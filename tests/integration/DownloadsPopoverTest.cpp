// The downloads popover in a real window: what its rows say about files deleted behind its back,
// how tall its list is against its rows' real height, and a popover opened by a new download that
// leaves the person's next click to the page.
#include "core/downloads/DownloadManager.h"
#include "core/foundation/FileIO.h"
#include "integration/support/MainLoop.h"
#include "ui/downloads/DownloadsToolbarButton.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

// Last: Xlib's macros clash with the names above.
#include <gdk/x11/gdkx.h>

using namespace ostrel;
using namespace ostrel::itest;
namespace fs = std::filesystem;

namespace {

// Transfers that run until the test says otherwise.
class HeldDownloads : public DirectDownloadClient {
public:
    struct Task : DirectDownloadTask {
        void cancel() override {}
    };
    std::unique_ptr<DirectDownloadTask> start(DirectDownloadRequest, Progress progress, Completion) override {
        progress_.push_back(std::move(progress));
        return std::make_unique<Task>();
    }
    void report(size_t i, int64_t received, int64_t expected) { progress_.at(i)(received, expected); }

private:
    std::vector<Progress> progress_;
};

nlohmann::json record(const std::string& id, const std::string& name, const std::string& path, const std::string& state,
                      int64_t bytes) {
    nlohmann::json j = {{"id", id},
                        {"sourceURL", "http://127.0.0.1/" + name},
                        {"filename", name},
                        {"destinationPath", path},
                        {"receivedBytes", bytes},
                        {"totalBytes", bytes},
                        {"state", state},
                        {"createdAt", 1.0e9}};
    if (state == "failed") j["errorMessage"] = "连接已断开";
    return j;
}

void collect(GtkWidget* w, const char* cssClass, std::vector<GtkWidget*>& out) {
    if (gtk_widget_has_css_class(w, cssClass)) out.push_back(w);
    for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c)) collect(c, cssClass, out);
}

GtkWidget* findType(GtkWidget* w, GType type) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(w, type)) return w;
    for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c))
        if (GtkWidget* found = findType(c, type)) return found;
    return nullptr;
}

void settle(double seconds = 0.3) {
    runUntil([] { return false; }, seconds);
}

// The whole screen as a PNG, when OSTREL_SCREENSHOT_DIR names a folder.
void screenshot(const std::string& name) {
    const char* folder = std::getenv("OSTREL_SCREENSHOT_DIR");
    if (!folder || !*folder) return;
    settle();
    std::string command = "import -window root '" + std::string(folder) + "/" + name + ".png'";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << command;
}

class DownloadsPopoverTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ostrel-dl-popover-XXXXXX";
        root = ::mkdtemp(tmpl);
        fs::create_directories(root / "Downloads");
    }
    void TearDown() override {
        if (window) gtk_window_destroy(GTK_WINDOW(window));
        button.reset();
        manager.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // A manager over a stored list, with a toolbar button in a window of its own beside a stand-in
    // for the page.
    void open(const nlohmann::json& stored, bool autoOpen = false) {
        fileio::writeFileAtomically(root / "downloads.json", stored.dump(), 0600);
        DownloadManagerOptions o;
        o.storageFileURL = root / "downloads.json";
        o.downloadsDirectoryProvider = [this] { return root / "Downloads"; };
        o.autoOpenPopoverOnNewDownload = autoOpen;
        o.directClient = &held;
        manager = std::make_unique<DownloadManager>(std::move(o));
        button = std::make_unique<ui::DownloadsToolbarButton>(*manager, nullptr);
        window = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_widget_set_halign(button->widget(), GTK_ALIGN_START);
        gtk_box_append(GTK_BOX(bar), button->widget());
        gtk_box_append(GTK_BOX(box), bar);
        page = gtk_button_new_with_label("page");
        gtk_widget_set_vexpand(page, TRUE);
        g_signal_connect_swapped(page, "clicked", G_CALLBACK(+[](int* n) { ++*n; }), &pageClicks);
        gtk_box_append(GTK_BOX(box), page);
        gtk_window_set_child(GTK_WINDOW(window), box);
        gtk_window_present(GTK_WINDOW(window));
        ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(window); }, 5));
        settle();
    }

    bool popoverShown() const { return gtk_widget_get_visible(button->popover()); }
    GtkWidget* list() const { return findType(button->view().widget(), GTK_TYPE_SCROLLED_WINDOW); }
    std::vector<std::string> statuses() const {
        std::vector<GtkWidget*> labels;
        collect(button->view().widget(), "ostrel-download-status", labels);
        std::vector<std::string> out;
        for (GtkWidget* l : labels) out.emplace_back(gtk_label_get_text(GTK_LABEL(l)));
        return out;
    }

    // A real click of the X server's pointer in the middle of a widget.
    bool click(GtkWidget* widget) {
        GtkNative* native = gtk_widget_get_native(widget);
        graphene_rect_t bounds;
        if (!gtk_widget_compute_bounds(widget, GTK_WIDGET(native), &bounds)) return false;
        double sx = 0, sy = 0;
        gtk_native_get_surface_transform(native, &sx, &sy);
        auto xid = gdk_x11_surface_get_xid(gtk_native_get_surface(native));
        // From elsewhere first: a move to where the pointer already is never completes its --sync.
        std::string command =
            "xdotool mousemove --sync 1279 899 mousemove --window " + std::to_string(xid) + " --sync " +
            std::to_string(static_cast<int>(sx + bounds.origin.x + bounds.size.width / 2)) + " " +
            std::to_string(static_cast<int>(sy + bounds.origin.y + bounds.size.height / 2)) + " click 1";
        bool ok = std::system(command.c_str()) == 0;
        settle();
        return ok;
    }

    fs::path root;
    HeldDownloads held;
    std::unique_ptr<DownloadManager> manager;
    std::unique_ptr<ui::DownloadsToolbarButton> button;
    GtkWidget* window = nullptr;
    GtkWidget* page = nullptr;
    int pageClicks = 0;
};

}  // namespace

TEST_F(DownloadsPopoverTest, AFileDeletedWhileTheBrowserRunsIsSaidToBeGoneWhenThePopoverOpensAgain) {
    fs::path file = root / "Downloads" / "report.pdf";
    fileio::writeFileAtomically(file, std::string(2048, 'x'), 0644);
    open(nlohmann::json::array({record("a", "report.pdf", file.string(), "completed", 2048)}));

    manager->setShowingPopover(true);
    ASSERT_TRUE(popoverShown());
    settle();
    EXPECT_EQ(statuses(), std::vector<std::string>{"2 KB"});
    manager->setShowingPopover(false);

    fs::remove(file);
    manager->setShowingPopover(true);
    EXPECT_TRUE(runUntil([&] { return statuses() == std::vector<std::string>{"2 KB · 已从磁盘移除"}; }, 5))
        << statuses().front();
    manager->setShowingPopover(false);

    // Put back: the next opening says so too.
    fileio::writeFileAtomically(file, std::string(2048, 'x'), 0644);
    manager->setShowingPopover(true);
    EXPECT_TRUE(runUntil([&] { return statuses() == std::vector<std::string>{"2 KB"}; }, 5)) << statuses().front();
}

TEST_F(DownloadsPopoverTest, TheListScrollsOnlyFromEightRecordsWhateverTheRowsShow) {
    // Every kind of row: running with and without a known size, finished, failed, cancelled.
    nlohmann::json stored = nlohmann::json::array();
    for (int i = 0; i < 4; ++i) {
        const char* state = i % 3 == 0 ? "completed" : i % 3 == 1 ? "failed" : "cancelled";
        stored.push_back(record("r" + std::to_string(i), "文件 " + std::to_string(i) + ".zip",
                                (root / "Downloads" / ("f" + std::to_string(i))).string(), state, 4096));
    }
    open(stored);
    manager->startDirectDownload("http://127.0.0.1/a.bin", std::nullopt);
    held.report(0, 1024, 1 << 20);
    manager->startDirectDownload("http://127.0.0.1/b.bin", std::nullopt);
    manager->startDirectDownload("http://127.0.0.1/c.bin", std::nullopt);
    held.report(2, 4096, -1);
    manager->setShowingPopover(true);
    ASSERT_TRUE(popoverShown());
    settle();

    // What the rows and separators really take, against the height the list gives them.
    auto content = [&] {
        int minimum = 0, natural = 0;
        gtk_widget_measure(gtk_scrolled_window_get_child(GTK_SCROLLED_WINDOW(list())), GTK_ORIENTATION_VERTICAL,
                           gtk_widget_get_width(list()), &minimum, &natural, nullptr, nullptr);
        return natural;
    };
    auto scrolls = [&] {
        GtkAdjustment* adj = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(list()));
        return gtk_adjustment_get_upper(adj) > gtk_adjustment_get_page_size(adj) + 0.5;
    };
    // Seven records down to three, running ones first: each fills its list without scrolling.
    ASSERT_EQ(manager->items.get().size(), 7u);
    screenshot("downloads-seven");
    for (size_t n = 7; n >= 3; --n) {
        ASSERT_EQ(manager->items.get().size(), n);
        EXPECT_EQ(gtk_widget_get_height(list()), ui::DownloadsPopoverView::listHeight(n)) << n;
        EXPECT_FALSE(scrolls()) << n << " records take " << content();
        EXPECT_GE(content(), ui::DownloadsPopoverView::listHeight(n) - 2) << n;
        manager->removeDownload(manager->items.get().back().id);
        settle(0.2);
    }
    // Eight: 420 high, and the list scrolls.
    for (int i = 0; i < 6; ++i) manager->startDirectDownload("http://127.0.0.1/more.bin", std::nullopt);
    settle();
    ASSERT_EQ(manager->items.get().size(), 8u);
    EXPECT_EQ(gtk_widget_get_height(list()), 420);
    EXPECT_TRUE(scrolls());
}

TEST_F(DownloadsPopoverTest, APopoverOpenedByANewDownloadLeavesTheNextClickToThePage) {
    open(nlohmann::json::array(), /*autoOpen=*/true);
    manager->startDirectDownload("http://127.0.0.1/a.bin", std::nullopt);
    ASSERT_TRUE(runUntil([&] { return popoverShown(); }, 5));
    settle();

    // A click on the page reaches the page, and the popover goes.
    ASSERT_TRUE(click(page));
    EXPECT_EQ(pageClicks, 1);
    EXPECT_FALSE(popoverShown());
    EXPECT_FALSE(manager->isShowingPopover.get());

    // Opened by the next download, its own buttons work and it stays.
    manager->startDirectDownload("http://127.0.0.1/b.bin", std::nullopt);
    ASSERT_TRUE(runUntil([&] { return popoverShown(); }, 5));
    settle();
    std::vector<GtkWidget*> actions;
    collect(button->view().widget(), "ostrel-download-action", actions);
    ASSERT_EQ(actions.size(), 2u);
    ASSERT_TRUE(click(actions.front()));
    EXPECT_EQ(manager->items.get().front().state, DownloadState::cancelled);
    EXPECT_TRUE(popoverShown());

    // A click on the toolbar button closes it, as it does any time.
    ASSERT_TRUE(click(button->widget()));
    EXPECT_FALSE(popoverShown());
    EXPECT_FALSE(manager->isShowingPopover.get());

    // Opened by the person, it is the usual popover: a click outside only closes it.
    ASSERT_TRUE(click(button->widget()));
    ASSERT_TRUE(popoverShown());
    ASSERT_TRUE(click(page));
    EXPECT_FALSE(popoverShown());
    EXPECT_EQ(pageClicks, 1);
}
