/*
 * Draws theme icons from a scaled PNG where GTK would otherwise render an SVG. setThemeIcon()
 * stores the wanted name and size on the image, and apply() reads them back, asks bitmapSizeFor()
 * for a source size and wraps the icon it finds in a FixedIcon; if that yields no PNG, the image
 * gets the plain icon name. The stored request lets apply() run again when the theme or the scale
 * factor changes. The last two functions stand apart and prepare the process: one extends the data
 * folders before GLib reads them, the other adds a style rule once a display exists.
 */
#include "ui/ThemeIcons.h"

#include "platform/gtk/RenderingDevice.h"
#include "ui/StyleSheet.h"

#include <cmath>
#include <cstring>
#include <string>
#include <initializer_list>

namespace ostrel::ui {

namespace {

// Keep these ascending: bitmapSizeFor() relies on the order, taking the first fit in some loops
// and the last in another.
constexpr std::initializer_list<int> kBitmapSizes = {16, 24, 32, 48, 64, 96};

// What an image was asked to show, kept as object data on it. The name is a copy owned by the
// request.
struct Request {
    char* name;
    int pixels;
};

// A theme icon at a fixed size, centred in whatever it is drawn into, as GTK draws an icon given by
// name: an image allocated more than its icon's size must not stretch the bitmap.
struct FixedIcon {
    GObject parent;
    // An owned reference, null until fixedIcon() sets it.
    GtkIconPaintable* icon;
    // Logical pixels, for width and height alike.
    int size;
};
struct FixedIconClass {
    GObjectClass parent;
};

GType fixed_icon_get_type();
void fixedIconPaintableInit(GdkPaintableInterface* iface);
void fixedIconSymbolicInit(GtkSymbolicPaintableInterface* iface);
// The macro defines fixed_icon_get_type() and fixed_icon_parent_class and expects the init
// functions under these names. The symbolic interface is there because GTK hands the widget's
// colours through it; the plain one carries none.
G_DEFINE_TYPE_WITH_CODE(FixedIcon, fixed_icon, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(GDK_TYPE_PAINTABLE, fixedIconPaintableInit)
                            G_IMPLEMENT_INTERFACE(GTK_TYPE_SYMBOLIC_PAINTABLE, fixedIconSymbolicInit))

void fixed_icon_init(FixedIcon*) {}
void fixed_icon_class_init(FixedIconClass* c) {
    G_OBJECT_CLASS(c)->finalize = +[](GObject* o) {
        g_clear_object(&reinterpret_cast<FixedIcon*>(o)->icon);
        G_OBJECT_CLASS(fixed_icon_parent_class)->finalize(o);
    };
}

// Moves the origin so that a square of `size` sits in the middle. Rounding down keeps it on whole
// logical pixels: an 18 pixel icon in a width of 25 starts at 3, not 3.5. The move stays in the
// snapshot, so callers wrap it in save and restore.
void placeCentred(GtkSnapshot* snapshot, double width, double height, int size) {
    graphene_point_t at;
    graphene_point_init(&at, float(std::floor((width - size) / 2)), float(std::floor((height - size) / 2)));
    gtk_snapshot_translate(snapshot, &at);
}

void fixedIconPaintableInit(GdkPaintableInterface* iface) {
    iface->snapshot = +[](GdkPaintable* p, GdkSnapshot* s, double width, double height) {
        auto* self = reinterpret_cast<FixedIcon*>(p);
        gtk_snapshot_save(GTK_SNAPSHOT(s));
        placeCentred(GTK_SNAPSHOT(s), width, height, self->size);
        gdk_paintable_snapshot(GDK_PAINTABLE(self->icon), s, self->size, self->size);
        gtk_snapshot_restore(GTK_SNAPSHOT(s));
    };
    iface->get_intrinsic_width = +[](GdkPaintable* p) { return reinterpret_cast<FixedIcon*>(p)->size; };
    iface->get_intrinsic_height = +[](GdkPaintable* p) { return reinterpret_cast<FixedIcon*>(p)->size; };
    // Zero states no preferred ratio, so the area is not fitted to one first and the centring is
    // left to the snapshot functions.
    iface->get_intrinsic_aspect_ratio = +[](GdkPaintable*) { return 0.0; };
}

void fixedIconSymbolicInit(GtkSymbolicPaintableInterface* iface) {
    iface->snapshot_symbolic =
        +[](GtkSymbolicPaintable* p, GdkSnapshot* s, double width, double height, const GdkRGBA* colors, gsize count) {
            auto* self = reinterpret_cast<FixedIcon*>(p);
            gtk_snapshot_save(GTK_SNAPSHOT(s));
            placeCentred(GTK_SNAPSHOT(s), width, height, self->size);
            gtk_symbolic_paintable_snapshot_symbolic(GTK_SYMBOLIC_PAINTABLE(self->icon), s, self->size, self->size,
                                                     colors, count);
            gtk_snapshot_restore(GTK_SNAPSHOT(s));
        };
}

// The caller owns the returned reference; the wrapper takes its own on the icon.
GdkPaintable* fixedIcon(GtkIconPaintable* icon, int size) {
    auto* self = static_cast<FixedIcon*>(g_object_new(fixed_icon_get_type(), nullptr));
    self->icon = GTK_ICON_PAINTABLE(g_object_ref(icon));
    self->size = size;
    return GDK_PAINTABLE(self);
}

// Judges by the ending of the file name alone. An icon without a file counts as no bitmap.
bool isBitmap(GtkIconPaintable* icon) {
    GFile* file = gtk_icon_paintable_get_file(icon);
    if (!file) return false;
    char* base = g_file_get_basename(file);
    const bool png = base && g_str_has_suffix(base, ".png");
    g_free(base);
    g_object_unref(file);
    return png;
}

void apply(GtkImage* image) {
    auto* r = static_cast<Request*>(g_object_get_data(G_OBJECT(image), "ostrel-theme-icon"));
    if (!r) return;
    GtkWidget* w = GTK_WIDGET(image);
    gtk_image_set_pixel_size(image, r->pixels);
    const int scale = gtk_widget_get_scale_factor(w);
    // Preloaded: the theme decodes the bitmap on its loading thread, as for an image given a name.
    if (const int size = bitmapSizeFor(r->pixels * scale, gtk::drawsInSoftware())) {
        GtkIconTheme* theme = gtk_icon_theme_get_for_display(gtk_widget_get_display(w));
        GtkIconPaintable* icon = gtk_icon_theme_lookup_icon(theme, r->name, nullptr, size, 1,
                                                            gtk_widget_get_direction(w), GTK_ICON_LOOKUP_PRELOAD);
        const bool bitmap = icon && isBitmap(icon);
        if (bitmap) {
            GdkPaintable* fixed = fixedIcon(icon, r->pixels);
            gtk_image_set_from_paintable(image, fixed);
            g_object_unref(fixed);
        }
        if (icon) g_object_unref(icon);
        if (bitmap) return;
    }
    // Reached when no substitute size is wanted or the theme answered with something other than a
    // PNG.
    gtk_image_set_from_icon_name(image, r->name);
}

void onChanged(GtkImage* image) { apply(image); }

}  // namespace

int bitmapSizeFor(int devicePixels, bool softwareDrawing) {
    if (devicePixels <= 0) return 0;
    for (int s : kBitmapSizes) {
        if (s == devicePixels) return 0;
    }
    if (softwareDrawing) {
        // A whole multiple comes first, as each drawn pixel then covers a whole number of bitmap
        // pixels: 12 gives 24. Failing that, the first size at least four times as large is taken,
        // so 14 gives 64. A target of 30 has neither and ends at 96.
        for (int s : kBitmapSizes) {
            if (s % devicePixels == 0) return s;
        }
        for (int s : kBitmapSizes) {
            if (s >= 4 * devicePixels) return s;
        }
        return 96;
    }
    // The loop runs on past the first fit, so the largest size within twice the target wins: 20
    // allows 24 and 32 and gives 32. A tiny target such as 5 has no size in that range and takes
    // the next one up, 16. Above 96 the largest bitmap is drawn enlarged.
    int best = 0;
    for (int s : kBitmapSizes) {
        if (s >= devicePixels && s <= 2 * devicePixels) best = s;
    }
    if (best) return best;
    for (int s : kBitmapSizes) {
        if (s >= devicePixels) return s;
    }
    return 96;
}

void setThemeIcon(GtkImage* image, const char* name, int pixels) {
    auto* old = static_cast<Request*>(g_object_get_data(G_OBJECT(image), "ostrel-theme-icon"));
    // Connected on the first request only, or each later call would add another run of apply() per
    // change. The theme can outlive the image, so its connection ends with the image; it is
    // swapped so that the image arrives as the first argument.
    if (!old) {
        g_signal_connect(image, "notify::scale-factor", G_CALLBACK(onChanged), nullptr);
        g_signal_connect_object(gtk_icon_theme_get_for_display(gtk_widget_get_display(GTK_WIDGET(image))), "changed",
                                G_CALLBACK(onChanged), image, G_CONNECT_SWAPPED);
    }
    // The name is copied before the old request is freed below, so a name obtained from
    // themeIconName() may be passed back in.
    auto* r = new Request{g_strdup(name), pixels};
    g_object_set_data_full(
        G_OBJECT(image), "ostrel-theme-icon", r, +[](gpointer p) {
            auto* r = static_cast<Request*>(p);
            g_free(r->name);
            delete r;
        });
    apply(image);
}

// An image showing a FixedIcon has no icon name as far as GTK knows, so the request is asked
// first. The string belongs to the image; don't free it or keep it past the next change of icon.
const char* themeIconName(GtkImage* image) {
    if (auto* r = static_cast<Request*>(g_object_get_data(G_OBJECT(image), "ostrel-theme-icon"))) return r->name;
    return gtk_image_get_icon_name(image);
}

// A file returned here carries a reference that the caller releases.
GFile* themeIconFile(GtkImage* image) {
    GtkWidget* w = GTK_WIDGET(image);
    if (gtk_image_get_storage_type(image) == GTK_IMAGE_PAINTABLE) {
        GdkPaintable* p = gtk_image_get_paintable(image);
        if (G_TYPE_CHECK_INSTANCE_TYPE(p, fixed_icon_get_type()))
            return gtk_icon_paintable_get_file(reinterpret_cast<FixedIcon*>(p)->icon);
        return GTK_IS_ICON_PAINTABLE(p) ? gtk_icon_paintable_get_file(GTK_ICON_PAINTABLE(p)) : nullptr;
    }
    if (gtk_image_get_storage_type(image) != GTK_IMAGE_ICON_NAME) return nullptr;
    // Without a pixel size of its own, the image is looked up at its current width.
    const int pixels = gtk_image_get_pixel_size(image) > 0 ? gtk_image_get_pixel_size(image) : gtk_widget_get_width(w);
    GtkIconPaintable* icon =
        gtk_icon_theme_lookup_icon(gtk_icon_theme_get_for_display(gtk_widget_get_display(w)),
                                   gtk_image_get_icon_name(image), nullptr, pixels, gtk_widget_get_scale_factor(w),
                                   gtk_widget_get_direction(w), GtkIconLookupFlags(0));
    GFile* file = icon ? gtk_icon_paintable_get_file(icon) : nullptr;
    if (icon) g_object_unref(icon);
    return file;
}

GtkWidget* themeIconImage(const char* name, int pixels) {
    GtkWidget* image = gtk_image_new();
    setThemeIcon(GTK_IMAGE(image), name, pixels);
    return image;
}

GtkWidget* themeIconButton(const char* name, int pixels) {
    GtkWidget* b = gtk_button_new();
    setButtonThemeIcon(GTK_BUTTON(b), name, pixels);
    return b;
}

void setButtonThemeIcon(GtkButton* button, const char* name, int pixels) {
    GtkWidget* child = gtk_button_get_child(button);
    // An image that already carries a request is reused along with its signal connections; any
    // other child is replaced.
    if (child && GTK_IS_IMAGE(child) && g_object_get_data(G_OBJECT(child), "ostrel-theme-icon")) {
        setThemeIcon(GTK_IMAGE(child), name, pixels);
        return;
    }
    gtk_button_set_child(button, themeIconImage(name, pixels));
    gtk_widget_add_css_class(GTK_WIDGET(button), "image-button");
}

void addIconFolderBeforeStart(const char* dataFolder) {
    // GLib reads the data folders once and keeps them; the variable goes back to what it was.
    const char* was = g_getenv("XDG_DATA_DIRS");
    // Copied, because the pointer from g_getenv may not survive g_setenv.
    const std::string saved = was ? was : "";
    // A set variable replaces GLib's default folders, so these are written out when it was unset
    // or empty. The new folder goes last: "/usr/share" and "/opt/app" become
    // "/usr/share:/opt/app".
    std::string folders = was && *was ? saved : std::string("/usr/local/share/:/usr/share/");
    folders += ':';
    folders += dataFolder;
    g_setenv("XDG_DATA_DIRS", folders.c_str(), TRUE);
    (void)g_get_system_data_dirs();
    // Unset and empty are kept apart, so child processes see the variable exactly as before.
    if (was) {
        g_setenv("XDG_DATA_DIRS", saved.c_str(), TRUE);
    } else {
        g_unsetenv("XDG_DATA_DIRS");
    }
}

void drawSpinnersFromBitmaps(const char* folder) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return;
    GtkIconPaintable* icon =
        gtk_icon_theme_lookup_icon(gtk_icon_theme_get_for_display(display), "process-working-symbolic", nullptr, 16, 1,
                                   GTK_TEXT_DIR_NONE, static_cast<GtkIconLookupFlags>(0));
    GFile* file = icon ? gtk_icon_paintable_get_file(icon) : nullptr;
    char* path = file ? g_file_get_path(file) : nullptr;
    // Worked out before the path is freed. A file without a local path counts as not Adwaita's and
    // leaves the spinner alone.
    const bool adwaitaSvg = path && g_str_has_suffix(path, ".svg") && std::strstr(path, "/Adwaita/");
    g_free(path);
    if (file) g_object_unref(file);
    if (icon) g_object_unref(icon);
    if (!adwaitaSvg) return;
    auto uri = [&](const char* size) {
        char* joined = g_build_filename(folder, size, "process-working-symbolic.symbolic.png", nullptr);
        char* text = g_file_test(joined, G_FILE_TEST_EXISTS) ? g_filename_to_uri(joined, nullptr, nullptr) : nullptr;
        g_free(joined);
        std::string out = text ? text : "";
        g_free(text);
        return out;
    };
    const std::string small = uri("16"), large = uri("32");
    // The rule names both files, so with either one absent none is added.
    if (small.empty() || large.empty()) return;
    // -gtk-scaled uses the first picture at scale 1 and the second at scale 2, where 32 device
    // pixels cover 16 logical ones. -gtk-recolor paints them in the widget's own colours.
    addStyleSheet("spinner { -gtk-icon-source: -gtk-scaled(-gtk-recolor(url(\"" + small + "\")), -gtk-recolor(url(\"" +
                  large + "\"))); }");
}

}  // namespace ostrel::ui
