#pragma once
// Owning references for GLib objects, so every early return still drops what it took.
#include <glib-object.h>

#include <utility>

namespace ostrel::gtk {

// One strong reference to a GObject (or a subclass). adopt() takes over a reference the caller owns
// (a *_new() result); retain() adds one of its own (a borrowed pointer, or a floating widget it sinks).
template <typename T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    ~GObjectPtr() { reset(); }

    static GObjectPtr adopt(T* object) {
        GObjectPtr p;
        p.object_ = object;
        return p;
    }
    static GObjectPtr retain(T* object) {
        GObjectPtr p;
        if (object) p.object_ = static_cast<T*>(g_object_ref_sink(object));
        return p;
    }

    GObjectPtr(const GObjectPtr& other) : object_(other.object_) {
        if (object_) g_object_ref(object_);
    }
    GObjectPtr& operator=(const GObjectPtr& other) {
        if (this != &other) {
            GObjectPtr copy(other);
            std::swap(object_, copy.object_);
        }
        return *this;
    }
    GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }

    void reset() {
        if (T* o = std::exchange(object_, nullptr)) g_object_unref(o);
    }
    // Hands the reference to the caller.
    T* release() { return std::exchange(object_, nullptr); }

    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};

// A GObject signal connection that disconnects itself; the instance must outlive it or be gone with it
// (disconnecting after the instance died is skipped through a weak pointer).
class SignalConnection {
public:
    SignalConnection() = default;
    SignalConnection(gpointer instance, gulong id) : instance_(instance), id_(id) {
        if (instance_) g_object_add_weak_pointer(G_OBJECT(instance_), &instance_);
    }
    ~SignalConnection() { disconnect(); }
    SignalConnection(const SignalConnection&) = delete;
    SignalConnection& operator=(const SignalConnection&) = delete;
    SignalConnection(SignalConnection&& other) noexcept { *this = std::move(other); }
    SignalConnection& operator=(SignalConnection&& other) noexcept {
        if (this != &other) {
            disconnect();
            if (other.instance_) {
                g_object_remove_weak_pointer(G_OBJECT(other.instance_), &other.instance_);
                instance_ = std::exchange(other.instance_, nullptr);
                g_object_add_weak_pointer(G_OBJECT(instance_), &instance_);
            }
            id_ = std::exchange(other.id_, 0);
        }
        return *this;
    }

    void disconnect() {
        if (instance_) {
            if (id_ && g_signal_handler_is_connected(instance_, id_)) g_signal_handler_disconnect(instance_, id_);
            g_object_remove_weak_pointer(G_OBJECT(instance_), &instance_);
        }
        instance_ = nullptr;
        id_ = 0;
    }
    bool isConnected() const { return instance_ && id_; }

private:
    gpointer instance_ = nullptr;
    gulong id_ = 0;
};

}  // namespace ostrel::gtk
