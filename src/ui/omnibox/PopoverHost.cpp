/*
 * Two small widgets that keep popovers in place and at the right size. The host lays out one
 * ordinary child and carries a popover beside it, presenting the popover again when its own layout
 * shows that the placement changed. The fit sits inside a popover, between it and its content, and
 * asks for a new layout when the size granted differs from the size wanted. Both pass measuring
 * and allocation through to their child.
 */
#include "ui/omnibox/PopoverHost.h"

#include "ui/PopoverPlacement.h"

// The parent must stay the first field, because GObject treats a pointer to the instance as a
// pointer to its base. GObject allocates the memory itself and runs no C++ constructors, so
// members have to do without one.
struct OstrelPopoverHost {
    GtkWidget parent;
    GtkWidget* child;
    GtkWidget* popover;
    ostrel::ui::PopoverPlacement placed;  // trivially copyable: set in init
};
struct OstrelPopoverHostClass {
    GtkWidgetClass parent;
};
G_DEFINE_TYPE(OstrelPopoverHost, ostrel_popover_host, GTK_TYPE_WIDGET)

static void ostrel_popover_host_dispose(GObject* object) {
    auto* self = reinterpret_cast<OstrelPopoverHost*>(object);
    // Dispose can run more than once, so each pointer is cleared after its child is released. GTK
    // expects a widget to have unparented its children by the time it is finalized.
    if (self->popover) {
        gtk_widget_unparent(self->popover);
        self->popover = nullptr;
    }
    if (self->child) {
        gtk_widget_unparent(self->child);
        self->child = nullptr;
    }
    G_OBJECT_CLASS(ostrel_popover_host_parent_class)->dispose(object);
}

static void ostrel_popover_host_measure(GtkWidget* w, GtkOrientation orientation, int forSize, int* min, int* nat,
                                        int* minBase, int* natBase) {
    auto* self = reinterpret_cast<OstrelPopoverHost*>(w);
    if (self->child) gtk_widget_measure(self->child, orientation, forSize, min, nat, minBase, natBase);
}

static void ostrel_popover_host_allocate(GtkWidget* w, int width, int height, int baseline) {
    auto* self = reinterpret_cast<OstrelPopoverHost*>(w);
    if (self->child) {
        const GtkAllocation all{0, 0, width, height};
        gtk_widget_size_allocate(self->child, &all, baseline);
    }
    // GTK leaves it to the widget carrying a popover to present it again during allocation. Doing
    // so only after a change avoids needless work on every layout.
    if (!self->popover || !gtk_widget_get_visible(self->popover)) return;
    if (self->placed.changed(w, self->popover, width, height)) gtk_popover_present(GTK_POPOVER(self->popover));
}

static gboolean ostrel_popover_host_focus(GtkWidget* w, GtkDirectionType direction) {
    auto* self = reinterpret_cast<OstrelPopoverHost*>(w);
    // Keyboard focus moves through the child alone; the popover is not part of the chain.
    return self->child ? gtk_widget_child_focus(self->child, direction) : FALSE;
}

static void ostrel_popover_host_class_init(OstrelPopoverHostClass* klass) {
    G_OBJECT_CLASS(klass)->dispose = ostrel_popover_host_dispose;
    GTK_WIDGET_CLASS(klass)->measure = ostrel_popover_host_measure;
    GTK_WIDGET_CLASS(klass)->size_allocate = ostrel_popover_host_allocate;
    GTK_WIDGET_CLASS(klass)->focus = ostrel_popover_host_focus;
}

static void ostrel_popover_host_init(OstrelPopoverHost* self) {
    self->child = self->popover = nullptr;
    self->placed = ostrel::ui::PopoverPlacement{};
}

// The popover's content, which notices when the popover lays it out at another size than the
// one it asks for: the toolkit lays a shown popover out again at its old size when its content
// changes, so the popover is then placed again at the new one.
struct OstrelPopoverFit {
    GtkWidget parent;
    GtkWidget* child;
    GtkWidget* popover;
    GtkRequisition asked;  // the size last asked for
    guint idle;
};
struct OstrelPopoverFitClass {
    GtkWidgetClass parent;
};
G_DEFINE_TYPE(OstrelPopoverFit, ostrel_popover_fit, GTK_TYPE_WIDGET)

static void ostrel_popover_fit_dispose(GObject* object) {
    auto* self = reinterpret_cast<OstrelPopoverFit*>(object);
    // A pending idle call holds a plain pointer to this widget and must not outlive it.
    if (self->idle) g_source_remove(self->idle);
    self->idle = 0;
    if (self->child) {
        gtk_widget_unparent(self->child);
        self->child = nullptr;
    }
    G_OBJECT_CLASS(ostrel_popover_fit_parent_class)->dispose(object);
}

static void ostrel_popover_fit_measure(GtkWidget* w, GtkOrientation orientation, int forSize, int* min, int* nat,
                                       int* minBase, int* natBase) {
    auto* self = reinterpret_cast<OstrelPopoverFit*>(w);
    if (self->child) gtk_widget_measure(self->child, orientation, forSize, min, nat, minBase, natBase);
}

// Lays out the child first, then compares the natural size with what was granted. Height must
// match exactly, while extra width is accepted: content wanting 280 by 120 is content with 300 by
// 120, but content wanting 300 by 180 there asks for a new placement.
static void ostrel_popover_fit_allocate(GtkWidget* w, int width, int height, int baseline) {
    auto* self = reinterpret_cast<OstrelPopoverFit*>(w);
    if (!self->child) return;
    const GtkAllocation all{0, 0, width, height};
    gtk_widget_size_allocate(self->child, &all, baseline);
    if (!self->popover || !gtk_widget_get_visible(self->popover) || self->idle) return;
    GtkRequisition want{0, 0};
    gtk_widget_get_preferred_size(w, nullptr, &want);
    if (want.height == height && want.width <= width) return;
    // Once per new size: a display that grants less is not asked again and again.
    if (want.width == self->asked.width && want.height == self->asked.height) return;
    self->asked = want;
    // Deferred because a resize can't be reliably requested from within an allocation. The stored
    // id also stops a second request while one is waiting.
    self->idle = g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        +[](gpointer data) -> gboolean {
            auto* fit = static_cast<OstrelPopoverFit*>(data);
            // Returning G_SOURCE_REMOVE ends the source, so the id is cleared first and dispose
            // won't try to remove it again.
            fit->idle = 0;
            if (fit->popover && gtk_widget_get_visible(fit->popover)) {
                gtk_widget_queue_resize(fit->popover);
                gtk_popover_present(GTK_POPOVER(fit->popover));
            }
            return G_SOURCE_REMOVE;
        },
        self, nullptr);
}

static void ostrel_popover_fit_class_init(OstrelPopoverFitClass* klass) {
    G_OBJECT_CLASS(klass)->dispose = ostrel_popover_fit_dispose;
    GTK_WIDGET_CLASS(klass)->measure = ostrel_popover_fit_measure;
    GTK_WIDGET_CLASS(klass)->size_allocate = ostrel_popover_fit_allocate;
}

static void ostrel_popover_fit_init(OstrelPopoverFit* self) {
    self->child = self->popover = nullptr;
    // No real size is negative, so the first mismatch is always acted on.
    self->asked = GtkRequisition{-1, -1};
    self->idle = 0;
}

namespace ostrel::ui {

// Wraps the child in a fit and makes that the popover's content. The fit is what holds the child,
// and it releases it on dispose.
void setFittedPopoverChild(GtkWidget* popover, GtkWidget* child) {
    GtkWidget* fit = GTK_WIDGET(g_object_new(ostrel_popover_fit_get_type(), nullptr));
    auto* self = reinterpret_cast<OstrelPopoverFit*>(fit);
    self->child = child;
    self->popover = popover;  // the popover owns the fit: no reference back
    gtk_widget_set_parent(child, fit);
    gtk_popover_set_child(GTK_POPOVER(popover), fit);
}

GtkWidget* newPopoverHost(GtkWidget* child) {
    GtkWidget* host = GTK_WIDGET(g_object_new(ostrel_popover_host_get_type(), nullptr));
    auto* self = reinterpret_cast<OstrelPopoverHost*>(host);
    self->child = child;
    gtk_widget_set_parent(child, host);
    return host;
}

// Unparents the popover carried so far and takes the new one, or none when null. The remembered
// placement belonged to the old popover, so it is dropped too.
void popoverHostSetPopover(GtkWidget* host, GtkWidget* popover) {
    auto* self = reinterpret_cast<OstrelPopoverHost*>(host);
    if (self->popover) gtk_widget_unparent(self->popover);
    self->popover = popover;
    self->placed.forget();
    if (popover) gtk_widget_set_parent(popover, host);
}

}  // namespace ostrel::ui
