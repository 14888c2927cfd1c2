// ModuleRuntimeShared: this program's one runtime; alone in its file because the build gives it the version.
#include "Velmo_Day/ModuleRuntime/ModuleRuntime.h"

ModuleRuntime& ModuleRuntime::shared() {
    static ModuleRuntime* const runtime = new ModuleRuntime(
        Environment::live(vorna::ModuleApp::day().bundleID(), VELMO_DAY_VERSION, VELMO_DAY_BUILD));
    return *runtime;
}
