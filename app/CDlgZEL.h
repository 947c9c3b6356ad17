#pragma once
#include "sound/session/EditSession.h"
#include "screens/Prompter.h"
#include "screens/ScreenHost.h"

#include <QBasicTimer>
#include <QByteArray>
#include <QImage>
#include <QStringList>
#include <QWidget>
#include <array>
#include <atomic>
#include <memory>

class CStatus;
class CStatusEdit;
class UmEvent;
class QUrl;

// The program's only top-level window. It owns the screens, the back buffer
// and the editing session; screens draw into the back buffer and paint copies
// it. The session's reports arrive as posted UmEvents.
//
// Threads: everything here runs on the window's thread; the session's reporter
// (posting only) runs on the workers' threads.
class CDlgZEL : public QWidget, public ScreenHost {
    Q_OBJECT
public:
    static constexpr int kMinWidth = 400;
    static constexpr int kMinHeight = 230;

    explicit CDlgZEL(QWidget* parent = nullptr);
    ~CDlgZEL() override;

    // Screen table.
    void switchScreen(ScreenId screen) override;
    ScreenId currentScreen() const override { return currentScreen_; }
    CStatus* screen(ScreenId screen) const override;
    CStatusEdit* editScreen() const;
    bool screenTimerRunning() const { return screenTimer_.isActive(); }

    // Fills the back buffer and lets the current screen draw; paints later.
    void redraw();
    // The same, painted before returning.
    void redrawNow() override;
    const QImage* backBufferSlot() const override { return &backBuffer_; }
    QWidget* widget() override { return this; }

    // A drop (or a file named on the command line) on the drop screen, as
    // file-system paths in the system's bytes, which need not be UTF-8
    // (names from archives made elsewhere).
    void openNativeFiles(const QList<QByteArray>& paths);
    // A dropped URL's local path as bytes: its percent-decoded path, so that
    // names that are not UTF-8 survive. Empty for a URL that is not a local file.
    static QByteArray nativePathOfUrl(const QUrl& url);

    EditSession& session() override { return session_; }
    Prompter& prompter() override { return *prompter_; }
    void setPrompter(std::unique_ptr<Prompter> prompter) { prompter_ = std::move(prompter); }
    // The open dialog (a double click or Ctrl+O on the drop screen, Ctrl+O
    // on the edit screen): the chosen file loads as a dropped one.
    void openFile() override;

    // Stops the session's workers and frees screens, chunks and back buffer; runs once.
    void teardown();

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    // The back buffer at the window's size and its screen's pixel ratio.
    void remakeBackBuffer();
    void showEvent(QShowEvent* e) override;
    void timerEvent(QTimerEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    bool buildScreenTable();
    void handleUm(UmEvent* e);
    bool routeKey(QKeyEvent* e);
    void postReport(SessionReport report);
    void armResults();
    void startLoading(const QByteArray& path);

    EditSession session_;
    QImage backBuffer_;
    ScreenId currentScreen_ = ScreenId::Drop;
    std::array<std::unique_ptr<CStatus>, kScreenCount> screens_;
    QBasicTimer screenTimer_;
    std::unique_ptr<Prompter> prompter_ = std::make_unique<Prompter>();
    // One message per task result, made ahead on this thread, so that a worker
    // telling how its task ended needs no memory.
    std::array<std::atomic<UmEvent*>, 6> readyResults_{};
    bool tornDown_ = false;
};
