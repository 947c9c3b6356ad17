/*
 * Shows one screen at a time out of a table and passes painting, input and timer ticks on to it.
 * Drawing goes into a back buffer first, which paintEvent() only copies. Worker threads never call
 * into the screens: their reports are posted as events, and handleUm() turns them into screen
 * changes and messages on the window's thread. Loading replaces the sound, so playback has to stop
 * before the chunks are freed. Teardown keeps a fixed order: workers, screens, chunks, buffer.
 */
#include "app/CDlgZEL.h"

#include "app/AppIcon.h"
#include "platform/LogCategories.h"
#include "screens/CStatus.h"
#include "screens/CStatusEdit.h"
#include "screens/CStatusHelp.h"
#include "screens/CStatusLoading.h"
#include "screens/CStatusProcessing.h"
#include "screens/CStatusSave.h"
#include "screens/CStatusWait.h"
#include "widgets/DrawHelpers.h"
#include "widgets/UmEvents.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>
#include <QWheelEvent>

namespace {

// The one synchronous message: the playback worker waits until the window has
// handled it. The event holds the session's token, so destroying an unhandled
// one (window going away) releases the worker too.
class PlayPositionEvent : public UmEvent {
public:
    PlayPositionEvent(CMusicStream* chunk, std::shared_ptr<void> handled)
        : UmEvent(UM_PLAY_POSITION, chunk), handled_(std::move(handled)) {}

private:
    std::shared_ptr<void> handled_;
};

// The end of playback has no message of its own: a redraw is enough, since redraw() asks the
// session whether it is still playing.
UmType umTypeOf(SessionEvent event)
{
    switch (event) {
    case SessionEvent::LoadDone: return UM_LOAD_DONE;
    case SessionEvent::LoadFailed: return UM_LOAD_FAILED;
    case SessionEvent::ProcessDone: return UM_PROCESS_DONE;
    case SessionEvent::ProcessFailed: return UM_PROCESS_FAILED;
    case SessionEvent::SaveDone: return UM_SAVE_DONE;
    case SessionEvent::SaveFailed: return UM_SAVE_FAILED;
    case SessionEvent::PlayPosition: return UM_PLAY_POSITION;
    case SessionEvent::PlayEnded: break;
    }
    return UM_REDRAW;
}

// Relies on the result messages having consecutive ids from UM_LOAD_DONE to UM_PROCESS_FAILED. The
// range must fit the six slots of readyResults_, and no other message may lie inside it.
bool isResult(UmType type)
{
    return type >= UM_LOAD_DONE && type <= UM_PROCESS_FAILED;
}

// Valid only for types that pass isResult(); UM_LOAD_DONE gives 0.
size_t resultIndex(UmType type)
{
    return static_cast<size_t>(type - UM_LOAD_DONE);
}

} // namespace

CDlgZEL::CDlgZEL(QWidget* parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("ZEL"));
    setWindowIcon(appIcon());
    setAcceptDrops(true);
    setFocusPolicy(Qt::StrongFocus);
    // paintEvent() covers the whole window with the buffer, so Qt need not erase the background
    // first, which would flicker.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setMinimumSize(kMinWidth, kMinHeight);
    resize(640, 300);
    // Installed on the application because key events go to the focused child control, not to this
    // window.
    qApp->installEventFilter(this);
    // The slots are filled before the reporter is set, as the reporter takes its messages from
    // them.
    armResults();
    session_.setReporter([this](SessionReport report) { postReport(std::move(report)); });
    buildScreenTable();
}

CDlgZEL::~CDlgZEL()
{
    // Teardown comes first: once the workers have stopped, none can take a message while the
    // unused ones are deleted. Messages already posted belong to Qt's event queue.
    teardown();
    for (auto& ready : readyResults_)
        delete ready.exchange(nullptr);
}

// Refills the slots that postReport() has emptied, on the window's thread. A slot still holding
// its message is left alone, otherwise that message would leak.
void CDlgZEL::armResults()
{
    for (int type = UM_LOAD_DONE; type <= UM_PROCESS_FAILED; ++type) {
        std::atomic<UmEvent*>& ready = readyResults_[resultIndex(static_cast<UmType>(type))];
        if (ready.load())
            continue;
        try {
            ready = new UmEvent(static_cast<UmType>(type));
        } catch (const std::bad_alloc&) {
            // Made on demand then.
        }
    }
}

bool CDlgZEL::buildScreenTable()
{
    auto place = [this](ScreenId id, std::unique_ptr<CStatus> s) { screens_[static_cast<size_t>(slotOf(id))] = std::move(s); };
    place(ScreenId::Drop, std::make_unique<CStatusWait>());
    place(ScreenId::Loading, std::make_unique<CStatusLoading>());
    place(ScreenId::Edit, std::make_unique<CStatusEdit>());
    place(ScreenId::Saving, std::make_unique<CStatusSave>());
    place(ScreenId::Processing, std::make_unique<CStatusProcessing>());
    place(ScreenId::Help, std::make_unique<CStatusHelp>());
    // Stops at the first screen that cannot be created and returns false without switching to the
    // drop screen.
    for (auto& s : screens_) {
        if (s && !s->create(*this))
            return false;
    }
    switchScreen(ScreenId::Drop);
    return true;
}

// Null for an id outside the table, and for every id once teardown() has emptied it.
CStatus* CDlgZEL::screen(ScreenId id) const
{
    const int slot = slotOf(id);
    if (slot < 0 || slot >= kScreenCount)
        return nullptr;
    return screens_[static_cast<size_t>(slot)].get();
}

CStatusEdit* CDlgZEL::editScreen() const
{
    // The cast is unchecked; it holds because buildScreenTable() puts nothing but a CStatusEdit
    // into this slot.
    return static_cast<CStatusEdit*>(screen(ScreenId::Edit));
}

void CDlgZEL::switchScreen(ScreenId id)
{
    const int n = slotOf(id);
    if (n < 0 || n >= kScreenCount) {
        prompter_->message(this, QStringLiteral("화면전환실패"));
        return;
    }
    // Only the three screens that wait for a worker are animated, at ten ticks a second; every
    // switch stops the timer first, so it cannot run on into another screen.
    screenTimer_.stop();
    currentScreen_ = id;
    if (id == ScreenId::Loading || id == ScreenId::Saving || id == ScreenId::Processing)
        screenTimer_.start(100, this);
    for (int slot = 0; slot < kScreenCount; ++slot) {
        if (CStatus* s = screens_[static_cast<size_t>(slot)].get())
            s->show(slot == n);
    }
    // Painted at once, so that a message shown right after the switch appears over the new screen
    // rather than the old one.
    redrawNow();
    setFocus(Qt::OtherFocusReason);
}

void CDlgZEL::redraw()
{
    // There is no buffer before the first resize, at zero width or height, or after teardown.
    if (backBuffer_.isNull())
        return;
    const bool playing = session_.isPlaying();
    backBuffer_.fill(playing ? QColor(255, 255, 0) : QColor(255, 255, 255));
    // The screens lay out and draw in logical pixels; the buffer's ratio
    // turns that into device pixels.
    if (CStatus* s = screen(currentScreen_))
        s->draw(width(), height(), backBuffer_);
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
    // Moved to a screen of another density since the buffer was made.
    if (!backBuffer_.isNull() && backBuffer_.devicePixelRatio() != devicePixelRatioF())
        remakeBackBuffer();
    if (backBuffer_.isNull())
        return;
    QPainter p(this);
    p.drawImage(0, 0, backBuffer_);
}

void CDlgZEL::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    remakeBackBuffer();
}

void CDlgZEL::remakeBackBuffer()
{
    // Dropped before the size check, so that a window without area is left with a null buffer,
    // which redraw() and paintEvent() test for.
    backBuffer_ = QImage();
    const int w = width();
    const int h = height();
    if (w == 0 || h == 0)
        return;
    // One buffer pixel per screen pixel, so text and lines are drawn at the
    // screen's resolution instead of being enlarged afterwards.
    const double ratio = devicePixelRatioF();
    // A 640 x 300 window at a ratio of 1.5 gets 960 x 450 pixels.
    backBuffer_ = QImage(draw::deviceSize(size(), ratio), QImage::Format_RGB32);
    backBuffer_.setDevicePixelRatio(ratio);
    // Hidden screens are laid out as well, because switchScreen() does not lay out the one it
    // shows.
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
    // With a frame adding 2 to the width and 30 to the height, the content may shrink to 398 x
    // 200. The lower bound of 1 guards against a frame larger than the minimum.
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
    if (currentScreen_ == ScreenId::Edit) {
        const QPoint p = e->position().toPoint();
        if (e->button() == Qt::LeftButton)
            editScreen()->leftButtonUp(p.x(), p.y());
        else if (e->button() == Qt::RightButton)
            editScreen()->rightButtonUp(p.x(), p.y());
    }
    QWidget::mouseReleaseEvent(e);
}

void CDlgZEL::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (currentScreen_ == ScreenId::Drop && e->button() == Qt::LeftButton) {
        openFile();
        return;
    }
    QWidget::mouseDoubleClickEvent(e);
}

void CDlgZEL::wheelEvent(QWheelEvent* e)
{
    if (currentScreen_ == ScreenId::Edit) {
        // The vertical movement wins; the horizontal one counts only when there is no vertical
        // one, so x 120 with y 0 scrolls by 120.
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
    if (currentScreen_ == ScreenId::Edit)
        return;
    QMenu menu(this);
    QAction* about = menu.addAction(QStringLiteral("ZEL 정보(&A)..."));
    // The menu blocks until it is closed and returns null when dismissed, which matches no action.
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
    if (currentScreen_ != ScreenId::Drop)
        return;
    QList<QByteArray> paths;
    // A URL that is not a local file adds an empty path. It still counts towards the number of
    // files, and alone it is refused by startLoading() as too short.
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

void CDlgZEL::openNativeFiles(const QList<QByteArray>& paths)
{
    if (currentScreen_ != ScreenId::Drop || paths.isEmpty())
        return;
    // Several files are refused as a whole; the first one is not picked out.
    if (paths.size() >= 2) {
        prompter_->message(this, QStringLiteral("여러개의 파일을 불러올 수 없습니다."));
        return;
    }
    startLoading(paths.first());
}

// Frees the old sound before anything else, even when the path is then refused, so a caller must
// already have stopped whatever plays it.
void CDlgZEL::startLoading(const QByteArray& path)
{
    session_.freeChunks();
    // Counts bytes, not characters: "/ab" is refused, "/a.b" passes.
    if (path.size() < 4) {
        prompter_->message(this, QStringLiteral("알 수 없는 파일"));
        return;
    }
    if (session_.held(EditSession::Task::Load))
        return;
    switchScreen(ScreenId::Loading);
    if (!session_.load(path)) {
        // Without a worker nothing would ever leave the loading screen.
        qCWarning(lcLoad) << "no thread to load" << path;
        switchScreen(ScreenId::Drop);
        prompter_->message(this, QStringLiteral("LoadMultimedia FAIL"));
    }
}

void CDlgZEL::openFile()
{
    if (currentScreen_ != ScreenId::Drop && currentScreen_ != ScreenId::Edit)
        return;
    const QString loaded = session_.loadPath();
    const QString folder = loaded.isEmpty() ? QDir::homePath() : QFileInfo(loaded).absolutePath();
    const std::optional<QString> chosen = prompter_->openFileName(this, folder);
    // No value and an empty name both mean that nothing was chosen, and the current sound stays as
    // it is.
    if (!chosen || chosen->isEmpty())
        return;
    const QByteArray path = QFile::encodeName(*chosen);
    if (currentScreen_ == ScreenId::Drop) {
        openNativeFiles({path});
        return;
    }
    // The same two conditions startLoading() tests, checked here before anything is given up: a
    // path it would refuse leaves the sound and the view untouched.
    if (path.size() < 4 || session_.held(EditSession::Task::Load))
        return;
    // The sound goes: nothing may play it any more, and reports of its
    // chunks still on their way are dropped.
    session_.stopPlaybackAndWait();
    QCoreApplication::removePostedEvents(this, UM_PLAY_POSITION);
    editScreen()->resetView();
    startLoading(path);
}

// Called on worker threads, so it touches nothing but the atomic slots and postEvent(), which is
// thread-safe.
void CDlgZEL::postReport(SessionReport report)
{
    const UmType type = umTypeOf(report.event);
    if (type == UM_PLAY_POSITION) {
        QCoreApplication::postEvent(this, new PlayPositionEvent(report.chunk, std::move(report.handled)));
        return;
    }
    // The exchange empties the slot in one step, so a message can be posted only once. If the slot
    // is already empty, a new message is allocated. Qt owns and deletes it after posting.
    UmEvent* e = isResult(type) ? readyResults_[resultIndex(type)].exchange(nullptr) : nullptr;
    QCoreApplication::postEvent(this, e ? e : new UmEvent(type));
}

bool CDlgZEL::event(QEvent* e)
{
    if (UmEvent::isUm(e)) {
        handleUm(static_cast<UmEvent*>(e));
        return true;
    }
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    if (e->type() == QEvent::DevicePixelRatioChange) {
        remakeBackBuffer();
        return true;
    }
#endif
    // Covers Qt versions before 6.6, which have no event of their own for a changed pixel ratio.
    if (e->type() == QEvent::ScreenChangeInternal && backBuffer_.devicePixelRatio() != devicePixelRatioF())
        remakeBackBuffer();
    return QWidget::event(e);
}

// Works in two steps: notifications, redraws and play positions return from the first switch, and
// only task results go on to the second. Notifications reach the screen that is current when they
// are handled, not when they were posted.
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
        // Drawn before returning, because the playback worker goes on as soon as this event is
        // destroyed. While closing, the chunk is not looked at.
        if (!session_.isClosing()) {
            editScreen()->positionReport(static_cast<CMusicStream*>(e->param()));
            redrawNow();
        }
        return;
    default:
        break;
    }
    // Results arriving while the window closes are not acted on.
    if (session_.isClosing())
        return;
    // Refilled before the screen changes, so the next task the user starts finds its message
    // ready.
    if (isResult(e->umType()))
        armResults();
    switch (e->umType()) {
    case UM_LOAD_DONE:
        switchScreen(ScreenId::Edit);
        break;
    case UM_LOAD_FAILED:
        switchScreen(ScreenId::Drop);
        prompter_->message(this, QStringLiteral("LoadMultimedia FAIL"));
        break;
    case UM_SAVE_DONE:
        switchScreen(ScreenId::Edit);
        prompter_->message(this, QStringLiteral("저장성공"));
        break;
    case UM_SAVE_FAILED:
        switchScreen(ScreenId::Edit);
        prompter_->message(this, QStringLiteral("저장실패"));
        break;
    case UM_PROCESS_DONE:
        switchScreen(ScreenId::Edit);
        break;
    case UM_PROCESS_FAILED:
        switchScreen(ScreenId::Edit);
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
        // isAncestorOf() is false across window borders, so keys typed in a dialog stay with the
        // dialog. Objects that are not widgets, such as the native window, are passed over, too.
        if (w && (w == this || isAncestorOf(w)) && routeKey(static_cast<QKeyEvent*>(e)))
            return true;
    }
    return QWidget::eventFilter(watched, e);
}

// Returning true swallows the key, so the focused control does not see it.
bool CDlgZEL::routeKey(QKeyEvent* e)
{
    const int key = e->key();
    if (e->type() == QEvent::KeyPress) {
        if (key == Qt::Key_Escape) {
            // Escape leaves the help screen; on every other screen it is swallowed without effect.
            if (currentScreen_ == ScreenId::Help)
                switchScreen(ScreenId::Edit);
            return true;
        }
        // Must stay ahead of the test for Enter, which would otherwise close the window in the
        // middle of editing. The edit screen takes every key press that gets here, used or not.
        if (currentScreen_ == ScreenId::Edit) {
            editScreen()->keyDown(key, e->modifiers());
            return true;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            close();
            return true;
        }
        if (key == Qt::Key_O && (e->modifiers() & Qt::ControlModifier) && currentScreen_ == ScreenId::Drop) {
            openFile();
            return true;
        }
        return false;
    }
    // Home and End act on release, and the releases made by auto-repeat are ignored, so holding
    // the key moves the view once.
    if (e->isAutoRepeat() || currentScreen_ != ScreenId::Edit)
        return false;
    if (key == Qt::Key_Home) {
        editScreen()->showStart();
        return true;
    }
    if (key == Qt::Key_End && !session_.chunks().empty()) {
        editScreen()->showEnd();
        return true;
    }
    return false;
}

void CDlgZEL::closeEvent(QCloseEvent* e)
{
    // Done on closing rather than left to the destructor, whose own call then returns at once.
    teardown();
    e->accept();
}

void CDlgZEL::teardown()
{
    if (tornDown_)
        return;
    tornDown_ = true;
    // Without the filter no key can reach routeKey() any more, which would use the edit screen
    // after it is gone.
    qApp->removeEventFilter(this);
    screenTimer_.stop();
    // Every worker is joined here, so none touches the chunks when they are
    // freed below.
    session_.stopEverything();
    // Screens go while the session and the buffer still exist, and before the chunks, which they
    // may still refer to.
    for (auto& s : screens_) {
        if (s) {
            s->release();
            s.reset();
        }
    }
    session_.freeChunks();
    // A null buffer turns any later redraw or paint into a no-op.
    backBuffer_ = QImage();
}
