#pragma once
// Shows the active tab's web view. Web views of other live tabs stay inside, hidden, so switching
// back needs no re-parenting and no reload.
#include <gtk/gtk.h>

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
    GtkWidget* stack_;
    GtkWidget* empty_;
    GtkWidget* current_ = nullptr;  // not owned; cleared when the widget goes away
};

}  // namespace ostrel::ui
