#pragma once
// A published property: a value plus a change signal, so views can redraw from model state.
#include <sigc++/sigc++.h>
#include <utility>

namespace ostrel {

// Disconnects on destruction, so an observer never outlives its subscription.
class ScopedConnection {
public:
    ScopedConnection() = default;
    ScopedConnection(sigc::connection c) : c_(c) {}  // NOLINT: implicit by design
    ScopedConnection(ScopedConnection&& o) noexcept : c_(o.c_) { o.c_ = {}; }
    ScopedConnection& operator=(ScopedConnection&& o) noexcept {
        if (this != &o) {
            c_.disconnect();
            c_ = o.c_;
            o.c_ = {};
        }
        return *this;
    }
    ScopedConnection(const ScopedConnection&) = delete;
    ScopedConnection& operator=(const ScopedConnection&) = delete;
    ~ScopedConnection() { c_.disconnect(); }
    void disconnect() { c_.disconnect(); }

private:
    sigc::connection c_;
};

// A value plus its change signal. Anyone may read and watch it; only the model that owns it writes:
// Published<T, Owner> lets Owner (and nobody else) change it. Published<T> with no owner is for the few
// values whose write is itself the model's operation (a setting: the write stamps and saves it).
template <typename T>
class PublishedValue {
public:
    using Signal = sigc::signal<void(const T&)>;

    PublishedValue() = default;
    explicit PublishedValue(T initial) : value_(std::move(initial)) {}
    PublishedValue(const PublishedValue&) = delete;
    PublishedValue& operator=(const PublishedValue&) = delete;

    const T& get() const { return value_; }
    operator const T&() const { return value_; }

    // Keep the returned connection in a ScopedConnection.
    sigc::connection observe(typename Signal::slot_type slot) const { return changed_.connect(std::move(slot)); }

protected:
    // Always announces the new value; use setIfChanged where equal writes must stay quiet.
    void set(T value) {
        value_ = std::move(value);
        changed_.emit(value_);
    }

    bool setIfChanged(T value) {
        if (value_ == value) return false;
        set(std::move(value));
        return true;
    }

    PublishedValue& operator=(T value) {
        set(std::move(value));
        return *this;
    }

    // Mutates in place and announces once.
    template <typename F>
    void modify(F&& f) {
        f(value_);
        changed_.emit(value_);
    }

    Signal& changed() const { return changed_; }

private:
    T value_{};
    // Watching is not writing: observers subscribe through a read-only view.
    mutable Signal changed_;
};

template <typename T, typename Owner = void>
class Published : public PublishedValue<T> {
    using Base = PublishedValue<T>;
    friend Owner;

public:
    using Base::Base;

protected:
    using Base::changed;
    using Base::modify;
    using Base::set;
    using Base::setIfChanged;
    Published& operator=(T value) {
        Base::set(std::move(value));
        return *this;
    }
};

template <typename T>
class Published<T, void> : public PublishedValue<T> {
    using Base = PublishedValue<T>;

public:
    using Base::Base;
    using Base::changed;
    using Base::modify;
    using Base::set;
    using Base::setIfChanged;
    Published& operator=(T value) {
        Base::set(std::move(value));
        return *this;
    }
};

}  // namespace ostrel
