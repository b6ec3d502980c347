/*
 * Builds a modal form for a new extension and hands the result to the manager. The constructor
 * assembles header, form and footer, whose builders store the input widgets in members, and then
 * connects the handlers that need those members. Text stays in the widgets until createExtension
 * copies it into form_ through readFields, checks it and submits it; the name alone is also copied
 * on each edit, to keep the create button's state current. Success and both cancel buttons lower
 * the manager's creator flag instead of destroying the window, because the owner of this object
 * reacts to that flag and the destructor takes the window down.
 */
#include "ui/extensions/ExtensionCreatorSheet.h"

#include "core/extensions/ExtensionManager.h"
#include "ui/extensions/ExtensionWidgets.h"

namespace ostrel::ui {

using namespace extensionwidgets;
namespace ev = extensionview;

namespace {

GtkWidget* field(const char* title, GtkWidget* control) {
    GtkWidget* box = vbox(4);
    gtk_box_append(GTK_BOX(box), text(title, "ext-field-label"));
    gtk_box_append(GTK_BOX(box), control);
    return box;
}

// The value and the placeholder are separate: the placeholder shows while the entry is empty and
// is not returned by readFields.
GtkWidget* entry(const char* name, const std::string& value, const char* placeholder) {
    GtkWidget* e = named(gtk_entry_new(), name);
    gtk_editable_set_text(GTK_EDITABLE(e), value.c_str());
    gtk_entry_set_placeholder_text(GTK_ENTRY(e), placeholder);
    return e;
}

// Yields two widgets: the returned scroller goes into the layout, while view receives the text
// view inside it, which bufferText later needs. The height is a minimum in pixels for the
// scroller; longer text scrolls inside it rather than making the form taller.
GtkWidget* editor(const char* name, const std::string& value, int height, GtkWidget*& view) {
    view = named(gtk_text_view_new(), name);
    gtk_widget_add_css_class(view, "ext-editor");
    gtk_text_view_set_monospace(GTK_TEXT_VIEW(view), TRUE);
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), value.c_str(), -1);
    GtkWidget* scroll = gtk_scrolled_window_new();
    gtk_widget_add_css_class(scroll, "ext-editor-frame");
    gtk_widget_set_size_request(scroll, -1, height);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroll), view);
    return scroll;
}

// A text view has no direct text getter, so this takes the whole range of its buffer. GTK returns
// a newly allocated string, which is copied and then freed here; FALSE leaves out text hidden by
// tags.
std::string bufferText(GtkWidget* view) {
    GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(b, &start, &end);
    char* t = gtk_text_buffer_get_text(b, &start, &end, FALSE);
    std::string out = t ? t : "";
    g_free(t);
    return out;
}

// Indexed by the drop-down's selected position, so the order must match runAtTitles in matchRow:
// position 0 is document_start, 1 is document_end, 2 is document_idle. A new choice has to be
// added to both arrays and to the bound in readFields.
constexpr ExtensionRunAt kRunAts[] = {ExtensionRunAt::documentStart, ExtensionRunAt::documentEnd,
                                      ExtensionRunAt::documentIdle};
}  // namespace

ExtensionCreatorSheet::ExtensionCreatorSheet(ExtensionManager& manager, GtkWindow* parent) : manager_(manager) {
    installStyle();
    window_ = modalWindow("新建自定义 Chrome 扩展 / 用户脚本", parent, 560, 530,
                          [this] { manager_.setShowingCreatorSheet(false); });
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    GtkWidget* root = vbox(0);
    gtk_window_set_child(GTK_WINDOW(window_), root);
    gtk_box_append(GTK_BOX(root), header());
    gtk_box_append(GTK_BOX(root), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    gtk_box_append(GTK_BOX(root), form());
    gtk_box_append(GTK_BOX(root), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    gtk_box_append(GTK_BOX(root), footer());
    // Connected after footer() has run, because refreshButton writes to create_ as well as reading
    // name_.
    library::onChanged(name_, [this] { refreshButton(); });
    // Return in a field creates, when the button may.
    for (GtkWidget* w : {name_, version_, description_, matches_})
        library::onActivate(w, [this] { createExtension(); });
    // The change handler has not fired for the initial text, so the button's first state is set by
    // hand.
    refreshButton();
    gtk_window_set_default_widget(GTK_WINDOW(window_), create_);
    gtk_window_present(GTK_WINDOW(window_));
    // Typing goes to the name; Return never lands on a cancel button.
    gtk_widget_grab_focus(name_);
}

GtkWidget* ExtensionCreatorSheet::header() {
    GtkWidget* header = hbox(8);
    gtk_widget_add_css_class(header, "ext-bar");
    setMargins(header, 16, 16);
    gtk_box_append(GTK_BOX(header), symbolImage(ev::kCreatorSymbol, 16, "ext-system-accent"));
    gtk_box_append(GTK_BOX(header), text("新建自定义 Chrome 扩展 / 用户脚本", "ext-sheet-title"));
    gtk_box_append(GTK_BOX(header), spacer());
    // The two cancel buttons do the same thing but carry different names, so that widgetNamed can
    // tell them apart.
    GtkWidget* cancelTop = named(gtk_button_new_with_label("取消"), "creator-cancel-top");
    setOnClick(cancelTop, [this] { manager_.setShowingCreatorSheet(false); });
    gtk_box_append(GTK_BOX(header), cancelTop);
    return header;
}

// Name and version, description, where and when it runs, its script and style, and the error.
GtkWidget* ExtensionCreatorSheet::form() {
    GtkWidget* scroll = gtk_scrolled_window_new();
    scroll_ = scroll;
    gtk_widget_set_vexpand(scroll, TRUE);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    GtkWidget* content = vbox(12);
    setMargins(content, 18, 18);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroll), content);
    gtk_box_append(GTK_BOX(content), nameRow());
    description_ = entry("creator-description", form_.descriptionText, "简要说明此扩展或脚本的作用...");
    gtk_box_append(GTK_BOX(content), field("功能描述", description_));
    gtk_box_append(GTK_BOX(content), matchRow());
    gtk_box_append(GTK_BOX(content),
                   field("Content Script (JavaScript)", editor("creator-js", form_.jsCode, 130, js_)));
    gtk_box_append(GTK_BOX(content), field("Content Stylesheet (CSS)", editor("creator-css", form_.cssCode, 90, css_)));
    // Starts hidden so that it takes no room in the form; createExtension fills and shows it when
    // a submission fails.
    error_ = named(text("", "ext-form-error"), "creator-error");
    gtk_label_set_wrap(GTK_LABEL(error_), TRUE);
    // Breaks inside a word when it must, so a long path or pattern in the message cannot widen the
    // form, whose horizontal scrolling is off.
    gtk_label_set_wrap_mode(GTK_LABEL(error_), PANGO_WRAP_WORD_CHAR);
    gtk_widget_set_visible(error_, FALSE);
    gtk_box_append(GTK_BOX(content), error_);
    return scroll;
}

GtkWidget* ExtensionCreatorSheet::nameRow() {
    GtkWidget* row1 = hbox(12);
    name_ = entry("creator-name", form_.name, "例如：GitHub 宽屏阅读增强");
    GtkWidget* nameField = field("扩展名称 *", name_);
    gtk_widget_set_hexpand(nameField, TRUE);
    gtk_box_append(GTK_BOX(row1), nameField);
    version_ = entry("creator-version", form_.version, "1.0.0");
    gtk_widget_set_size_request(version_, 90, -1);
    // The size request above is a lower bound only. The width in characters lowers the entry's
    // natural width as well, which leaves the spare room of the row to the name field.
    gtk_editable_set_width_chars(GTK_EDITABLE(version_), 8);
    gtk_box_append(GTK_BOX(row1), field("版本号", version_));
    return row1;
}

// The match patterns and the injection time.
GtkWidget* ExtensionCreatorSheet::matchRow() {
    GtkWidget* row3 = hbox(12);
    matches_ = entry("creator-matches", form_.matchPatternText, ev::kMatchPlaceholder);
    GtkWidget* matchField = field("生效网址匹配规则 (Chrome Match Pattern，多个用逗号分隔)", matches_);
    gtk_widget_set_hexpand(matchField, TRUE);
    gtk_box_append(GTK_BOX(row3), matchField);
    // GTK reads this array up to the null pointer, so the terminator has to stay last.
    const char* runAtTitles[] = {"document_start", "document_end", "document_idle", nullptr};
    runAt_ = named(gtk_drop_down_new_from_strings(runAtTitles), "creator-run-at");
    // Position 1 is document_end. The starting choice is set here directly and not taken from
    // form_.runAt, which readFields overwrites from the drop-down.
    gtk_drop_down_set_selected(GTK_DROP_DOWN(runAt_), 1);
    gtk_widget_set_size_request(runAt_, 150, -1);
    gtk_box_append(GTK_BOX(row3), field("注入时机 (run_at)", runAt_));
    return row3;
}

GtkWidget* ExtensionCreatorSheet::footer() {
    GtkWidget* footer = hbox(8);
    gtk_widget_add_css_class(footer, "ext-bar");
    setMargins(footer, 14, 14);
    gtk_box_append(GTK_BOX(footer), spacer());
    GtkWidget* cancel = named(gtk_button_new_with_label("取消"), "creator-cancel");
    setOnClick(cancel, [this] { manager_.setShowingCreatorSheet(false); });
    gtk_box_append(GTK_BOX(footer), cancel);
    create_ = named(gtk_button_new_with_label("创建并启用扩展"), "creator-create");
    gtk_widget_add_css_class(create_, "suggested-action");
    setOnClick(create_, [this] { createExtension(); });
    gtk_box_append(GTK_BOX(footer), create_);
    return footer;
}

// GTK itself holds a reference to a toplevel window, so it has to be destroyed explicitly. The
// handlers inside it capture this, which is why the window must not outlive the object.
ExtensionCreatorSheet::~ExtensionCreatorSheet() {
    if (window_) gtk_window_destroy(GTK_WINDOW(window_));
}

GtkWidget* ExtensionCreatorSheet::widgetNamed(const char* name) const { return findNamed(window_, name); }

// Overwrites the input values of form_ with what the widgets hold now. The name, script, style and
// other texts are copied into strings, so form_ does not depend on the widgets' own buffers.
void ExtensionCreatorSheet::readFields() {
    form_.name = gtk_editable_get_text(GTK_EDITABLE(name_));
    form_.version = gtk_editable_get_text(GTK_EDITABLE(version_));
    form_.descriptionText = gtk_editable_get_text(GTK_EDITABLE(description_));
    form_.matchPatternText = gtk_editable_get_text(GTK_EDITABLE(matches_));
    // With nothing selected GTK reports GTK_INVALID_LIST_POSITION, a very large number. The bound
    // sends that to documentEnd instead of indexing past the three entries of kRunAts.
    guint i = gtk_drop_down_get_selected(GTK_DROP_DOWN(runAt_));
    form_.runAt = i < 3 ? kRunAts[i] : ExtensionRunAt::documentEnd;
    form_.jsCode = bufferText(js_);
    form_.cssCode = bufferText(css_);
}

// Runs on each change of the name. The remaining values in form_ are those of the last readFields,
// or the initial ones, so a canCreate rule that depends on another field would also need that
// field's change signal and a read here.
void ExtensionCreatorSheet::refreshButton() {
    form_.name = gtk_editable_get_text(GTK_EDITABLE(name_));
    gtk_widget_set_sensitive(create_, ev::canCreate(form_));
}

// Reached from the button and from Return in the four single-line fields. Return bypasses the
// button's sensitivity, so the check is made again here on freshly read values.
void ExtensionCreatorSheet::createExtension() {
    readFields();
    if (!ev::canCreate(form_)) return;
    if (ev::submit(form_, manager_)) {
        // The manager window drops this sheet when the flag goes down: nothing of it may run after.
        manager_.setShowingCreatorSheet(false);
        return;
    }
    // submit leaves the reason for a failure in form_.errorMessage. Without a reason the label is
    // emptied and hidden, so an earlier message does not linger.
    gtk_label_set_text(GTK_LABEL(error_), form_.errorMessage.value_or("").c_str());
    gtk_widget_set_visible(error_, form_.errorMessage.has_value());
    // The error line sits under the editors: the form follows its end frame by frame until the new
    // line's height is laid out (an idle turn may come before that layout, a wrapped line later still).
    struct Follow {
        // No real upper bound is negative, so the first tick never counts as settled and at least
        // two ticks run.
        double upper = -1;
        int frames = 0;
    };
    // Tick callbacks run before the layout of their frame, so the first one still sees the old
    // height. With a page of 400 and an upper bound going from 900 to 940, the ticks scroll to
    // 500, then 540, then 540 again, and the third one stops because the bound repeated. The
    // callback works from the label it is given and not from this; GTK removes it with the label
    // and frees Follow through the destroy function.
    gtk_widget_add_tick_callback(
        error_,
        [](GtkWidget* w, GdkFrameClock*, gpointer data) -> gboolean {
            auto* follow = static_cast<Follow*>(data);
            GtkWidget* scroll = gtk_widget_get_ancestor(w, GTK_TYPE_SCROLLED_WINDOW);
            if (!scroll) return G_SOURCE_REMOVE;
            GtkAdjustment* a = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroll));
            double upper = gtk_adjustment_get_upper(a);
            gtk_adjustment_set_value(a, upper - gtk_adjustment_get_page_size(a));
            bool settled = upper == follow->upper;
            follow->upper = upper;
            // The count caps a form whose height keeps changing: the 31st unsettled tick is the
            // last, so the view does not stay pinned to its end.
            return settled || ++follow->frames > 30 ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
        },
        new Follow, [](gpointer data) { delete static_cast<Follow*>(data); });
}

}  // namespace ostrel::ui
