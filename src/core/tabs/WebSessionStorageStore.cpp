/*
 * Creates the shared session storage store on first use.
 */
#include "core/tabs/WebSessionStorageStore.h"

namespace ostrel {
WebSessionStorageStore& WebSessionStorageStore::shared() {
    static WebSessionStorageStore store;
    return store;
}
}  // namespace ostrel
