#pragma once
// A port on 127.0.0.1 that nothing listens on: bound for a moment to learn a free number, then closed.

namespace ostrel::itest {

int closedPort();

}  // namespace ostrel::itest
