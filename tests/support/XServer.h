#pragma once

// A private X server (Xvfb) for the suites that drive the real programs on a display, with
// what those suites need of it: the window manager's close box, helper programs (xdotool,
// import) run against the display, and a look for a colour in a screenshot. Needs libxcb.

#include "tests/support/TimeoutScale.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace XvfbSupport {

// One X server for the whole suite, on a display number it picks itself.
class XServer {
  public:
    bool Start() {
        m_process.setProgram(QStringLiteral("Xvfb"));
        m_process.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"),
                                QStringLiteral("-screen"), QStringLiteral("0"),
                                QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                                QStringLiteral("tcp")});
        m_process.start();
        if (!m_process.waitForStarted(TimeoutScale::ms(5000)))
            return false;
        QElapsedTimer clock;
        clock.start();
        while (!m_process.canReadLine() && clock.elapsed() < TimeoutScale::ms(10000))
            m_process.waitForReadyRead(100);
        const QByteArray number = m_process.readLine().trimmed();
        if (number.isEmpty())
            return false;
        m_display = QStringLiteral(":") + QString::fromLatin1(number);
        return true;
    }

    ~XServer() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(TimeoutScale::ms(5000)))
                m_process.kill();
            m_process.waitForFinished(TimeoutScale::ms(2000));
        }
    }

    QString Display() const { return m_display; }

    // What a window manager sends when the operator clicks the close box.
    bool SendCloseBox(quint32 window) const {
        xcb_connection_t* connection = xcb_connect(m_display.toLatin1().constData(), nullptr);
        if (xcb_connection_has_error(connection)) {
            xcb_disconnect(connection);
            return false;
        }
        const xcb_atom_t protocols = Atom(connection, "WM_PROTOCOLS");
        const xcb_atom_t deleteWindow = Atom(connection, "WM_DELETE_WINDOW");
        xcb_client_message_event_t event;
        std::memset(&event, 0, sizeof event);
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = protocols;
        event.data.data32[0] = deleteWindow;
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&event));
        // Qt 6.4's xcb plugin may set a close request aside as user input (while something
        // processes events without input) and look at it again only when the next X event
        // arrives. A real desktop sends more events at once; here a property change stands in.
        const xcb_atom_t nudge = Atom(connection, "_KORVANE_TEST_NUDGE");
        const std::uint32_t value = 1;
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, nudge, XCB_ATOM_CARDINAL, 32,
                            1, &value);
        xcb_flush(connection);
        xcb_disconnect(connection);
        return protocols != XCB_ATOM_NONE && deleteWindow != XCB_ATOM_NONE;
    }

  private:
    static xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name),
            nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }

    QProcess m_process;
    QString m_display;
};

// Runs a helper program (xdotool, import) against the display, killed after timeoutMs (scaled);
// its standard output.
inline QByteArray Run(const QString& display, const QString& program, const QStringList& arguments,
                      int timeoutMs = 15000, bool* ok = nullptr) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    const bool finished = process.waitForFinished(TimeoutScale::ms(timeoutMs));
    if (!finished) {
        process.kill();
        process.waitForFinished(TimeoutScale::ms(2000));
    }
    if (ok)
        *ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return process.readAllStandardOutput();
}

inline bool HasPixel(const QImage& image, QRgb colour) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            if ((row[x] | 0xff000000u) == (colour | 0xff000000u))
                return true;
    }
    return false;
}

} // namespace XvfbSupport
