/*
 * Predicts from the environment and the arguments whether a window could start, without calling
 * into Qt's window system. The platform choice is worked out first; if there is none, either
 * display will do, otherwise its entries are tested until one passes.
 */
#include "cli/DisplayCheck.h"

#include <QByteArray>
#include <QFileInfo>
#include <QList>

#include <cstdlib>
#include <cstring>

namespace {

QByteArray environment(const char* name)
{
    // An unset variable and an empty one look the same to the callers.
    const char* value = std::getenv(name);
    return value ? QByteArray(value) : QByteArray();
}

bool waylandThere()
{
    if (!environment("WAYLAND_DISPLAY").isEmpty())
        return true;
    const QByteArray runtime = environment("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(QString::fromLocal8Bit(runtime + "/wayland-0"));
}

bool platformThere(const QByteArray& entry)
{
    // "xcb", "wayland", "wayland-egl", "offscreen:fontengine=freetype", ...
    const qsizetype colon = entry.indexOf(':');
    const QByteArray name = (colon < 0 ? entry : entry.left(colon)).trimmed();
    if (name == "xcb")
        return !environment("DISPLAY").isEmpty();
    if (name.startsWith("wayland"))
        return waylandThere();
    // Other named platforms pass unchecked; an empty entry, as in "xcb;", does not count.
    return !name.isEmpty();
}

} // namespace

QString missingDisplay(int argc, const char* const* argv)
{
    QByteArray platform = environment("QT_QPA_PLATFORM");
    // The scan does not stop at a match, so the last -platform wins, and it replaces the
    // environment's choice entirely.
    for (int i = 1; i < argc && argv[i]; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 && i + 1 < argc && argv[i + 1])
            platform = argv[i + 1];
        else if (std::strncmp(argv[i], "-platform=", 10) == 0)
            platform = argv[i] + 10;
    }
    if (platform.isEmpty()) {
        if (!environment("DISPLAY").isEmpty() || waylandThere())
            return {};
        return QStringLiteral("the window needs a display, and neither DISPLAY nor WAYLAND_DISPLAY is set");
    }
    // A list is tried in order: one that can start is enough.
    for (const QByteArray& entry : platform.split(';'))
        if (platformThere(entry))
            return {};
    return QStringLiteral("the window needs a display, and the platform \"%1\" has none (DISPLAY or WAYLAND_DISPLAY is not set)")
        .arg(QString::fromLocal8Bit(platform));
}
