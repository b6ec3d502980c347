#pragma once
// Shows the active tab's web view. Web views of other live tabs stay inside, hidden, so switching
// back needs no re-parenting and no reload.
#include <gtk/gtk.h>

#include <utility>
#include <vector>

namespace ostrel {
class WebView;
}

namespace ostrel::ui {

class WebContainerView {
public:
    WebContainerView();
    ~WebContainerView();
    WebContainerView(const WebContainerView&) = delete;
    WebContainerView& operator=(const WebContainerView&) = delete;

    GtkWidget* widget() const { return stack_; }
    // Shows this web view (none: hides whatever was shown).
    void attach(WebView* webView);
    void detachAll();
    GtkWidget* currentWidget() const { return current_; }

private:
    // Pages swapped under a pointer that has not moved hear of it only once it moves: told at
    // once, the engine fades its scroll indicator in, a second of repaints for no motion.
    void holdPointerFrom(GtkWidget* widget);
    void releasePointer();
    static void pointerMoved(GtkEventControllerMotion*, double x, double y, WebContainerView* self);
    static void pointerLeft(GtkEventControllerMotion*, WebContainerView* self);

    GtkWidget* stack_;
    GtkWidget* empty_;
    GtkEventController* pointer_;   // owned by the stack
    GtkWidget* current_ = nullptr;  // not owned; cleared when the widget goes away
    bool pointerInside_ = false;
    double pointerX_ = 0, pointerY_ = 0;  // in the stack's coordinates
    // The shown page's pointer controllers held back, with the view their handlers belong to.
    std::vector<std::pair<GObject*, GtkWidget*>> heldControllers_;
};

}  // namespace ostrel::ui
