#pragma once
// The page scripts behind sessionStorage persistence.
//
// The bootstrap runs in the browser's isolated world at document start in every frame. It holds the
// saved map, writes back only the entries of its own frame's origin (keys the frame already holds
// keep their values) and then forgets the map; page scripts cannot read an isolated world's
// variables, so no page ever sees another origin's data. It reports the frame's whole sessionStorage
// on the channel, which only the isolated world can post on, whenever the page changes it and when
// the page is hidden.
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

    // mapJSON: the saved map as a JSON object; generation: messages of scripts built before the
    // last clearing carry an older one and are dropped.
    static std::string bootstrapSource(const std::string& mapJSON, const std::string& channel, uint64_t generation);
    static std::string changeNotifierSource();
};

}  // namespace ostrel
