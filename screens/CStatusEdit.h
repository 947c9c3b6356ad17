#pragma once
#include "screens/CStatus.h"
#include "sound/files/SaveFormat.h"
#include "sound/session/SpeedTrainer.h"

#include <QImage>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <Qt>
#include <array>
#include <memory>
#include <optional>

class CButtonImageText;
class CMusicStream;
class CSliderCtrlEx;
class ControlTooltip;
class EditSession;
class PaintedArea;

// The edit screen: the waveform graph of the session's sound with the marked
// range and the steps, the buttons and the slider, and the commands they give
// the session. Assistive technology finds the graph as a chart named by the
// marked range.
//
// Threads: everything runs on the window's thread.
class CStatusEdit : public CStatus {
public:
    // The ten buttons, in creation order.
    enum Button { Save, Restore, TempoUp, TempoDown, PitchUp, PitchDown, Play, Stop, Help, Apply, ButtonCount };

    CStatusEdit();
    ~CStatusEdit() override;

    bool create(ScreenHost& host) override;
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

    // The playback worker's report: the slider and the cursor follow.
    void positionReport(CMusicStream* chunk);

    // Commands. The preview plays the range's loaded samples with the current
    // steps, following their changes; the loop repeats the range for both.
    void startPlayback();
    void startPreview();
    void stopPlayback();
    void toggleLoop();
    // V: the voice in the middle reduced for the preview, processing and saving.
    void toggleVocals();
    // Q: the finer engine on or off (off also ends keeping formants). F:
    // keeping formants on or off; on switches the finer engine on.
    void toggleFiner();
    void toggleFormants();
    void stepTempo(int delta);
    void stepPitch(int delta);
    void saveCommand();
    void restoreCommand();
    void applyCommand();
    void helpCommand();
    // Practice: the fine amounts, the speed trainer (its dialog; the plan is
    // remembered), the loops kept for the file (M keeps the range, 1 ... 9
    // mark one again, Shift+M forgets them after asking) and opening another
    // file (after asking when processed sound was not saved).
    void stepSpeedFine(int delta);
    void stepCentsFine(int delta);
    void trainerCommand();
    void keepLoopCommand();
    void recallLoop(int number);
    void forgetLoopsCommand();
    void openCommand();
    // Back to the start of the graph, for a new sound.
    void resetView();

    // State.
    int scrollOffset() const { return scrollOffset_; }
    int playCursor() const { return playCursor_; }
    CButtonImageText* button(Button b) const { return buttons_[static_cast<size_t>(b)].get(); }
    CSliderCtrlEx* slider() const { return slider_.get(); }
    ControlTooltip* graphTooltip() const { return graphTooltip_.get(); }
    PaintedArea* graphArea() const { return graphArea_.get(); }
    // The graph's tooltip at a point of the window: the time of the chunk
    // under it and the range's times. False off the graph's chunks.
    bool graphTimes(const QPoint& at, QString& title, QString& description) const;
    // The marked range as the graph's tooltip shows it: "구간 start ~ end (길이 length)".
    QString rangeText() const;

    // Texts under the graph.
    static QString tempoLabel(int step);
    static QString pitchLabel(int step);
    // The fine amounts beside the labels ("+3%", "−30¢"); empty for 0.
    static QString speedFineText(int percent);
    static QString centsFineText(int cents);
    // The short notes at the bottom left: the modes that are on, in order
    // (engine, vocal, practice), joined with "  ·  " when drawn.
    QStringList modeNotes() const;
    // Where the trainer's plan is remembered.
    static SpeedPlan rememberedPlan();
    static void rememberPlan(const SpeedPlan& plan);
    static QString creditLine() { return QStringLiteral("* ZEL - 소리공방 *"); }
    // The chosen save name with the chosen type's extension (".mp3", ".wav",
    // ".flac") added unless it already ends so.
    static QString savePathFor(const QString& chosen, SaveFormat type = SaveFormat::Mp3);
    // Where the save dialog starts.
    static QString proposedSavePath();
    // Graph width of one chunk: chunk i lies at graph position i x this.
    static constexpr int kChunkWidth = 10;
    // The marked range in graph positions (its first and last chunk's).
    int selectionStart() const;
    int selectionEnd() const;
    void setSelection(int start, int end);
    static int graphPosition(const CMusicStream& chunk);

private:
    EditSession& session() const;
    int clientWidth() const;
    int visibleWidth() const { return clientWidth() - 20; }
    bool isVisible(int position) const;
    bool inClickArea(int x, int y) const;
    int positionAt(int x) const;
    void postRedraw();
    void drawGraph(QPainter& g, int cw);
    void drawLoopNumbers(QPainter& g, int cw);
    void drawFineAmounts(QPainter& g, int cw);
    void drawModeNotes(QPainter& g, int cw, int ch);
    QString graphText(int which) const;
    // Tells assistive technology when what the graph's texts say has changed.
    void announceGraph();

    int scrollOffset_ = 0;
    int playCursor_ = 0;
    std::array<std::unique_ptr<CButtonImageText>, ButtonCount> buttons_;
    std::unique_ptr<CSliderCtrlEx> slider_;
    std::unique_ptr<ControlTooltip> graphTooltip_;
    std::unique_ptr<PaintedArea> graphArea_;
    // What the graph's texts were last told from: the range and the chunk
    // count for its name, the steps and fine parts for its description.
    std::optional<std::array<int, 3>> announcedRange_;
    std::optional<std::array<int, 4>> announcedSteps_;
};
