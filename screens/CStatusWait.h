#pragma once
#include "screens/CStatus.h"

#include <QImage>

// The drop screen: the drop picture and the invitation to drop a file.
class CStatusWait : public CStatus {
public:
    CStatusWait();
    void release() override;
    void draw(int clientWidth, int clientHeight, QImage& backBuffer) override;

    static QString creditLine() { return QStringLiteral("* ZEL - 소리공방 *"); }

private:
    QImage packPicture_;
    QImage picture_;   // at the ratio last drawn
};
