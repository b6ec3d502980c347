/*
 * Builds the JavaScript source of the bootstrap and of the change notifier by filling the
 * placeholders of two fixed templates. Texts go in through literal(), which makes them quoted
 * JavaScript strings, while the generation and the reports flag go in bare, as a number and a
 * boolean. The two scripts meet in one DOM event: the notifier fires it and the bootstrap listens
 * for it, so both take its name from changeEventName. Nothing is kept between calls.
 */
#include "core/sessionstorage/SessionStorageScripts.h"

#include <nlohmann/json.hpp>

namespace ostrel {

namespace {

// Placeholders are replaced by JSON literals, which are valid JavaScript literals.
constexpr const char* kBootstrapTemplate = R"JS((function () {
  try {
    var savedByOrigin = JSON.parse(__OSTREL_SAVED__);
    var channel = __OSTREL_CHANNEL__;
    var generation = __OSTREL_GENERATION__;
    var changeEvent = __OSTREL_EVENT__;
    var reports = __OSTREL_REPORTS__;
    var origin = window.location && window.location.origin;
    if (!origin || origin === 'null') return;
    var storage = window.sessionStorage;
    if (!storage) return;
    if (Object.prototype.hasOwnProperty.call(savedByOrigin, origin)) {
      var saved = savedByOrigin[origin];
      var keys = Object.keys(saved);
      for (var i = 0; i < keys.length; i++) {
        if (storage.getItem(keys[i]) === null) storage.setItem(keys[i], String(saved[keys[i]]));
      }
    }
    savedByOrigin = null;
    if (!reports) return;

    var syncToNative = function () {
      try {
        var handlers = window.webkit && window.webkit.messageHandlers;
        var handler = handlers && handlers[channel];
        if (!handler) return;
        var entries = {};
        for (var i = 0; i < storage.length; i++) {
          var key = storage.key(i);
          if (key === null) continue;
          var value = storage.getItem(key);
          // defineProperty keeps a key such as "__proto__" an ordinary entry.
          Object.defineProperty(entries, key, {value: value === null ? '' : String(value),
                                               enumerable: true, configurable: true, writable: true});
        }
        handler.postMessage({origin: origin, entries: entries, generation: generation});
      } catch (e) {}
    };

    // A burst of changes in one task is reported once, after it.
    var pending = false;
    var scheduleSync = function () {
      if (pending) return;
      pending = true;
      Promise.resolve().then(function () {
        pending = false;
        syncToNative();
      });
    };
    window.addEventListener(changeEvent, scheduleSync, true);
    window.addEventListener('pagehide', syncToNative, true);
  } catch (e) {}
})();
)JS";

// The original method runs first, so the event fires after the storage has changed, and a call
// that throws, as setItem does over quota, fires nothing. localStorage shares this prototype,
// which is why the wrapper compares its receiver with the sessionStorage object. dispatchEvent and
// Event are looked up once at the start, so a page that replaces them later does not stop the
// notification.
constexpr const char* kNotifierTemplate = R"JS((function () {
  try {
    var proto = window.Storage && window.Storage.prototype;
    var storage = window.sessionStorage;
    if (!proto || !storage) return;
    var dispatch = window.EventTarget.prototype.dispatchEvent;
    var EventType = window.Event;
    var target = window;
    var changeEvent = __OSTREL_EVENT__;
    var notify = function () {
      try { dispatch.call(target, new EventType(changeEvent)); } catch (e) {}
    };
    var wrap = function (name) {
      var original = proto[name];
      if (typeof original !== 'function') return;
      proto[name] = function () {
        var result = original.apply(this, arguments);
        if (this === storage) notify();
        return result;
      };
    };
    wrap('setItem');
    wrap('removeItem');
    wrap('clear');
  } catch (e) {}
})();
)JS";

void replaceAll(std::string& text, const std::string& token, const std::string& with) {
    // The search resumes behind the inserted text, so a replacement that contains the token itself
    // is not expanded again and the loop ends.
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + with.size())) {
        text.replace(at, token.size(), with);
    }
}

// A JSON string literal in ASCII only, so no line separator can end up raw in the script.
std::string literal(const std::string& text) {
    // Invalid UTF-8 is replaced by U+FFFD instead of making dump() throw. The result brings its
    // own quotes, a"b giving "a\"b", so the templates put none around the placeholders.
    return nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string SessionStorageScripts::bootstrapSource(const std::string& mapJSON, const std::string& channel,
                                                   uint64_t generation, bool reports) {
    std::string source = kBootstrapTemplate;
    replaceAll(source, "__OSTREL_REPORTS__", reports ? "true" : "false");
    // The event and channel first: the saved map's text may contain anything, placeholders included.
    replaceAll(source, "__OSTREL_EVENT__", literal(changeEventName));
    replaceAll(source, "__OSTREL_CHANNEL__", literal(channel));
    replaceAll(source, "__OSTREL_GENERATION__", std::to_string(generation));
    // The map is JSON text encoded a second time, as a string: {"k":"v"} goes in as
    // "{\"k\":\"v\"}" and the script's JSON.parse turns it back. Written as a bare object literal,
    // a key named __proto__ would set the prototype instead of becoming an entry.
    replaceAll(source, "__OSTREL_SAVED__", literal(mapJSON));
    return source;
}

std::string SessionStorageScripts::changeNotifierSource() {
    std::string source = kNotifierTemplate;
    replaceAll(source, "__OSTREL_EVENT__", literal(changeEventName));
    return source;
}

}  // namespace ostrel
