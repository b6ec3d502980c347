#pragma once
// The symbols the address field, its panel and its popover draw, as icons of the desktop's
// symbolic theme.
namespace ostrel::ui::symbols {

inline constexpr const char* lock = "channel-secure-symbolic";           // lock.fill
inline constexpr const char* brokenLock = "channel-insecure-symbolic";   // a certificate with errors
inline constexpr const char* globe = "web-browser-symbolic";             // globe
inline constexpr const char* magnifier = "system-search-symbolic";       // magnifyingglass
inline constexpr const char* star = "non-starred-symbolic";              // star
inline constexpr const char* starFill = "starred-symbolic";              // star.fill
inline constexpr const char* shield = "security-high-symbolic";          // shield.checkered
inline constexpr const char* clear = "edit-clear-symbolic";              // xmark.circle.fill
inline constexpr const char* go = "go-next-symbolic";                    // arrow.right.circle.fill
inline constexpr const char* link = "insert-link-symbolic";              // link
inline constexpr const char* history = "document-open-recent-symbolic";  // clock.arrow.circlepath, clock
inline constexpr const char* newFolder = "folder-new-symbolic";          // folder.badge.plus

}  // namespace ostrel::ui::symbols
