#pragma once

#include <QObject>

// The child of parent of type T named name (the first of that type without a name); a window
// without it cannot be tested, so its absence ends the suite with the name.
template <class T> T* Child(const QObject& parent, const char* name = nullptr) {
    T* child = name ? parent.findChild<T*>(QLatin1String(name)) : parent.findChild<T*>();
    if (!child)
        qFatal("no child %s", name ? name : T::staticMetaObject.className());
    return child;
}
