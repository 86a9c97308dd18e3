#pragma once

#include <QString>
#include <QTemporaryDir>

// A whole image set (ImageSetMaker::write) in a temporary folder, made with the fixture: a
// suite's member, shared by its cases and removed with the suite. A set that cannot be written
// ends the suite with the reason, since none of its cases could run without it.
class ImageFolder {
  public:
    ImageFolder();
    ImageFolder(const ImageFolder&) = delete;
    ImageFolder& operator=(const ImageFolder&) = delete;

    // The folder holding the thirteen images.
    QString path() const { return m_path; }

  private:
    QTemporaryDir m_dir;
    QString m_path;
};
