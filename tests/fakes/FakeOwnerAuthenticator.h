#pragma once
// The owner's confirmation on demand: answers at once with `answer`, or, with answer empty, keeps the
// request until the test calls reply().
#include "platform/OwnerAuthenticator.h"

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::fakes {

class FakeOwnerAuthenticator : public OwnerAuthenticator {
public:
    void evaluate(const std::string& reason, std::function<void(Outcome)> done) override {
        reasons.push_back(reason);
        if (answer) {
            done(*answer);
        } else {
            pending.push_back(std::move(done));
        }
    }

    // Answers the oldest waiting request; false when none waits.
    bool reply(Outcome outcome) {
        if (pending.empty()) return false;
        auto done = std::move(pending.front());
        pending.pop_front();
        done(outcome);
        return true;
    }

    std::optional<Outcome> answer;
    std::vector<std::string> reasons;
    std::deque<std::function<void(Outcome)>> pending;
};

}  // namespace ostrel::fakes
