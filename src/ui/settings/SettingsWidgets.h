#pragma once
// Small builders shared by the settings sheet and its pages.
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/foundation/Published.h"
#include "ui/SignalConnect.h"

namespace ostrel::ui::settingswidgets {

using Callback = std::function<void()>;

// A connection's destroy-notify for a heap-held Callback.
void freeCallback(gpointer data, GClosure*);
// Connects fn to the signal for as long as the connection lasts; fn takes the signal's parameters
// after the instance (see connectSignal).
template <typename F>
void onSignal(gpointer instance, const char* signal, F&& fn) {
    connectSignal(instance, signal, std::forward<F>(fn));
}
void onNotify(gpointer instance, const char* property, Callback callback);

GtkWidget* vbox(int spacing);
GtkWidget* hbox(int spacing);
void add(GtkWidget* box, GtkWidget* child);
// Takes the free width of a row.
GtkWidget* spacer();
// Plain text (never markup), left-aligned; wrapping ones stop at 60 characters a line.
GtkWidget* label(const std::string& text, const char* cssClass = "settings-row", bool wraps = false);
GtkWidget* badge(const std::string& text, const char* colour);
GtkWidget* named(GtkWidget* w, const char* name);
// A section's title line with its symbol.
GtkWidget* sectionHeader(const char* title, const char* icon);
// The widget of that name at or below root, or null.
GtkWidget* findNamed(GtkWidget* root, const char* name);

// The redraws of one page's controls from what the models publish. While they run, the controls'
// own change signals must not write back: their handlers ask running().
class Redraws {
public:
    void add(Callback redraw) { redraws_.push_back(std::move(redraw)); }
    // Runs every redraw once; a redraw that leads back here is ignored.
    void run();
    bool running() const { return running_; }

private:
    bool running_ = false;
    std::vector<Callback> redraws_;
};

// A check row for one on/off value: a click writes it, each redraw shows it again. Without redraws
// the row shows the value it was built with (for short-lived sheets).
GtkWidget* checkRow(const char* name, const char* title, std::function<bool()> read, std::function<void(bool)> write,
                    Redraws* redraws);
// The same for a setting, whose write is the model's operation.
GtkWidget* checkRow(const char* name, const char* title, Published<bool>& setting, Redraws* redraws);

// A modal question over parent with a keep and a destructive answer; onConfirm runs on the latter
// while alive still holds.
void confirm(GtkWindow* parent, const std::shared_ptr<bool>& alive, const char* title, const char* message,
             const char* action, Callback onConfirm, const char* keep = "取消");

}  // namespace ostrel::ui::settingswidgets
