// KestruneLauncher: edits settings.json, unpacks the disc image and starts Kestrune.

#define SDL_MAIN_HANDLED
#include <SDL2/SDL_main.h>

#include "launcher/ui/LauncherShell.h"

int main() {
    return nxr::launcher::launcherMain();
}
