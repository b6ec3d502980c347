/*
 * Copies what WebKitGTK, JavaScriptCore and libsoup objects hold into the plain records the rest
 * of the program works with, and maps data types and the user agent the other way. The record
 * converters start from a default-built result and overwrite only what the engine supplies, so a
 * null object or missing string leaves the default. The functions keep no state between calls and
 * need no order. Arguments are borrowed: strings are copied out, and only temporaries created here
 * are freed here.
 */
#include "platform/gtk/WebKitConversions.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <cctype>
#include <sstream>

namespace ostrel::gtk {

namespace {

std::string lowercased(std::string s) {
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char holds for bytes above 127.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// rfind with position 0 can match only at the start, so the rest of the string is not searched.
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

// The value travels as text: JavaScriptCore serializes it and the JSON parser reads it back, so
// the result shares nothing with the script engine.
nlohmann::json jsonFromJSCValue(JSCValue* value) {
    if (!value || jsc_value_is_undefined(value) || jsc_value_is_function(value)) return nullptr;
    char* text = jsc_value_to_json(value, 0);
    if (!text) return nullptr;
    // With exceptions off, unreadable text gives a discarded value, which is turned into null
    // below.
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    g_free(text);
    if (parsed.is_discarded()) return nullptr;
    return parsed;
}

NavigationAction navigationActionFrom(WebKitNavigationAction* action, bool hasTargetFrame, bool targetIsMainFrame) {
    NavigationAction result;
    result.hasTargetFrame = hasTargetFrame;
    // A new window has no target frame, so it cannot count as the main frame whatever the caller
    // passed.
    result.targetIsMainFrame = hasTargetFrame && targetIsMainFrame;
    if (!action) return result;
    if (WebKitURIRequest* request = webkit_navigation_action_get_request(action)) {
        if (const char* uri = webkit_uri_request_get_uri(request)) result.url = uri;
        // An absent or empty method leaves the record's own default standing.
        if (const char* method = webkit_uri_request_get_http_method(request); method && *method)
            result.httpMethod = method;
    }
    // WebKitGTK does not expose the request body; a POST or PUT is taken to carry one.
    std::string method = result.httpMethod;
    // Only this copy is upper-cased for the comparison; the record keeps the method as WebKit
    // spelled it.
    std::transform(method.begin(), method.end(), method.begin(), [](unsigned char c) { return std::toupper(c); });
    result.hasHTTPBody = method == "POST" || method == "PUT";
    result.isRedirect = webkit_navigation_action_is_redirect(action);
    result.isUserGesture = webkit_navigation_action_is_user_gesture(action);
    switch (webkit_navigation_action_get_navigation_type(action)) {
        case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
        case WEBKIT_NAVIGATION_TYPE_RELOAD:
        case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: result.isHistoryNavigation = true; break;
        default: break;
    }
    return result;
}

NavigationResponse navigationResponseFrom(WebKitResponsePolicyDecision* decision) {
    NavigationResponse result;
    // These two answers come from the decision itself, so they are filled in even when there is no
    // response object.
    result.canShowMIMEType = webkit_response_policy_decision_is_mime_type_supported(decision);
    result.isForMainFrame = webkit_response_policy_decision_is_main_frame_main_resource(decision);
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
    if (!response) return result;
    if (const char* uri = webkit_uri_response_get_uri(response)) result.url = uri;
    std::string scheme = lowercased(result.url.substr(0, result.url.find(':')));
    result.isHTTP = scheme == "http" || scheme == "https";
    result.statusCode = static_cast<int>(webkit_uri_response_get_status_code(response));
    if (const char* mime = webkit_uri_response_get_mime_type(response)) result.mimeType = mime;
    if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response)) {
        soup_message_headers_foreach(
            headers,
            [](const char* name, const char* value, gpointer data) {
                auto& map = *static_cast<std::map<std::string, std::string>*>(data);
                // Keys are stored in lower case, so look them up as "content-type". "Vary: a"
                // followed by "vary: b" ends as one entry, "a, b".
                std::string key = lowercased(name);
                auto it = map.find(key);
                // Repeated fields fold into one list, as HTTP allows.
                if (it == map.end()) map.emplace(std::move(key), value ? value : "");
                else it->second += std::string(", ") + (value ? value : "");
            },
            &result.headers);
    }
    return result;
}

NavigationError navigationErrorFrom(const char* failingURI, const GError* error, bool interruptedByDownload) {
    NavigationError result;
    if (failingURI) result.failingURL = failingURI;
    if (!error) return result;
    result.domain = g_quark_to_string(error->domain);
    result.code = error->code;
    if (error->message) result.message = error->message;
    // Error codes are unique only within their domain, so both have to match.
    result.isCancellation = error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED;
    result.isPolicyInterruption =
        interruptedByDownload || (error->domain == WEBKIT_POLICY_ERROR &&
                                  error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
    // A load the browser itself interrupted is not also a cancellation.
    if (result.isPolicyInterruption) result.isCancellation = false;
    return result;
}

std::string originOf(const std::string& url) {
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return {};
    std::string origin;
    std::string scheme = g_uri_get_scheme(uri) ? lowercased(g_uri_get_scheme(uri)) : std::string();
    const char* host = g_uri_get_host(uri);
    if (scheme == "file") {
        origin = "file://";
    } else if (host && *host) {
        origin = scheme + "://" + lowercased(host);
        // GLib reports -1 when the URL names no port, and then nothing is appended.
        if (int port = g_uri_get_port(uri); port > 0) origin += ":" + std::to_string(port);
    }
    // The host pointer belongs to the parsed URI, so this has to come after its last use.
    g_uri_unref(uri);
    return origin;
}

// Each type adds its bit, so duplicates change nothing and an empty list gives 0, which selects
// nothing.
WebKitWebsiteDataTypes websiteDataTypesFrom(const std::vector<WebsiteDataType>& types) {
    unsigned mask = 0;
    for (WebsiteDataType t : types) {
        switch (t) {
            case WebsiteDataType::diskCache: mask |= WEBKIT_WEBSITE_DATA_DISK_CACHE; break;
            case WebsiteDataType::memoryCache: mask |= WEBKIT_WEBSITE_DATA_MEMORY_CACHE; break;
            // The Cache API's storage is what WebKit calls the DOM cache.
            case WebsiteDataType::fetchCache: mask |= WEBKIT_WEBSITE_DATA_DOM_CACHE; break;
            case WebsiteDataType::cookies: mask |= WEBKIT_WEBSITE_DATA_COOKIES; break;
            case WebsiteDataType::localStorage: mask |= WEBKIT_WEBSITE_DATA_LOCAL_STORAGE; break;
            case WebsiteDataType::sessionStorage: mask |= WEBKIT_WEBSITE_DATA_SESSION_STORAGE; break;
            case WebsiteDataType::indexedDB: mask |= WEBKIT_WEBSITE_DATA_INDEXEDDB_DATABASES; break;
            case WebsiteDataType::serviceWorkers: mask |= WEBKIT_WEBSITE_DATA_SERVICE_WORKER_REGISTRATIONS; break;
            case WebsiteDataType::all: mask |= WEBKIT_WEBSITE_DATA_ALL; break;
        }
    }
    return static_cast<WebKitWebsiteDataTypes>(mask);
}

std::string userAgentWithApplicationName(const std::string& engineDefault, const std::string& applicationName) {
    if (applicationName.empty()) return engineDefault;
    std::vector<std::string> tokens;
    std::istringstream in(engineDefault);
    // Splitting on white space and joining with single spaces also evens out longer gaps.
    for (std::string token; in >> token;) tokens.push_back(token);
    // Works from the end and stops at the first other token: "A/1 Version/2 Safari/3" becomes
    // "A/1", while a Version token further forward stays.
    while (!tokens.empty() && (startsWith(tokens.back(), "Safari/") || startsWith(tokens.back(), "Version/")))
        tokens.pop_back();
    std::string agent;
    for (const auto& token : tokens) {
        if (!agent.empty()) agent += ' ';
        agent += token;
    }
    // If nothing was left, no space is added and the application name stands alone.
    if (!agent.empty()) agent += ' ';
    return agent + applicationName;
}

}  // namespace ostrel::gtk
