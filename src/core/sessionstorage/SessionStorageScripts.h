#pragma once
// The page scripts behind sessionStorage persistence.
//
// The bootstraps run in the browser's isolated world at document start. One per saved origin is
// injected only into frames of that origin's host and carries only that origin's entries; it writes
// them back when the frame's origin is exactly that one (keys the frame already holds keep their
// values) and then forgets them, so no frame ever holds another site's data. One more, with no data,
// runs in every frame and reports the frame's whole sessionStorage on the channel, which only the
// isolated world can post on, whenever the page changes it and when the page is hidden.
//
// An isolated world has its own Storage.prototype, so wrapping it there would miss the page's own
// calls. The change notifier therefore runs in the page's world: it wraps setItem, removeItem and
// clear and, for sessionStorage, fires a DOM event on window that the bootstrap listens for. It
// carries no data; a page that fires the event itself only makes the bootstrap report the real
// storage once more.
#include <cstdint>
#include <string>

namespace ostrel {

struct SessionStorageScripts {
    static constexpr const char* changeEventName = "ostrel-sessionstorage-change";

    // mapJSON: saved entries by origin as a JSON object; generation: messages of scripts built before
    // the last clearing carry an older one and are dropped; reports: whether it reports the frame's
    // storage (the data-less one) or only writes entries back.
    static std::string bootstrapSource(const std::string& mapJSON, const std::string& channel, uint64_t generation,
                                       bool reports = true);
    static std::string changeNotifierSource();
};

}  // namespace ostrel
