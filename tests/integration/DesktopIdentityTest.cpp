// The real browser on a fresh profile, as a dock sees it: the desktop entry it writes names the
// window class its window really has, and the icon the entry names is the program's own, installed
// into the user's theme in several sizes and shown by the window too.
#include "core/system/DesktopEntry.h"
#include "integration/support/BrowserProcess.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

// Last: Xlib's macros clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace ostrel;
using namespace ostrel::itest;
namespace fs = std::filesystem;

namespace {

std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// A variable of a process's starting environment, or "(unset)".
std::string environmentValue(int pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::string entry;
    while (std::getline(in, entry, '\0'))
        if (entry.compare(0, name.size() + 1, name + "=") == 0) return entry.substr(name.size() + 1);
    return "(unset)";
}

// The processes whose parent is `pid`.
std::vector<int> childrenOf(int pid) {
    std::vector<int> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        int parent = 0;
        rest >> state >> parent;
        if (parent == pid) out.push_back(std::stoi(name));
    }
    return out;
}

struct Icon {
    int size = 0;
    std::vector<unsigned long> argb;  // one pixel per item, as the property holds them
};

// The sizes of _NET_WM_ICON, the window icon a dock or switcher shows.
std::vector<Icon> windowIcons(Display* x, Window w) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<Icon> icons;
    if (XGetWindowProperty(x, w, XInternAtom(x, "_NET_WM_ICON", False), 0, LONG_MAX, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) != Success ||
        !data)
        return icons;
    auto* values = reinterpret_cast<unsigned long*>(data);
    for (unsigned long i = 0; i + 2 <= count;) {
        unsigned long width = values[i], height = values[i + 1];
        if (width != height || i + 2 + width * height > count) break;
        icons.push_back(
            {static_cast<int>(width), std::vector<unsigned long>(values + i + 2, values + i + 2 + width * height)});
        i += 2 + width * height;
    }
    XFree(data);
    return icons;
}

// Mean difference per channel between a window icon and an image file of the same size.
double difference(const Icon& icon, const fs::path& file) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
    if (!pixbuf || gdk_pixbuf_get_width(pixbuf) != icon.size || !gdk_pixbuf_get_has_alpha(pixbuf)) return 255;
    const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    double sum = 0;
    for (int y = 0; y < icon.size; ++y) {
        for (int x = 0; x < icon.size; ++x) {
            const guchar* p = pixels + y * stride + x * 4;
            unsigned long v = icon.argb[static_cast<size_t>(y * icon.size + x)];
            // Premultiplied: the colour of a nearly clear edge pixel does not count.
            double a = ((v >> 24) & 0xff) / 255.0, b = p[3] / 255.0;
            sum += std::abs(((v >> 16) & 0xff) * a - p[0] * b) + std::abs(((v >> 8) & 0xff) * a - p[1] * b) +
                   std::abs((v & 0xff) * a - p[2] * b) + std::abs(a - b) * 255;
        }
    }
    g_object_unref(pixbuf);
    return sum / (icon.size * icon.size * 4.0);
}

}  // namespace

TEST(DesktopIdentity, TheEntryNamesTheWindowsClassAndTheProgramsOwnIcon) {
    BrowserHome home;
    BrowserProcess browser(home, {});
    std::string window;
    ASSERT_TRUE(waitFor(
        [&] {
            window =
                run("xdotool search --onlyvisible --pid " + std::to_string(browser.pid()) + " 2>/dev/null | head -1");
            return !window.empty();
        },
        30))
        << "no window";
    const fs::path entryFile = home.root / "data" / "applications" / std::string(desktop_entry::kDesktopId);
    ASSERT_TRUE(waitFor([&] { return fs::exists(entryFile); }, 10)) << "no desktop entry";

    Display* x = XOpenDisplay(nullptr);
    ASSERT_TRUE(x);
    Window xid = std::stoul(window);
    XClassHint hint{};
    ASSERT_TRUE(XGetClassHint(x, xid, &hint));
    const std::string instance = hint.res_name, windowClass = hint.res_class;
    XFree(hint.res_name);
    XFree(hint.res_class);

    GKeyFile* entry = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(entry, entryFile.c_str(), G_KEY_FILE_NONE, nullptr));
    char* wmClass = g_key_file_get_string(entry, "Desktop Entry", "StartupWMClass", nullptr);
    char* iconName = g_key_file_get_string(entry, "Desktop Entry", "Icon", nullptr);
    g_key_file_free(entry);
    ASSERT_TRUE(wmClass) << "no StartupWMClass";
    ASSERT_TRUE(iconName);
    // Docks match either half of WM_CLASS, or the entry's own name, against the window.
    EXPECT_EQ(windowClass, wmClass);
    EXPECT_EQ(instance, wmClass);
    EXPECT_EQ(std::string(desktop_entry::kDesktopId), std::string(wmClass) + ".desktop");
    const std::string icon = iconName;
    g_free(wmClass);
    g_free(iconName);

    // The icon resolves by name in the user's theme to the installed copy, in several sizes.
    const fs::path theme = home.root / "data" / "icons" / "hicolor";
    std::set<std::string> sizes;
    std::error_code ec;
    for (auto& dir : fs::directory_iterator(theme, ec)) {
        for (const char* ext : {".png", ".svg"})
            if (fs::exists(dir.path() / "apps" / (icon + ext))) sizes.insert(dir.path().filename().string());
    }
    EXPECT_TRUE(sizes.count("16x16") && sizes.count("48x48") && sizes.count("256x256") && sizes.count("scalable"))
        << sizes.size() << " sizes";
    GtkIconTheme* lookup = gtk_icon_theme_new();
    const std::string userIcons = (home.root / "data" / "icons").string();
    const char* path[] = {userIcons.c_str(), "/usr/share/icons", nullptr};
    gtk_icon_theme_set_search_path(lookup, path);
    gtk_icon_theme_set_theme_name(lookup, "hicolor");
    ASSERT_TRUE(gtk_icon_theme_has_icon(lookup, icon.c_str())) << icon;
    GtkIconPaintable* found =
        gtk_icon_theme_lookup_icon(lookup, icon.c_str(), nullptr, 48, 1, GTK_TEXT_DIR_NONE, GtkIconLookupFlags(0));
    GFile* file = gtk_icon_paintable_get_file(found);
    ASSERT_TRUE(file);
    char* foundPath = g_file_get_path(file);
    EXPECT_EQ(fs::path(foundPath), theme / "48x48" / "apps" / (icon + ".png"));
    g_free(foundPath);
    g_object_unref(file);
    g_object_unref(found);
    g_object_unref(lookup);

    // The window shows the same picture.
    auto icons = windowIcons(x, xid);
    ASSERT_FALSE(icons.empty()) << "no window icon";
    int compared = 0;
    for (const auto& i : icons) {
        fs::path same = theme / (std::to_string(i.size) + "x" + std::to_string(i.size)) / "apps" / (icon + ".png");
        if (!fs::exists(same)) continue;
        EXPECT_LT(difference(i, same), 6.0) << i.size;  // rounding; another picture differs by tens
        ++compared;
    }
    EXPECT_GT(compared, 0);
    XCloseDisplay(x);

    // The program's icon folder is its own: the engine's processes get the data folders it was given.
    const std::string given = environmentValue(browser.pid(), "XDG_DATA_DIRS");
    std::vector<int> children;
    ASSERT_TRUE(waitFor([&] { return !(children = childrenOf(browser.pid())).empty(); }, 10)) << "no child process";
    for (int child : children) EXPECT_EQ(environmentValue(child, "XDG_DATA_DIRS"), given) << child;
}
