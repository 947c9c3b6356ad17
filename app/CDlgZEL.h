#pragma once
#include "app/Prompter.h"
#include "app/WorkerThread.h"
#include "audio/CMusicStream.h"
#include "platform/WaveFormat.h"

#include <QBasicTimer>
#include <QByteArray>
#include <QImage>
#include <QStringList>
#include <QWidget>
#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

class CStatus;
class CStatusEdit;
class UmEvent;
class QUrl;

// Where a worker waits for the window to handle its synchronous position
// report; the teardown wakes it, so closing never deadlocks.
struct SyncChannel {
    std::mutex mutex;
    std::condition_variable cv;
    bool closing = false;   // guarded by mutex
};

// The program's only top-level window. It owns the screens, the back buffer,
// the decoded chunks and the load and save workers; screens draw into the back
// buffer and paint copies it.
//
// Threads: everything here runs on the window's thread except appendChunk and
// the stream format (load worker, while the loading screen is current) and
// sendPlayPosition (playback worker). Workers reach the window only through
// posted UmEvents and sendPlayPosition.
class CDlgZEL : public QWidget {
    Q_OBJECT
public:
    static constexpr int kScreenCount = 7;
    static constexpr int kMinWidth = 400;
    static constexpr int kMinHeight = 230;

    explicit CDlgZEL(QWidget* parent = nullptr);
    ~CDlgZEL() override;

    // Screen table.
    void switchScreen(int screen);
    int currentScreen() const { return currentScreen_; }
    CStatus* screen(int slot) const;
    CStatusEdit* editScreen() const;
    bool screenTimerRunning() const { return screenTimer_.isActive(); }

    // Fills the back buffer and lets the current screen draw; paints later.
    void redraw();
    // The same, painted before returning.
    void redrawNow();
    const QImage* backBufferSlot() const { return &backBuffer_; }

    // A drop (or a file named on the command line) on the drop screen.
    void openDroppedFiles(const QStringList& paths);
    // The same with file-system paths as the system's bytes, which need not
    // be UTF-8 (names from archives made elsewhere).
    void openNativeFiles(const QList<QByteArray>& paths);
    // A dropped URL's local path as bytes: its percent-decoded path, so that
    // names that are not UTF-8 survive. Empty for a URL that is not a local file.
    static QByteArray nativePathOfUrl(const QUrl& url);
    bool startLoad();
    bool startSave();
    bool loadWorkerHeld() const { return loadThread_.held(); }
    bool saveWorkerHeld() const { return saveThread_.held(); }

    const QString& loadPath() const { return loadPath_; }
    const QByteArray& nativeLoadPath() const { return nativeLoadPath_; }
    const QString& savePath() const { return savePath_; }
    void setSavePath(const QString& path, SaveFormat type = SaveFormat::Mp3)
    {
        savePath_ = path;
        saveType_ = type;
    }
    SaveFormat saveType() const { return saveType_; }

    bool isClosing() const { return closing_.load(); }
    const std::atomic<bool>& closingFlag() const { return closing_; }
    const WAVEFORMATEX& streamFormat() const { return streamFormat_; }
    void setStreamFormat(const WAVEFORMATEX& format) { streamFormat_ = format; }
    ChunkList& chunks() { return chunks_; }
    int& chunkWidth() { return chunkWidth_; }

    // Load worker: one decoded block becomes the next chunk; the whole sound is marked.
    void appendChunk(const uint8_t* block);
    // Playback worker: returns once the window has handled the report, or is closing.
    void sendPlayPosition(CMusicStream* chunk);

    Prompter& prompter() { return *prompter_; }
    void setPrompter(std::unique_ptr<Prompter> prompter) { prompter_ = std::move(prompter); }

    // Stops the workers and frees screens, chunks and back buffer; runs once.
    void teardown();

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void timerEvent(QTimerEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    bool buildScreenTable();
    void handleUm(UmEvent* e);
    bool routeKey(QKeyEvent* e);
    bool loadWorkerBody();

    std::atomic<bool> closing_{false};
    std::shared_ptr<SyncChannel> sync_ = std::make_shared<SyncChannel>();
    QImage backBuffer_;
    int currentScreen_ = 0;
    std::array<std::unique_ptr<CStatus>, kScreenCount> screens_;
    QBasicTimer screenTimer_;
    QString loadPath_;
    QByteArray nativeLoadPath_;   // what the decoder opens
    QString savePath_;
    SaveFormat saveType_ = SaveFormat::Mp3;
    WorkerThread loadThread_;
    WorkerThread saveThread_;
    WAVEFORMATEX streamFormat_;
    int chunkWidth_ = 10;
    ChunkList chunks_;
    std::unique_ptr<Prompter> prompter_ = std::make_unique<Prompter>();
    bool tornDown_ = false;
};
