#include "ui/common/CCloseSignals.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The one datum the handler may touch: the pipe's end to write into (-1 while none).
volatile sig_atomic_t g_writeEnd = -1;
int g_readEnd = -1;
constexpr int SIGNALS[] = {SIGTERM, SIGHUP, SIGINT};
struct sigaction g_previous[3];
struct sigaction g_previousXfsz;

extern "C" void OnCloseSignal(int number) {
    const int saved = errno;
    const int fd = g_writeEnd;
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(number);
        // A full pipe already holds a close that is on its way.
        (void)!::write(fd, &byte, 1);
    }
    errno = saved;
}

} // namespace

CCloseSignals::CCloseSignals(QDialog& window, QObject* parent) : QObject(parent), m_window(window) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, &g_previousXfsz);

    int fds[2] = {-1, -1};
    if (g_writeEnd >= 0 || ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    g_readEnd = fds[0];
    g_writeEnd = fds[1];
    m_notifier = new QSocketNotifier(g_readEnd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &CCloseSignals::OnSignal);
    struct sigaction action {};
    action.sa_handler = OnCloseSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i)
        ::sigaction(SIGNALS[i], &action, &g_previous[i]);
}

CCloseSignals::~CCloseSignals() {
    ::sigaction(SIGXFSZ, &g_previousXfsz, nullptr);
    if (!m_notifier)
        return;
    for (int i = 0; i < 3; ++i)
        ::sigaction(SIGNALS[i], &g_previous[i], nullptr);
    const int writeEnd = g_writeEnd;
    g_writeEnd = -1;
    delete m_notifier;
    m_notifier = nullptr;
    ::close(writeEnd);
    ::close(g_readEnd);
    g_readEnd = -1;
}

void CCloseSignals::OnSignal() {
    unsigned char bytes[16];
    ssize_t got = 0;
    while ((got = ::read(g_readEnd, bytes, sizeof bytes)) > 0)
        m_received = bytes[got - 1];
    // A box open above the window (the bootloader prompt, Login, the folder browser) holds a
    // loop of its own: each is closed first, or the window's close would wait for it.
    for (int guard = 0; guard < 16; ++guard) {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == &m_window)
            break;
        const QPointer<QWidget> box(modal);
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        if (box && box == QApplication::activeModalWidget() && box->isVisible())
            break; // it refuses to close; the window still goes
    }
    m_window.reject();
}
