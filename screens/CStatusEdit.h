#pragma once
#include "app/CStatus.h"
#include "app/WorkerThread.h"
#include "audio/PlaybackState.h"
#include "audio/SaveFormat.h"

#include <QString>
#include <Qt>
#include <array>
#include <atomic>
#include <memory>

class CButtonImageText;
class CMusicStream;
class CSliderCtrlEx;

// The edit screen: the waveform graph with the marked range, the tempo and
// pitch steps, and the commands that play, process, restore and save it.
//
// Threads: everything runs on the window's thread. Workers read the range and
// the steps (atomics, written only here) and share the playing flag, stop
// request and playback rate through playbackState() under its lock.
class CStatusEdit : public CStatus {
public:
    static constexpr int kTempoMin = -9;
    static constexpr int kTempoMax = 500;
    static constexpr int kPitchMin = -60;
    static constexpr int kPitchMax = 60;

    // The ten buttons, in creation order.
    enum Button { Save, Restore, TempoUp, TempoDown, PitchUp, PitchDown, Play, Stop, Help, Apply, ButtonCount };

    CStatusEdit();
    ~CStatusEdit() override;

    bool create(int& chunkWidth, CDlgZEL& window) override;
    void layout(int clientWidth, int clientHeight) override;
    void release() override;
    bool show(bool visible) override;
    void draw(int clientWidth, int clientHeight, QImage& backBuffer) override;
    void controlNotify(void* sender) override;
    void hoverNotify(void* sender) override;
    void leaveNotify(void* sender) override;

    // Input the window hands over while this screen is current.
    void keyDown(int key, Qt::KeyboardModifiers modifiers);
    void leftButtonUp(int x, int y);
    void rightButtonUp(int x, int y);
    void scrollByWheel(int delta);
    void showStart();
    void showEnd();
    void scrollToSliderPosition(int position);
    void selectAll();

    // Playback.
    void startPlayback();
    void stopPlayback();
    void positionReport(CMusicStream* chunk);
    PlaybackState& playbackState() { return playback_; }

    // Commands.
    void stepTempo(int delta);
    void stepPitch(int delta);
    void saveCommand();
    void restoreCommand();
    void applyCommand();
    void helpCommand();
    void forgetProcessingWorker() { processingWorker_.join(); }
    bool processingWorkerHeld() const { return processingWorker_.held(); }

    // State.
    int selectionStart() const { return selectionStart_.load(); }
    int selectionEnd() const { return selectionEnd_.load(); }
    void setSelection(int start, int end)
    {
        selectionStart_ = start;
        selectionEnd_ = end;
    }
    int tempoStep() const { return tempoStep_.load(); }
    int pitchStep() const { return pitchStep_.load(); }
    int scrollOffset() const { return scrollOffset_; }
    int playCursor() const { return playCursor_; }
    CButtonImageText* button(Button b) const { return buttons_[static_cast<size_t>(b)].get(); }
    CSliderCtrlEx* slider() const { return slider_.get(); }

    // Texts under the graph.
    static QString tempoLabel(int step);
    static QString pitchLabel(int step);
    static QString creditLine() { return QStringLiteral("* ZEL - 소리공방 *"); }
    // The chosen save name with the chosen type's extension (".mp3", ".wav",
    // ".flac") added unless it already ends so.
    static QString savePathFor(const QString& chosen, SaveFormat type = SaveFormat::Mp3);
    // Where the save dialog starts.
    static QString proposedSavePath();

private:
    int chunkWidthValue() const { return *chunkWidth_; }
    int clientWidth() const;
    int visibleWidth() const { return clientWidth() - 20; }
    bool isVisible(int position) const;
    bool inClickArea(int x, int y) const;
    int positionAt(int x) const;
    void postRedraw();
    void drawGraph(QPainter& g, int cw);

    int scrollOffset_ = 0;
    PlaybackState playback_;
    int playCursor_ = 0;
    WorkerThread playbackWorker_;
    WorkerThread processingWorker_;
    std::atomic<int> selectionStart_{0};
    std::atomic<int> selectionEnd_{0};
    std::atomic<int> tempoStep_{0};
    std::atomic<int> pitchStep_{0};
    std::array<std::unique_ptr<CButtonImageText>, ButtonCount> buttons_;
    std::unique_ptr<CSliderCtrlEx> slider_;
};
