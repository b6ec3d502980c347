/*
 * Builds a menu button with a coloured dot, an icon and a count, and a popover with two groups of
 * rows and a footnote. Changes to the tabs, the session's counters, the memory pressure or the
 * hibernation setting all lead to update(), which gathers the current values with input() and
 * stops if they equal those in shown_. Otherwise the badge model turns the values into texts,
 * colours and rows, and the widgets are refilled from them. The constructor has to create every
 * widget before its first update(), because update() writes to them without checks.
 */
#include "ui/window/MemorySaverBadge.h"

#include "core/browser/BrowserSession.h"
#include "core/settings/BrowserSettings.h"
#include "ui/SymbolIcons.h"
#include "ui/ThemeIcons.h"
#include "ui/omnibox/PlainTooltip.h"

namespace ostrel::ui {

namespace {

// Null means that no hue class is wanted, so primary keeps the colour the base style gives. The
// last return covers a value outside the enum.
const char* hueClass(BadgeColor color) {
    switch (color) {
        case BadgeColor::blue: return "hue-blue";
        case BadgeColor::green: return "hue-green";
        case BadgeColor::orange: return "hue-orange";
        case BadgeColor::red: return "hue-red";
        case BadgeColor::purple: return "hue-purple";
        case BadgeColor::secondary: return "hue-secondary";
        case BadgeColor::primary: return nullptr;
    }
    return nullptr;
}

// GTK adds classes without replacing earlier ones, so all six hues go first. A widget going from
// orange to primary ends with none of them. A hue added to hueClass() has to be added to this list
// too, or it would stay on after the next change.
void setHue(GtkWidget* widget, BadgeColor color) {
    for (const char* c : {"hue-blue", "hue-green", "hue-orange", "hue-red", "hue-purple", "hue-secondary"}) {
        gtk_widget_remove_css_class(widget, c);
    }
    if (const char* c = hueClass(color)) gtk_widget_add_css_class(widget, c);
}

// With markup and mnemonics off, an "&", "<" or "_" in the text shows as written.
GtkWidget* plainLabel(const std::string& text) {
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_use_markup(GTK_LABEL(label), FALSE);
    gtk_label_set_use_underline(GTK_LABEL(label), FALSE);
    return label;
}

// Removing a child drops the box's reference to it, which frees the old line, so no pointer to a
// row may be kept across calls. An empty list leaves the box empty.
void fillRows(GtkWidget* box, const std::vector<MemorySaverBadgeRow>& rows) {
    while (GtkWidget* child = gtk_widget_get_first_child(box)) gtk_box_remove(GTK_BOX(box), child);
    for (const auto& row : rows) {
        GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        gtk_widget_add_css_class(line, "row");
        GtkWidget* label = plainLabel(row.label + ":");
        gtk_widget_add_css_class(label, "row-label");
        // The label takes the spare width, which pushes the value to the far edge, while the zero
        // alignment below keeps the label's own text at the start.
        gtk_widget_set_hexpand(label, TRUE);
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        GtkWidget* value = plainLabel(row.value);
        gtk_widget_add_css_class(value, "row-value");
        setHue(value, row.color);
        gtk_box_append(GTK_BOX(line), label);
        gtk_box_append(GTK_BOX(line), value);
        gtk_box_append(GTK_BOX(box), line);
    }
}

}  // namespace

MemorySaverBadge::MemorySaverBadge(BrowserSession& session, BrowserSettings& settings)
    : session_(session), settings_(settings) {
    button_ = gtk_menu_button_new();
    // Turns the floating reference into one this object owns, so the button outlives its removal
    // from a parent until the destructor gives the reference back.
    g_object_ref_sink(button_);
    gtk_menu_button_set_has_frame(GTK_MENU_BUTTON(button_), FALSE);
    gtk_widget_set_focus_on_click(button_, FALSE);
    gtk_widget_set_valign(button_, GTK_ALIGN_CENTER);
    GtkWidget* label = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    gtk_widget_add_css_class(label, "ostrel-badge");
    dot_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_add_css_class(dot_, "ostrel-badge-dot");
    gtk_widget_set_valign(dot_, GTK_ALIGN_CENTER);
    gtk_widget_set_halign(dot_, GTK_ALIGN_CENTER);
    icon_ = gtk_image_new();
    count_ = plainLabel("");
    gtk_widget_add_css_class(count_, "ostrel-badge-count");
    gtk_box_append(GTK_BOX(label), dot_);
    gtk_box_append(GTK_BOX(label), icon_);
    gtk_box_append(GTK_BOX(label), count_);
    gtk_menu_button_set_child(GTK_MENU_BUTTON(button_), label);
    // The button's own padding would double the badge's.
    gtk_widget_add_css_class(button_, "flat");

    popover_ = gtk_popover_new();
    gtk_widget_add_css_class(popover_, "ostrel-flat-popover");
    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
    gtk_widget_add_css_class(content, "ostrel-badge-popover");
    // The width is a minimum, and -1 leaves the height to the content.
    gtk_widget_set_size_request(content, 285, -1);
    GtkWidget* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    headerIcon_ = gtk_image_new();
    GtkWidget* title = plainLabel("标签驻留与切换诊断");
    gtk_widget_add_css_class(title, "title");
    gtk_box_append(GTK_BOX(header), headerIcon_);
    gtk_box_append(GTK_BOX(header), title);
    rowsBox_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    switchBox_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    footnote_ = plainLabel("");
    gtk_widget_add_css_class(footnote_, "footnote");
    gtk_label_set_wrap(GTK_LABEL(footnote_), TRUE);
    gtk_label_set_wrap_mode(GTK_LABEL(footnote_), PANGO_WRAP_WORD_CHAR);
    // Keeps the natural width of the wrapped text tiny, so a long footnote takes the width of the
    // popover and grows in lines instead of stretching it.
    gtk_label_set_max_width_chars(GTK_LABEL(footnote_), 1);
    gtk_label_set_xalign(GTK_LABEL(footnote_), 0);
    gtk_box_append(GTK_BOX(content), header);
    gtk_box_append(GTK_BOX(content), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    gtk_box_append(GTK_BOX(content), rowsBox_);
    gtk_box_append(GTK_BOX(content), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    gtk_box_append(GTK_BOX(content), switchBox_);
    gtk_box_append(GTK_BOX(content), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    gtk_box_append(GTK_BOX(content), footnote_);
    gtk_popover_set_child(GTK_POPOVER(popover_), content);
    // The menu button takes the popover over, so popover_ is a plain pointer that needs no unref
    // of its own.
    gtk_menu_button_set_popover(GTK_MENU_BUTTON(button_), popover_);

    // The callbacks hold a bare this, so the connections must end before the widgets do; the
    // destructor clears them first.
    connections_.emplace_back(session_.tabs.observe([this](const auto&) { scheduleUpdate(); }));
    connections_.emplace_back(session_.activeLiveControllersCount.observe([this](const auto&) { scheduleUpdate(); }));
    connections_.emplace_back(session_.memoryPressure.observe([this](const auto&) { scheduleUpdate(); }));
    connections_.emplace_back(session_.liveReuseCount.observe([this](const auto&) { scheduleUpdate(); }));
    connections_.emplace_back(session_.pageRebuildCount.observe([this](const auto&) { scheduleUpdate(); }));
    connections_.emplace_back(settings_.tabHibernationEnabled.observe([this](const auto&) { scheduleUpdate(); }));
    // shown_ is still empty here, so this call fills the badge whatever the values are.
    update();
}

MemorySaverBadge::~MemorySaverBadge() {
    // From here on no published change can call update() on widgets that are being taken down.
    connections_.clear();
    if (updateSource_) g_source_remove(updateSource_);
    // The popover closes while the button still exists; the unref after it may free both.
    gtk_menu_button_popdown(GTK_MENU_BUTTON(button_));
    g_object_unref(button_);
}

// Reads every value at one moment, so the comparison in update() and the model work from the same
// snapshot. A new value that affects the badge needs a field here and an observer in the
// constructor.
MemorySaverBadgeInput MemorySaverBadge::input() const {
    MemorySaverBadgeInput in;
    in.tabHibernationEnabled = settings_.tabHibernationEnabled.get();
    in.memoryPressure = session_.memoryPressure.get();
    in.liveTabs = session_.activeLiveControllersCount.get();
    in.totalTabs = static_cast<int>(session_.tabs.get().size());
    in.frozenTabs = frozenTabCount(session_.tabs.get());
    in.liveReuseCount = session_.liveReuseCount.get();
    in.pageRebuildCount = session_.pageRebuildCount.get();
    return in;
}

std::string MemorySaverBadge::countText() const { return gtk_label_get_text(GTK_LABEL(count_)); }

void MemorySaverBadge::setPopoverShown(bool shown) {
    if (shown) {
        gtk_menu_button_popup(GTK_MENU_BUTTON(button_));
    } else {
        gtk_menu_button_popdown(GTK_MENU_BUTTON(button_));
    }
}

void MemorySaverBadge::scheduleUpdate() {
    // At once: the work is small, and an idle could wait behind a busy loop for long.
    update();
}

void MemorySaverBadge::update() {
    // An empty shown_ equals no input, so the first call gets past the comparison below.
    const MemorySaverBadgeInput in = input();
    // Rebuilding the rows on every tab change would cost each loading page's progress ticks.
    if (shown_ == in) return;
    shown_ = in;
    auto m = memorySaverBadge(in);
    const char* icon = iconNameForSymbol(m.modeIcon);
    setThemeIcon(GTK_IMAGE(icon_), icon, 10);
    gtk_image_set_from_icon_name(GTK_IMAGE(headerIcon_), icon);
    setHue(dot_, m.statusColor);
    setHue(icon_, m.statusColor);
    setHue(headerIcon_, m.statusColor);
    gtk_label_set_text(GTK_LABEL(count_), m.countText.c_str());
    setPlainTooltip(button_, m.help.c_str());
    fillRows(rowsBox_, m.stateRows);
    fillRows(switchBox_, m.switchRows);
    gtk_label_set_text(GTK_LABEL(footnote_), m.footnote.c_str());
}

}  // namespace ostrel::ui
