/*
 * Holds the application's one presenter as a plain pointer it does not own, so whoever sets it
 * must clear it before destroying it.
 */
#include "core/pagedialogs/PageDialogPresenter.h"

namespace ostrel {

namespace {
PageDialogPresenter* gPresenter = nullptr;
}

PageDialogPresenter* PageDialogPresenter::shared() { return gPresenter; }
void PageDialogPresenter::setShared(PageDialogPresenter* presenter) { gPresenter = presenter; }

}  // namespace ostrel
