#pragma once

#include <QIcon>

// The application icon, for every program's start-up and every window: one home for the
// resources it comes from, so that no window reaches into another's file for it.
class AppIcon {
  public:
    // The icon from the resources, at every size we ship.
    static QIcon Icon();

  private:
    // Registers the resources once; they live in a static library, whose own initialiser the
    // linker may leave out.
    static void InitResources();
};
