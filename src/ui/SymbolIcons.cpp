/*
 * Turns a symbol name into a theme icon name by walking a constant array of pairs from the top and
 * handing back the first exact match. Nothing is cached or allocated, so a lookup leaves no state
 * behind for the next one.
 */
#include "ui/SymbolIcons.h"

#include <utility>

namespace ostrel::ui {

// The result points at a string literal, which lives as long as the program, so callers may keep
// it and must not free it. Matching is exact: "star" and "star.fill" are separate rows that give
// "non-starred-symbolic" and "starred-symbolic".
const char* iconNameForSymbol(std::string_view symbol) {
    // Symbols may share an icon, as "chevron.left" and "chevron.backward" do, so a symbol can't be
    // worked out from its icon.
    static constexpr std::pair<std::string_view, const char*> table[] = {
        {"chevron.backward", "go-previous-symbolic"},
        {"chevron.forward", "go-next-symbolic"},
        {"chevron.left", "go-previous-symbolic"},
        {"chevron.right", "go-next-symbolic"},
        {"calendar", "x-office-calendar-symbolic"},
        {"sparkles", "starred-symbolic"},
        {"checkmark.circle.fill", "object-select-symbolic"},
        {"arrow.clockwise", "view-refresh-symbolic"},
        {"xmark", "window-close-symbolic"},
        {"arrow.down.circle", "folder-download-symbolic"},
        {"book", "user-bookmarks-symbolic"},
        {"plus", "list-add-symbolic"},
        {"slider.horizontal.3", "preferences-system-symbolic"},
        {"person.crop.circle", "avatar-default-symbolic"},
        {"line.3.horizontal", "open-menu-symbolic"},
        {"leaf.fill", "power-profile-power-saver-symbolic"},
        {"square.stack.3d.up.fill", "view-paged-symbolic"},
        {"moon.zzz.fill", "weather-clear-night-symbolic"},
        {"clock.arrow.circlepath", "document-open-recent-symbolic"},
        {"lock.shield", "security-high-symbolic"},
        {"globe", "web-browser-symbolic"},
        {"magnifyingglass", "system-search-symbolic"},
        {"star", "non-starred-symbolic"},
        {"star.fill", "starred-symbolic"},
        {"lock.fill", "channel-secure-symbolic"},
        {"exclamationmark.triangle", "channel-insecure-symbolic"},
        {"clock", "document-open-recent-symbolic"},
        {"folder", "folder-symbolic"},
        {"shield.checkered", "security-high-symbolic"},
        {"xmark.circle.fill", "edit-clear-symbolic"},
        {"arrow.right.circle.fill", "go-next-symbolic"},
        {"link", "insert-link-symbolic"},
        {"folder.badge.plus", "folder-new-symbolic"},
        {"lock.trianglebadge.exclamationmark", "channel-insecure-symbolic"},
        {"puzzlepiece.extension", "application-x-addon-symbolic"},
        {"puzzlepiece.extension.fill", "application-x-addon-symbolic"},
        {"square.and.arrow.down", "document-save-symbolic"},
        {"sparkles.rectangle.stack", "document-new-symbolic"},
        {"sparkles.rectangle.stack.fill", "document-new-symbolic"},
        {"checkmark.circle.fill", "emblem-ok-symbolic"},
        {"exclamationmark.triangle.fill", "dialog-warning-symbolic"},
        {"doc.on.doc", "edit-copy-symbolic"},
        {"pin", "view-pin-symbolic"},
        {"pin.fill", "view-pin-symbolic"},
        {"trash", "user-trash-symbolic"},
        {"checkmark.shield.fill", "security-high-symbolic"},
        {"doc.text", "text-x-generic-symbolic"},
    };
    // The scan stops at the first row with the name, so row order counts when a name stands in two
    // rows: "checkmark.circle.fill" gives "object-select-symbolic".
    for (const auto& [name, icon] : table) {
        if (name == symbol) return icon;
    }
    // The result is never null, so callers can pass it on without a check.
    return "image-missing";
}

}  // namespace ostrel::ui
