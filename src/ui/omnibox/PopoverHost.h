#pragma once
// A popover takes a new size only when it is placed again. A shown popover whose content changes is
// laid out again at its old size, so rows it gained fall out of it. These two place it again: the
// host, the button's parent, when the button moves; the fitted content, when its size changes.
#include <gtk/gtk.h>

namespace ostrel::ui {

// A new floating host around child (the button the popover points at).
GtkWidget* newPopoverHost(GtkWidget* child);
// The popover the host carries; the host unparents it when it goes.
void popoverHostSetPopover(GtkWidget* host, GtkWidget* popover);
// Sets the popover's content so that the popover takes the content's new size whenever it changes.
void setFittedPopoverChild(GtkWidget* popover, GtkWidget* child);

}  // namespace ostrel::ui
