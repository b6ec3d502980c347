// action.* (and its older names browserAction.*, pageAction.*): the toolbar button's badge, title and popup.
#include "core/extensions/ExtensionApi.h"

#include <algorithm>
#include <cctype>

namespace ostrel::extensionapi {

using nlohmann::json;

namespace {

// Takes an array of at least three numbers or a "#rgb" / "#rrggbb" string and gives upper-case
// "#RRGGBB", or nullopt for anything else. [255, 0, 128] becomes "#FF0080"; a fourth array element
// is ignored.
std::optional<std::string> normalizeColor(const json& c) {
    auto hex2 = [](int v) {
        static const char* h = "0123456789ABCDEF";
        return std::string{h[(v >> 4) & 15], h[v & 15]};
    };
    if (c.is_array() && c.size() >= 3) {
        std::string out = "#";
        for (int i = 0; i < 3; ++i) {
            if (!c[i].is_number()) return std::nullopt;
            // Clamped first, because hex2 keeps only the low eight bits: 300 becomes 255 and "FF",
            // where unclamped it would come out as "2C".
            out += hex2(std::clamp(c[i].get<int>(), 0, 255));
        }
        return out;
    }
    if (!c.is_string()) return std::nullopt;
    std::string s = c.get<std::string>();
    // Each digit of the short form is doubled, "#1af" to "#11aaff", so one length check and one
    // loop serve both forms.
    if (s.size() == 4 && s[0] == '#') s = std::string("#") + s[1] + s[1] + s[2] + s[2] + s[3] + s[3];
    if (s.size() != 7 || s[0] != '#') return std::nullopt;
    for (size_t i = 1; i < 7; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
        s[i] = char(std::toupper(static_cast<unsigned char>(s[i])));
    }
    return s;
}

// A call on the button, for one tab when it names one.
struct ActionCall {
    // All four are references into action()'s own variables, so an ActionCall must not outlive
    // that function. item and state point into its working copy of the list, and a setter's change
    // shows elsewhere only once that copy is published.
    ExtensionApiCall& c;
    const InstalledExtension& item;
    ExtensionActionState& state;
    const std::optional<std::string>& tab;
};
using Getter = json (*)(const ActionCall&);
// Changes the state, or answers the failure and returns false.
using Setter = bool (*)(const ActionCall&);

json getBadgeText(const ActionCall& a) { return a.state.badgeText(a.tab); }
// Title and popup are kept per extension, so a tab named in the call makes no difference to them.
json getTitle(const ActionCall& a) { return a.item.displayTitle(); }
json getPopup(const ActionCall& a) { return a.item.effectivePopupRelativePath().value_or(""); }

bool setBadgeText(const ActionCall& a) {
    std::string text = a.c.payload.value("text", std::string());
    if (a.tab) a.state.badgeTextByTab[*a.tab] = text;
    else a.state.defaultBadgeText = text;
    return true;
}

bool setBadgeBackgroundColor(const ActionCall& a) {
    // A missing color becomes null, which normalizeColor refuses like any other bad value.
    auto color = normalizeColor(a.c.payload.value("color", json(nullptr)));
    if (!color) {
        // The failure is answered here; returning false keeps action() from publishing or replying
        // a second time.
        a.c.fail("Invalid color");
        return false;
    }
    if (a.tab) a.state.badgeColorHexByTab[*a.tab] = *color;
    else a.state.defaultBadgeColorHex = *color;
    return true;
}

bool setTitle(const ActionCall& a) {
    a.state.titleOverride = a.c.payload.value("title", std::string());
    return true;
}

bool setPopup(const ActionCall& a) {
    a.state.popupOverride = a.c.payload.value("popup", std::string());
    return true;
}

constexpr std::pair<std::string_view, Getter> kGetters[] = {{"getBadgeText", getBadgeText},
                                                            {"getTitle", getTitle},
                                                            {"getPopup", getPopup}};
constexpr std::pair<std::string_view, Setter> kSetters[] = {
    {"setBadgeText", setBadgeText},
    {"setBadgeBackgroundColor", setBadgeBackgroundColor},
    {"setTitle", setTitle},
    {"setPopup", setPopup},
};

}  // namespace

void action(ExtensionApiCall& c) {
    std::optional<std::string> tab;
    if (c.payload.contains("tabId") && c.payload["tabId"].is_number_integer())
        tab = c.tabWithNumber(c.payload["tabId"].get<int>());
    // Setters work on this copy, so a call that fails leaves the published list as it was.
    auto list = c.manager.extensions.get();
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& x) { return x.id == c.id; });
    const ActionCall a{c, *it, it->actionState, tab};
    // Getters answer at once and publish nothing.
    if (auto get = lookup(kGetters, c.method)) return c.ok(get(a));
    Setter set = lookup(kSetters, c.method);
    if (!set) return c.unsupported();
    if (!set(a)) return;
    // A change for one tab is not saved.
    c.publish(std::move(list), !tab);
    // The list has been moved away by now, so a.item and a.state must not be read after the
    // publish.
    c.ok(nullptr);
}

}  // namespace ostrel::extensionapi
