/*
 * Adds the skip-taskbar and skip-pager states to a window's _NET_WM_STATE property, over the X11
 * connection Qt already holds. It reads the atoms that are set, appends whichever of the two is
 * missing and writes the whole list back.
 */
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "desktop/platform/window_hints.h"

namespace kuv {

namespace {

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
    // The 0 lets the server create an unknown name, so XCB_ATOM_NONE here means the request
    // failed.
    auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    if (reply == nullptr) return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

}  // namespace

void keep_out_of_taskbar(QWidget* window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || window == nullptr) return;  // Wayland: Qt::Tool is all we can say
    xcb_connection_t* c = x11->connection();
    // winId() creates the native window if there is none yet, so the property has somewhere to
    // live before the first show.
    const auto id = static_cast<xcb_window_t>(window->winId());
    const xcb_atom_t state = intern(c, "_NET_WM_STATE");

    // An unmapped window states its wishes in the property itself (EWMH); keep what is there.
    std::vector<xcb_atom_t> atoms;
    auto cookie = xcb_get_property(c, 0, id, state, XCB_ATOM_ATOM, 0, 64);
    if (xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr)) {
        const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        // The length is in bytes and an atom takes four: 8 bytes are 2 atoms.
        atoms.assign(values, values + xcb_get_property_value_length(reply) / 4);
        std::free(reply);
    }
    for (const char* name : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
        const xcb_atom_t atom = intern(c, name);
        if (atom != XCB_ATOM_NONE && std::find(atoms.begin(), atoms.end(), atom) == atoms.end()) {
            atoms.push_back(atom);
        }
    }
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(atoms.size()), atoms.data());
    // xcb only buffers requests; this sends them.
    xcb_flush(c);
}

}  // namespace kuv
