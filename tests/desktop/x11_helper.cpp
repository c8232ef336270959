// What the end-to-end tests need of the X server that xdotool does not offer:
//   kuv-x11-helper screenshot <out.png>   the whole screen as PNG
//   kuv-x11-helper close <window-id>      a real WM_DELETE_WINDOW, as a window manager sends it
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The 0 for only_if_exists makes the server create an unknown atom, so XCB_ATOM_NONE comes back
// only when the request fails. The reply is malloc'ed by xcb and freed here.
xcb_atom_t intern(xcb_connection_t* c, const char* name) {
    auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    if (reply == nullptr) return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

// A return of 0 means the request was handed over, not that the window closed: the application may
// still ask or refuse.
int send_delete_window(xcb_window_t window) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c) != 0) {
        std::fputs("kuv-x11-helper: cannot connect to the X server\n", stderr);
        return 1;
    }
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = intern(c, "WM_PROTOCOLS");
    event.data.data32[0] = intern(c, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    // Requests are buffered and xcb_disconnect does not write them out, so without this flush the
    // event could be lost.
    xcb_flush(c);
    xcb_disconnect(c);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "close") {
        // Base 0 takes both hexadecimal with 0x and decimal ids.
        return send_delete_window(static_cast<xcb_window_t>(std::strtoul(argv[2], nullptr, 0)));
    }
    if (argc == 3 && std::string(argv[1]) == "screenshot") {
        QGuiApplication app(argc, argv);
        // Window 0 stands for the whole screen; primaryScreen() needs the application object
        // above.
        const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
        return shot.save(QString::fromLocal8Bit(argv[2]), "PNG") ? 0 : 1;
    }
    std::fputs("usage: kuv-x11-helper screenshot <out.png> | close <window-id>\n", stderr);
    return 2;
}
