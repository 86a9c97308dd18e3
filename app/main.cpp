#include "CUpgradeApp.h"

int main(int argc, char** argv) {
    CUpgradeApp app(argc, argv);
    return app.InitInstance();
}
