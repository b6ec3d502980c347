#pragma once
// Connecting C++ handlers to GObject signals. The C callback is made from the handler's own
// parameter types (the signal's parameters after the instance), never cast from another shape, and
// those types are compared with the signal's registered ones when connecting: a handler of the
// wrong shape is refused there, with a critical message, instead of being called with the wrong
// arguments each time the signal fires.
#include <glib-object.h>

#include <functional>
#include <initializer_list>
#include <type_traits>
#include <utility>

namespace ostrel::ui {

namespace signalconnect {

// Whether a handler parameter of type T can receive a signal parameter of GType t.
template <typename T>
struct Param {
    static_assert(std::is_pointer_v<T>, "a handler takes pointers, int (also for gboolean), unsigned or double");
    static bool accepts(GType t);
};
template <>
struct Param<int> {
    static bool accepts(GType t);
};
template <>
struct Param<unsigned> {
    static bool accepts(GType t);
};
template <>
struct Param<double> {
    static bool accepts(GType t);
};
bool acceptsPointer(GType t);
template <typename T>
bool Param<T>::accepts(GType t) {
    return acceptsPointer(t);
}

// True when instance has the signal and it passes exactly the parameters `params` accept and returns
// what `returns` accepts (null for nothing); otherwise says why in a critical message.
bool matches(gpointer instance, const char* signal, bool (*returns)(GType),
             std::initializer_list<bool (*)(GType)> params);

template <typename F>
struct Shape : Shape<decltype(&F::operator())> {};
template <typename C, typename R, typename... Args>
struct Shape<R (C::*)(Args...) const> {
    using Result = R;
    using Function = std::function<R(Args...)>;
    template <typename Fn>
    static gulong connect(gpointer instance, const char* signal, Fn&& fn) {
        bool (*returns)(GType) = nullptr;
        if constexpr (!std::is_void_v<R>) returns = &Param<R>::accepts;
        if (!matches(instance, signal, returns, {&Param<std::decay_t<Args>>::accepts...})) return 0;
        auto trampoline = +[](gpointer, Args... args, gpointer data) -> R {
            return (*static_cast<Function*>(data))(std::forward<Args>(args)...);
        };
        return g_signal_connect_data(
            instance, signal, G_CALLBACK(trampoline), new Function(std::forward<Fn>(fn)),
            +[](gpointer data, GClosure*) { delete static_cast<Function*>(data); }, GConnectFlags(0));
    }
};
template <typename C, typename R, typename... Args>
struct Shape<R (C::*)(Args...)> : Shape<R (C::*)(Args...) const> {};

}  // namespace signalconnect

// Connects fn (a lambda or other callable object) to instance's signal for as long as the
// connection lasts. fn takes the signal's parameters after the instance, in order; it returns what
// the signal's handlers return (int for a gboolean). Returns the handler id, or 0 when refused.
template <typename F>
gulong connectSignal(gpointer instance, const char* signal, F&& fn) {
    return signalconnect::Shape<std::decay_t<F>>::connect(instance, signal, std::forward<F>(fn));
}

}  // namespace ostrel::ui
