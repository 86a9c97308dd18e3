#include <QtTest>
class TestWindowXvfb : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void placeholder() { QSKIP("not written yet"); }
};
QTEST_MAIN(TestWindowXvfb)
#include "test_window_xvfb.moc"
