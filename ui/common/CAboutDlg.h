#pragma once

#include <QDialog>

// The About box: the application icon, name and version, one OK button. OK and Enter end
// it with Accepted, Escape and the close box with Rejected; it changes nothing.
class CAboutDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};
