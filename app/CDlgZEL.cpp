#include "app/CDlgZEL.h"

#include "app/AppIcon.h"
#include "app/CStatus.h"
#include "app/UmEvents.h"
#include "audio/LoadWorker.h"
#include "audio/SaveWorker.h"
#include "platform/LogCategories.h"
#include "screens/CStatusEdit.h"
#include "screens/CStatusHelp.h"
#include "screens/CStatusLoading.h"
#include "screens/CStatusProcessing.h"
#include "screens/CStatusSave.h"
#include "screens/CStatusWait.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>
#include <QWheelEvent>

namespace {

// The one synchronous message: the worker waits until the window has handled
// it. Destroying an unhandled one (window going away) releases the worker too.
class PlayPositionEvent : public UmEvent {
public:
    PlayPositionEvent(CMusicStream* chunk, std::shared_ptr<SyncChannel> channel, std::shared_ptr<bool> done)
        : UmEvent(UM_PLAY_POSITION, chunk), channel_(std::move(channel)), done_(std::move(done)) {}
    ~PlayPositionEvent() override
    {
        std::lock_guard<std::mutex> g(channel_->mutex);
        *done_ = true;
        channel_->cv.notify_all();
    }

private:
    std::shared_ptr<SyncChannel> channel_;
    std::shared_ptr<bool> done_;
};

// What the load worker fills, on the worker's thread.
class WindowLoadTarget : public LoadTarget {
public:
    explicit WindowLoadTarget(CDlgZEL& window) : window_(window) {}
    void setStreamFormat(const WAVEFORMATEX& format) override { window_.setStreamFormat(format); }
    void setPlaybackSampleRate(uint32_t rate) override { window_.editScreen()->playbackState().setSampleRate(rate); }
    void appendChunk(const uint8_t* block) override { window_.appendChunk(block); }

private:
    CDlgZEL& window_;
};

// Both result messages of a worker, made before it starts, so that telling
// the window how it ended needs no memory.
class ResultMessage {
public:
    ResultMessage(UmType done, UmType failed) : done_(new UmEvent(done)), failed_(new UmEvent(failed)) {}
    void post(QObject* window, bool ok)
    {
        std::unique_ptr<UmEvent>& e = ok ? done_ : failed_;
        if (e)
            QCoreApplication::postEvent(window, e.release());
    }

private:
    std::unique_ptr<UmEvent> done_;
    std::unique_ptr<UmEvent> failed_;
};

} // namespace

CDlgZEL::CDlgZEL(QWidget* parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("ZEL"));
    setWindowIcon(appIcon());
    setAcceptDrops(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setMinimumSize(kMinWidth, kMinHeight);
    resize(640, 300);
    qApp->installEventFilter(this);
    buildScreenTable();
}

CDlgZEL::~CDlgZEL()
{
    teardown();
}

bool CDlgZEL::buildScreenTable()
{
    screens_[0] = std::make_unique<CStatusWait>();
    screens_[1] = std::make_unique<CStatusLoading>();
    screens_[2] = std::make_unique<CStatusEdit>();
    screens_[3] = std::make_unique<CStatusSave>();
    screens_[5] = std::make_unique<CStatusProcessing>();
    screens_[6] = std::make_unique<CStatusHelp>();
    for (int slot : {0, 1, 2, 3, 5, 6}) {
        if (!screens_[static_cast<size_t>(slot)]->create(chunkWidth_, *this))
            return false;
    }
    switchScreen(0);
    return true;
}

CStatus* CDlgZEL::screen(int slot) const
{
    if (slot < 0 || slot >= kScreenCount)
        return nullptr;
    return screens_[static_cast<size_t>(slot)].get();
}

CStatusEdit* CDlgZEL::editScreen() const
{
    return static_cast<CStatusEdit*>(screens_[2].get());
}

void CDlgZEL::switchScreen(int n)
{
    if (n < 0 || n >= kScreenCount) {
        prompter_->message(this, QStringLiteral("화면전환실패"));
        return;
    }
    screenTimer_.stop();
    currentScreen_ = n;
    if (n == 1 || n == 3 || n == 5)
        screenTimer_.start(100, this);
    for (int slot = 0; slot < kScreenCount; ++slot) {
        if (CStatus* s = screen(slot))
            s->show(slot == n);
    }
    redrawNow();
    setFocus(Qt::OtherFocusReason);
}

void CDlgZEL::redraw()
{
    if (backBuffer_.isNull())
        return;
    const bool playing = screens_[2] && editScreen()->playbackState().isPlaying();
    backBuffer_.fill(playing ? QColor(255, 255, 0) : QColor(255, 255, 255));
    if (CStatus* s = screen(currentScreen_))
        s->draw(backBuffer_.width(), backBuffer_.height(), backBuffer_);
    update();
}

void CDlgZEL::redrawNow()
{
    redraw();
    if (isVisible())
        repaint();
}

void CDlgZEL::paintEvent(QPaintEvent*)
{
    if (backBuffer_.isNull())
        return;
    QPainter p(this);
    p.drawImage(0, 0, backBuffer_);
}

void CDlgZEL::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    backBuffer_ = QImage();
    const int w = width();
    const int h = height();
    if (w == 0 || h == 0)
        return;
    backBuffer_ = QImage(w, h, QImage::Format_RGB32);
    for (auto& s : screens_) {
        if (s)
            s->layout(w, h);
    }
    redraw();
}

void CDlgZEL::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // The smallest size counts the frame; the window manager knows its size
    // only once the window is shown.
    const QSize frame = frameGeometry().size() - size();
    setMinimumSize(std::max(1, kMinWidth - frame.width()), std::max(1, kMinHeight - frame.height()));
}

void CDlgZEL::timerEvent(QTimerEvent* e)
{
    if (e->timerId() != screenTimer_.timerId()) {
        QWidget::timerEvent(e);
        return;
    }
    if (CStatus* s = screen(currentScreen_)) {
        s->tick();
        redraw();
    }
}

void CDlgZEL::mouseReleaseEvent(QMouseEvent* e)
{
    if (currentScreen_ == 2) {
        const QPoint p = e->position().toPoint();
        if (e->button() == Qt::LeftButton)
            editScreen()->leftButtonUp(p.x(), p.y());
        else if (e->button() == Qt::RightButton)
            editScreen()->rightButtonUp(p.x(), p.y());
    }
    QWidget::mouseReleaseEvent(e);
}

void CDlgZEL::wheelEvent(QWheelEvent* e)
{
    if (currentScreen_ == 2) {
        const int delta = e->angleDelta().y() != 0 ? e->angleDelta().y() : e->angleDelta().x();
        if (delta != 0) {
            editScreen()->scrollByWheel(delta);
            redrawNow();
        }
    }
    QWidget::wheelEvent(e);
}

void CDlgZEL::contextMenuEvent(QContextMenuEvent* e)
{
    // The graph's right button belongs to the range; elsewhere a right click
    // offers the about box.
    if (currentScreen_ == 2)
        return;
    QMenu menu(this);
    QAction* about = menu.addAction(QStringLiteral("ZEL 정보(&A)..."));
    if (menu.exec(e->globalPos()) == about)
        prompter_->about(this);
}

void CDlgZEL::dragEnterEvent(QDragEnterEvent* e)
{
    if (e->mimeData()->hasUrls())
        e->acceptProposedAction();
}

void CDlgZEL::dropEvent(QDropEvent* e)
{
    if (currentScreen_ != 0)
        return;
    QList<QByteArray> paths;
    for (const QUrl& url : e->mimeData()->urls())
        paths << nativePathOfUrl(url);
    e->acceptProposedAction();
    openNativeFiles(paths);
}

QByteArray CDlgZEL::nativePathOfUrl(const QUrl& url)
{
    if (!url.isLocalFile())
        return {};
    // toLocalFile() would decode the bytes as UTF-8 and lose the others.
    QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    const QString host = url.host(QUrl::FullyEncoded);
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
        path.prepend("//" + host.toLatin1());
    return path;
}

void CDlgZEL::openDroppedFiles(const QStringList& paths)
{
    QList<QByteArray> native;
    for (const QString& p : paths)
        native << QFile::encodeName(p);
    openNativeFiles(native);
}

void CDlgZEL::openNativeFiles(const QList<QByteArray>& paths)
{
    if (currentScreen_ != 0 || paths.isEmpty())
        return;
    if (paths.size() >= 2) {
        prompter_->message(this, QStringLiteral("여러개의 파일을 불러올 수 없습니다."));
        return;
    }
    chunks_.freeAll();
    const QByteArray path = paths.first();
    if (path.size() < 4) {
        prompter_->message(this, QStringLiteral("알 수 없는 파일"));
        return;
    }
    if (loadThread_.held())
        return;
    switchScreen(1);
    nativeLoadPath_ = path;
    loadPath_ = QFile::decodeName(path);
    if (!startLoad()) {
        // Without a worker nothing would ever leave the loading screen.
        qCWarning(lcLoad) << "no thread to load" << nativeLoadPath_;
        switchScreen(0);
        prompter_->message(this, QStringLiteral("LoadMultimedia FAIL"));
    }
}

bool CDlgZEL::startLoad()
{
    if (loadThread_.held())
        return false;
    try {
        auto result = std::make_shared<ResultMessage>(UM_LOAD_DONE, UM_LOAD_FAILED);
        return loadThread_.start([this, result] { result->post(this, loadWorkerBody()); });
    } catch (const std::exception& e) {
        qCWarning(lcLoad) << "cannot start loading" << nativeLoadPath_ << ":" << e.what();
        return false;
    }
}

bool CDlgZEL::loadWorkerBody()
{
    try {
        WindowLoadTarget target(*this);
        return loadMultimedia(nativeLoadPath_.toStdString(), target, closing_);
    } catch (const std::exception& e) {
        qCWarning(lcLoad) << "cannot load" << nativeLoadPath_ << ":" << e.what();
    }
    return false;
}

void CDlgZEL::appendChunk(const uint8_t* block)
{
    const int index = chunks_.count();
    const int position = chunkWidth_ * index;
    chunks_.append(std::make_unique<CMusicStream>(index, position, block, streamFormat_));
    editScreen()->setSelection(0, position);
}

bool CDlgZEL::startSave()
{
    if (saveThread_.held())
        return false;
    editScreen()->stopPlayback();
    switchScreen(3);
    bool started = false;
    try {
        SaveJob job;
        job.chunks = &chunks_;
        job.format = streamFormat_;
        job.selectionStart = editScreen()->selectionStart();
        job.selectionEnd = editScreen()->selectionEnd();
        job.savePath = savePath_;
        job.type = saveType_;
        job.closing = &closing_;
        auto result = std::make_shared<ResultMessage>(UM_SAVE_DONE, UM_SAVE_FAILED);
        started = saveThread_.start([this, job, result] { result->post(this, runSave(job)); });
    } catch (const std::exception& e) {
        qCWarning(lcSave) << "cannot start saving" << savePath_ << ":" << e.what();
    }
    if (!started) {
        qCWarning(lcSave) << "no thread to save" << savePath_;
        switchScreen(2);
        prompter_->message(this, QStringLiteral("저장실패"));
        return false;
    }
    return true;
}

void CDlgZEL::sendPlayPosition(CMusicStream* chunk)
{
    auto done = std::make_shared<bool>(false);
    QCoreApplication::postEvent(this, new PlayPositionEvent(chunk, sync_, done));
    std::unique_lock<std::mutex> lock(sync_->mutex);
    sync_->cv.wait(lock, [&] { return *done || sync_->closing; });
}

bool CDlgZEL::event(QEvent* e)
{
    if (UmEvent::isUm(e)) {
        handleUm(static_cast<UmEvent*>(e));
        return true;
    }
    return QWidget::event(e);
}

void CDlgZEL::handleUm(UmEvent* e)
{
    CStatus* current = screen(currentScreen_);
    switch (e->umType()) {
    case UM_CONTROL_NOTIFY:
        if (current)
            current->controlNotify(e->param());
        return;
    case UM_BUTTON_HOVER:
        if (current)
            current->hoverNotify(e->param());
        return;
    case UM_BUTTON_LEAVE:
        if (current)
            current->leaveNotify(e->param());
        return;
    case UM_REDRAW:
        redraw();
        return;
    case UM_PLAY_POSITION:
        if (!isClosing()) {
            editScreen()->positionReport(static_cast<CMusicStream*>(e->param()));
            redrawNow();
        }
        return;
    default:
        break;
    }
    // Results arriving while the window closes are not acted on.
    if (isClosing())
        return;
    switch (e->umType()) {
    case UM_LOAD_DONE:
        loadThread_.join();
        switchScreen(2);
        break;
    case UM_LOAD_FAILED:
        loadThread_.join();
        switchScreen(0);
        prompter_->message(this, QStringLiteral("LoadMultimedia FAIL"));
        break;
    case UM_SAVE_DONE:
        saveThread_.join();
        switchScreen(2);
        prompter_->message(this, QStringLiteral("저장성공"));
        break;
    case UM_SAVE_FAILED:
        saveThread_.join();
        switchScreen(2);
        prompter_->message(this, QStringLiteral("저장실패"));
        break;
    case UM_PROCESS_DONE:
        editScreen()->forgetProcessingWorker();
        switchScreen(2);
        break;
    case UM_PROCESS_FAILED:
        editScreen()->forgetProcessingWorker();
        switchScreen(2);
        prompter_->message(this, QStringLiteral("처리실패"));
        break;
    default:
        break;
    }
}

bool CDlgZEL::eventFilter(QObject* watched, QEvent* e)
{
    if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && (w == this || isAncestorOf(w)) && routeKey(static_cast<QKeyEvent*>(e)))
            return true;
    }
    return QWidget::eventFilter(watched, e);
}

bool CDlgZEL::routeKey(QKeyEvent* e)
{
    const int key = e->key();
    if (e->type() == QEvent::KeyPress) {
        if (key == Qt::Key_Escape) {
            if (currentScreen_ == 6)
                switchScreen(2);
            return true;
        }
        if (currentScreen_ == 2) {
            editScreen()->keyDown(key, e->modifiers());
            return true;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            close();
            return true;
        }
        return false;
    }
    if (e->isAutoRepeat() || currentScreen_ != 2)
        return false;
    if (key == Qt::Key_Home) {
        editScreen()->showStart();
        return true;
    }
    if (key == Qt::Key_End && !chunks_.empty()) {
        editScreen()->showEnd();
        return true;
    }
    return false;
}

void CDlgZEL::closeEvent(QCloseEvent* e)
{
    teardown();
    e->accept();
}

void CDlgZEL::teardown()
{
    if (tornDown_)
        return;
    tornDown_ = true;
    qApp->removeEventFilter(this);
    closing_ = true;
    {
        std::lock_guard<std::mutex> g(sync_->mutex);
        sync_->closing = true;
        sync_->cv.notify_all();
    }
    screenTimer_.stop();
    loadThread_.join();
    saveThread_.join();
    // The edit screen stops and waits for playback and processing here, so
    // no worker touches the chunks when they are freed below.
    for (auto& s : screens_) {
        if (s) {
            s->release();
            s.reset();
        }
    }
    chunks_.freeAll();
    backBuffer_ = QImage();
}
