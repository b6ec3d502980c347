#pragma once
// Cookies for the cookie archive and cookie store tests.
#include "platform/HTTPCookie.h"

#include <optional>
#include <string>
#include <utility>

namespace ostrel::testsupport {

// A cookie on path "/" whose value is "v-" and its name.
inline HTTPCookie cookie(std::string name, std::optional<double> expires, std::string domain = "example.com") {
    HTTPCookie c;
    c.name = std::move(name);
    c.value = "v-" + c.name;
    c.domain = std::move(domain);
    c.path = "/";
    c.expires = expires;
    return c;
}

}  // namespace ostrel::testsupport
