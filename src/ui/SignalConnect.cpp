/*
 * Checks a handler's shape against what GObject has registered for a signal. matches() looks the
 * signal up by name, then asks one predicate per parameter, and one for the result, whether the
 * C++ type fits.
 */
#include "ui/SignalConnect.h"

namespace ostrel::ui::signalconnect {

namespace {
// Clears the static scope flag a signal may add to a parameter type, then goes to the root type: a
// GtkButton becomes G_TYPE_OBJECT.
GType fundamental(GType t) { return G_TYPE_FUNDAMENTAL(t & ~G_SIGNAL_TYPE_STATIC_SCOPE); }
}  // namespace

bool Param<int>::accepts(GType t) {
    const GType f = fundamental(t);
    // In C, gboolean is an int, and enums are passed as one.
    return f == G_TYPE_INT || f == G_TYPE_BOOLEAN || f == G_TYPE_ENUM;
}

bool Param<unsigned>::accepts(GType t) {
    const GType f = fundamental(t);
    return f == G_TYPE_UINT || f == G_TYPE_FLAGS;
}

bool Param<double>::accepts(GType t) { return fundamental(t) == G_TYPE_DOUBLE; }

bool acceptsPointer(GType t) {
    const GType f = fundamental(t);
    return f == G_TYPE_OBJECT || f == G_TYPE_INTERFACE || f == G_TYPE_POINTER || f == G_TYPE_BOXED ||
           f == G_TYPE_PARAM || f == G_TYPE_STRING || f == G_TYPE_VARIANT;
}

bool matches(gpointer instance, const char* signal, bool (*returns)(GType),
             std::initializer_list<bool (*)(GType)> params) {
    const GType type = G_TYPE_FROM_INSTANCE(instance);
    guint id = 0;
    GQuark detail = 0;
    if (!g_signal_parse_name(signal, type, &id, &detail, FALSE)) {
        g_critical("%s has no signal \"%s\"", g_type_name(type), signal);
        return false;
    }
    GSignalQuery query;
    g_signal_query(id, &query);
    bool ok = query.n_params == params.size();
    // Equal counts are established first, so the index stays within params.
    for (guint i = 0; ok && i < query.n_params; ++i) ok = params.begin()[i](query.param_types[i]);
    // A null returns stands for a void handler and fits only a signal that returns nothing.
    if (ok) ok = returns ? returns(query.return_type) : fundamental(query.return_type) == G_TYPE_NONE;
    if (!ok) {
        GString* shape = g_string_new(g_type_name(query.return_type));
        g_string_append(shape, " (");
        for (guint i = 0; i < query.n_params; ++i)
            g_string_append_printf(shape, "%s%s", i ? ", " : "",
                                   g_type_name(query.param_types[i] & ~G_SIGNAL_TYPE_STATIC_SCOPE));
        g_string_append(shape, ")");
        g_critical("a handler with %zu parameters cannot take %s::%s, which is %s", params.size(), g_type_name(type),
                   signal, shape->str);
        g_string_free(shape, TRUE);
    }
    return ok;
}

}  // namespace ostrel::ui::signalconnect
