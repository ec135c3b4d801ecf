#include "platform/system/FontWarmUp.h"

#include <QFontDatabase>

#include <fontconfig/fontconfig.h>

#include <thread>

namespace mornex {

void warmFontConfiguration() {
    // fontconfig makes one configuration per process, once; the toolkit's own call then finds
    // it made (or, still loading, makes its own, as it would have). A list of every font, as the
    // toolkit asks for next, maps the caches' pages for the whole process.
    std::thread([] {
        if (!FcInit()) return;
        FcPattern* pattern = FcPatternCreate();
        FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_STYLE, FC_FOUNDRY, FC_WEIGHT, FC_SLANT, FC_SPACING,
                                                FC_FILE, FC_INDEX, FC_LANG, FC_CHARSET, FC_SCALABLE, FC_PIXEL_SIZE,
                                                FC_WIDTH, FC_CAPABILITY, nullptr);
        if (pattern && objects)
            if (FcFontSet* fonts = FcFontList(nullptr, pattern, objects)) FcFontSetDestroy(fonts);
        if (objects) FcObjectSetDestroy(objects);
        if (pattern) FcPatternDestroy(pattern);
    }).detach();
}

void warmFontDatabase() {
    // The database is one for the process and guarded for use from any thread; a widget that
    // measures text meanwhile waits at most for the rest of this build, which it would do itself.
    std::thread([] { (void)QFontDatabase::families(); }).detach();
}

} // namespace mornex
