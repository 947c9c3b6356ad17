#pragma once
// A stand-in for the main window: a parent with a back buffer that records the
// window messages its controls send.
#include "widgets/UmEvents.h"
#include "widgets/ImagePack.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QWidget>

#include <functional>
#include <utility>
#include <vector>

namespace testsupport {

class RecordingParent : public QWidget {
public:
    RecordingParent()
    {
        resize(300, 200);
        backBuffer = QImage(size(), QImage::Format_ARGB32_Premultiplied);
        // Something to recognise under the controls.
        for (int y = 0; y < backBuffer.height(); ++y)
            for (int x = 0; x < backBuffer.width(); ++x)
                backBuffer.setPixel(x, y, qRgb(x % 256, y % 256, 0x80));
    }

    struct Note {
        UmType type;
        void* param;
    };
    std::vector<Note> notes;
    QImage backBuffer;

    int count(UmType type) const
    {
        int n = 0;
        for (const Note& note : notes)
            n += note.type == type;
        return n;
    }

protected:
    bool event(QEvent* e) override
    {
        if (UmEvent::isUm(e)) {
            const auto* um = static_cast<UmEvent*>(e);
            notes.push_back({um->umType(), um->param()});
            return true;
        }
        return QWidget::event(e);
    }
};

// Waits for a condition with a generous upper bound, handling events.
inline bool waitFor(const std::function<bool()>& done, int boundMs = 10000)
{
    QDeadlineTimer deadline(boundMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Reads the pack that the build put beside the program into the shared pack
// for the lifetime of the object.
struct SharedPackFromBuild {
    SharedPackFromBuild() { ok = ImagePack::shared().readDirectory(QStringLiteral(ZEL_BUILD_DIR "/img_ZEL.cab")); }
    ~SharedPackFromBuild() { ImagePack::shared().releaseDirectory(); }
    bool ok = false;
};

} // namespace testsupport
