/*
 * Runs the screen on which a sound is edited: it draws the sound as a strip of chunk cells and
 * turns mouse, key and control input into calls on the EditSession. The session holds the chunks,
 * the range and the steps; this class adds the view, that is the scroll offset, the play cursor
 * and what was last announced. Graph positions are chunk index times kChunkWidth, and become a
 * window x by subtracting scrollOffset_ and adding 10. create() has to run first, because the
 * session is reached through the host. Commands usually end by queueing a redraw, and draw() then
 * reads the session's state afresh.
 */
#include "screens/CStatusEdit.h"

#include "sound/chunks/CMusicStream.h"
#include "sound/session/EditSession.h"
#include "sound/session/SavedLoops.h"
#include "sound/chunks/TimeText.h"
#include "screens/Prompter.h"
#include "screens/ScreenHost.h"
#include "widgets/CButtonImageText.h"
#include "widgets/CSliderCtrlEx.h"
#include "widgets/ControlTooltip.h"
#include "widgets/DrawHelpers.h"
#include "widgets/PaintedArea.h"
#include "widgets/UmEvents.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QSettings>
#include <algorithm>

namespace {

// One row per button. The image name is used twice, for the picture files and, joined with the id,
// for the object name.
struct ButtonSpec {
    int id;
    const char* image;
    const char* title;
    const char* description;
};

// In the order of CStatusEdit::Button.
const ButtonSpec kButtons[] = {
    {100, "btn_save", "저장하기", "선택된 구간을 저장합니다.(mp3)"},
    {101, "btn_init", "원래대로", "선택구간을 원래의 음으로 되돌립니다."},
    {102, "btn_add", "박자속도(+)", "박자를 빠르게 바꿉니다."},
    {103, "btn_sub", "박자속도(-)", "박자를 느리게 바꿉니다."},
    {104, "btn_add", "목소리톤(+)", "목소리톤을 높게 바꿉니다."},
    {105, "btn_sub", "목소리톤(-)", "목소리톤을 낮게 바꿉니다."},
    {106, "btn_play", "듣기", "선택된 구간을 재생시킵니다."},
    {107, "btn_stop", "중지", "재생을 중지시킵니다."},
    {108, "btn_help", "도움말", "단축키등의 설명을 볼 수 있습니다."},
    {109, "btn_change", "음성변조하기", "선택된 구간을 음성변조합니다."},
};

// Builds one picture's name from the base and a state letter: "btn_save" with 'N' gives
// img_ZEL\btn_save_N.tif.
QByteArray imageName(const char* base, char state)
{
    return QByteArray("img_ZEL\\") + base + '_' + state + ".tif";
}

} // namespace

CStatusEdit::CStatusEdit() = default;
CStatusEdit::~CStatusEdit() = default;

// Builds the controls as children of the host's window. The base create() goes first because it
// sets host_, which session() and the callbacks installed here depend on.
bool CStatusEdit::create(ScreenHost& host)
{
    CStatus::create(host);
    QWidget* window = host.widget();
    // The slot index links three things: this table row, the Button value in controlNotify() and
    // the rectangle in layout(). Adding or moving a button means changing all of them together.
    for (size_t i = 0; i < buttons_.size(); ++i) {
        const ButtonSpec& spec = kButtons[i];
        auto button = std::make_unique<CButtonImageText>(window);
        // The id keeps names apart where buttons share a picture: btn_add102 is the faster tempo,
        // btn_add104 the higher voice.
        button->setObjectName(QString::fromLatin1(spec.image) + QString::number(spec.id));
        // A missing picture leaves the button showing its background only.
        button->setImages(imageName(spec.image, 'N'), imageName(spec.image, 'D'), imageName(spec.image, 'O'),
                          imageName(spec.image, 'C'));
        button->setBackBufferSlot(host.backBufferSlot());
        button->setTooltipDelay(2000);
        button->setTooltip(QString::fromUtf8(spec.title), QString::fromUtf8(spec.description), 0);
        buttons_[i] = std::move(button);
    }
    slider_ = std::make_unique<CSliderCtrlEx>(window);
    slider_->setObjectName(QStringLiteral("slider110"));
    slider_->setPictures("img_ZEL\\slider_bar.bmp", "img_ZEL\\slider_tick_D.bmp", "img_ZEL\\slider_tick_C.bmp");
    slider_->setBackBufferSlot(host.backBufferSlot());
    slider_->setRange(0, 100);
    slider_->setBounds(0, 100);
    slider_->setKeyboardStepping(true);
    slider_->setPosition(0, true);
    slider_->computeGeometry();
    slider_->setTooltip(QStringLiteral("위치조절"), QStringLiteral("재생위치를 조절합니다."));

    // The graph is painted on the window itself: its tooltip watches the
    // window and shows only over the graph's chunks.
    ControlTooltip::Look look;
    look.delayMs = 700;
    look.end = ControlTooltip::schemeEnd(0);
    look.middle = ControlTooltip::doubledMiddle(look.end);
    graphTooltip_ = std::make_unique<ControlTooltip>(window, QString(), QString(), look);
    graphTooltip_->setObjectName(QStringLiteral("graphTimes"));
    // The callback captures this screen, so the tooltip must not outlive it; release() destroys it
    // early.
    graphTooltip_->setTextSource(
        [this](const QPoint& at, QString& title, QString& description) { return graphTimes(at, title, description); });
    // Without tracking, Qt sends move events only while a mouse button is held down, and hovering
    // over the graph would go unnoticed.
    window->setMouseTracking(true);

    // The graph has no widget of its own; this empty one over it names it
    // for assistive technology.
    graphArea_ = std::make_unique<PaintedArea>(window, QAccessible::Chart);
    graphArea_->setObjectName(QStringLiteral("graph"));
    graphArea_->setTextSource([this](QAccessible::Text t) { return graphText(t); });
    return true;
}

// Places the controls from the client width alone. The rectangles stand in Button order, since the
// loop below pairs them with the buttons by index.
void CStatusEdit::layout(int cx, int)
{
    const QRect places[] = {
        {cx - 67, 170, 57, 20},            // save
        {10, 170, 57, 20},                 // restore
        {10, 100, 57, 20},                 // tempo up
        {70, 100, 57, 20},                 // tempo down
        {cx - 130, 100, 57, 20},           // pitch up
        {cx - 70, 100, 57, 20},            // pitch down
        {(cx - 120) / 2, 170, 57, 20},     // play
        {(cx - 120) / 2 + 60, 170, 57, 20},// stop
        {cx - 70, 5, 57, 20},              // help
        {(cx - 114) / 2, 120, 114, 40},    // apply
    };
    for (size_t i = 0; i < buttons_.size(); ++i)
        buttons_[i]->setGeometry(places[i]);
    slider_->setGeometry((cx - 100) / 2, 90, 100, 20);
    // The click area of the chunks.
    graphArea_->setGeometry(10, 30, cx - 20, 50);
}

bool CStatusEdit::show(bool visible)
{
    for (auto& b : buttons_)
        b->setVisible(visible);
    slider_->setVisible(visible);
    graphArea_->setVisible(visible);
    // Back from processing the range may play for another length.
    announcedRange_.reset();
    // The graph's tooltip belongs to this screen only.
    if (!visible && graphTooltip_)
        graphTooltip_->hide();
    return true;
}

// The tooltip goes first, as its text source calls back into this screen and its session.
void CStatusEdit::release()
{
    graphTooltip_.reset();
    // The window stops the session's workers before the screens go.
    stopPlayback();
}

EditSession& CStatusEdit::session() const
{
    return host_->session();
}

// The range is kept in chunk indices and the graph in pixels; this and selectionEnd() convert from
// the first to the second.
int CStatusEdit::selectionStart() const
{
    return session().range().first * kChunkWidth;
}

// The left edge of the last selected cell, not its right one. The range includes that chunk, so
// drawing adds one kChunkWidth to cover it.
int CStatusEdit::selectionEnd() const
{
    return session().range().last * kChunkWidth;
}

int CStatusEdit::graphPosition(const CMusicStream& chunk)
{
    return chunk.chunkIndex() * kChunkWidth;
}

// Takes positions in pixels and divides them back to chunk indices, so a position inside a cell
// counts as that cell. It does not check order or bounds; callers do that first.
void CStatusEdit::setSelection(int start, int end)
{
    session().setRange({start / kChunkWidth, end / kChunkWidth});
}

int CStatusEdit::clientWidth() const
{
    return host_->widget()->width();
}

// Tests one point, normally a cell's left edge, against a half-open span. A cell cut off by the
// right border still counts as visible here.
bool CStatusEdit::isVisible(int p) const
{
    return scrollOffset_ <= p && p < scrollOffset_ + visibleWidth();
}

// The same rectangle that layout() gives graphArea_: 10 pixels free at each side, y from 30 up to
// but not including 80. Change both together.
bool CStatusEdit::inClickArea(int x, int y) const
{
    return x >= 10 && x < clientWidth() - 10 && y >= 30 && y < 80;
}

// Snaps a window x to the left edge of the cell under it, then adds the scroll. An x two and a
// half cells into the strip, scrolled by three cells, gives cell 5. This works because
// scrollOffset_ is set only to whole cells in this code.
int CStatusEdit::positionAt(int x) const
{
    const int cw = kChunkWidth;
    return cw * ((x - 10) / cw) + scrollOffset_;
}

// Queues the redraw and returns before it happens, so state set by the caller afterwards is still
// painted. Qt takes ownership of the posted event and deletes it.
void CStatusEdit::postRedraw()
{
    QCoreApplication::postEvent(host_->widget(), new UmEvent(UM_REDRAW));
}

// --- selection and scrolling ---------------------------------------------

void CStatusEdit::leftButtonUp(int x, int y)
{
    if (!inClickArea(x, y))
        return;
    // A left click moves the start and leaves the end alone. A click beyond the end changes
    // nothing, which keeps the start from passing the end.
    const int p = positionAt(x);
    if (p <= selectionEnd())
        setSelection(p, selectionEnd());
    postRedraw();
}

void CStatusEdit::rightButtonUp(int x, int y)
{
    if (!inClickArea(x, y))
        return;
    const int p = positionAt(x);
    EditSession& s = session();
    const ChunkList& chunks = s.chunks();
    // A right click moves the end. A click before the start is ignored, and so is any click while
    // there are no chunks, since the clamp below needs a last one.
    if (p < selectionStart() || chunks.empty())
        return;
    // A click in the empty strip behind the sound selects up to the last chunk.
    setSelection(selectionStart(), std::min(p, graphPosition(*chunks.last())));
    postRedraw();
}

void CStatusEdit::selectAll()
{
    const ChunkList& chunks = session().chunks();
    if (chunks.empty())
        return;
    setSelection(graphPosition(*chunks.first()), graphPosition(*chunks.last()));
    postRedraw();
}

void CStatusEdit::scrollByWheel(int delta)
{
    // A wheel event moves the view by five cells whatever the size of delta; only its sign counts.
    // The view stops at 0 and where the last chunk is the leftmost cell.
    const int step = 5 * kChunkWidth;
    if (delta < 0) {
        const CMusicStream* last = session().chunks().last();
        scrollOffset_ = std::min(scrollOffset_ + step, last ? graphPosition(*last) : 0);
    } else {
        scrollOffset_ = std::max(scrollOffset_ - step, 0);
    }
}

void CStatusEdit::showStart()
{
    scrollOffset_ = 0;
    host_->redrawNow();
}

void CStatusEdit::showEnd()
{
    const CMusicStream* last = session().chunks().last();
    if (!last)
        return;
    // Leaves ten cells in front of the last chunk; a sound with fewer than that shows from its
    // start.
    scrollOffset_ = std::max(graphPosition(*last) - 10 * kChunkWidth, 0);
    host_->redrawNow();
}

void CStatusEdit::scrollToSliderPosition(int position)
{
    // The inverse of the position report: slider 0..100 spans the whole sound.
    const CMusicStream* last = session().chunks().last();
    const int cw = kChunkWidth;
    const long long lastPos = last ? graphPosition(*last) : 0;
    // Dividing by the cell width and multiplying again rounds down to a whole cell: with last
    // chunk index 55 and the slider at 50, the result is cell 27, not 27.5. The 64-bit type keeps
    // the product from overflowing on long sounds.
    scrollOffset_ = static_cast<int>(lastPos * position / 100 / cw * cw);
    postRedraw();
}

// --- keyboard and playback -------------------------------------------------

void CStatusEdit::keyDown(int key, Qt::KeyboardModifiers modifiers)
{
    // Shift is deliberately not part of this test, because the M branch below tells keeping a loop
    // from forgetting all loops by it.
    const bool plain = !(modifiers & (Qt::ControlModifier | Qt::AltModifier));
    if (key == Qt::Key_Space) {
        if (session().isPlaying()) {
            stopPlayback();
            // While playing, draw() leaves most buttons alone; a redraw after the stop brings them
            // up to date.
            postRedraw();
        } else {
            startPlayback();
        }
    } else if (key == Qt::Key_A && (modifiers & Qt::ControlModifier)) {
        selectAll();
    } else if (key == Qt::Key_P && !(modifiers & (Qt::ControlModifier | Qt::AltModifier))) {
        // Like Space, but starts the preview.
        if (session().isPlaying()) {
            stopPlayback();
            postRedraw();
        } else {
            startPreview();
        }
    } else if (key == Qt::Key_L && !(modifiers & (Qt::ControlModifier | Qt::AltModifier))) {
        toggleLoop();
    } else if (key == Qt::Key_V && !(modifiers & (Qt::ControlModifier | Qt::AltModifier))) {
        toggleVocals();
    } else if (key == Qt::Key_Q && plain) {
        toggleFiner();
    } else if (key == Qt::Key_F && plain) {
        toggleFormants();
    } else if (key == Qt::Key_F1) {
        helpCommand();
    } else if ((key == Qt::Key_BracketRight || key == Qt::Key_BracketLeft) && plain) {
        // The bracket keys change the fine speed by one percent, the comma and period keys below
        // the fine pitch by five cents.
        stepSpeedFine(key == Qt::Key_BracketRight ? +1 : -1);
    } else if ((key == Qt::Key_Period || key == Qt::Key_Comma) && plain) {
        stepCentsFine(key == Qt::Key_Period ? +5 : -5);
    } else if (key == Qt::Key_T && plain) {
        trainerCommand();
    } else if (key == Qt::Key_M && plain) {
        if (modifiers & Qt::ShiftModifier)
            forgetLoopsCommand();
        else
            keepLoopCommand();
    } else if (key >= Qt::Key_1 && key <= Qt::Key_9 && plain) {
        // Qt numbers the digit keys consecutively, so the difference is the digit itself, which is
        // also the loop's number on the graph.
        recallLoop(key - Qt::Key_0);
    } else if (key == Qt::Key_O && (modifiers & Qt::ControlModifier) && !(modifiers & Qt::AltModifier)) {
        openCommand();
    }
}

void CStatusEdit::startPlayback()
{
    session().play();
}

void CStatusEdit::startPreview()
{
    session().preview();
}

void CStatusEdit::stopPlayback()
{
    session().stopPlayback();
}

void CStatusEdit::toggleLoop()
{
    session().setLoop(!session().looping());
    postRedraw();
}

void CStatusEdit::toggleVocals()
{
    // A running preview hears the change from its next frames.
    session().setReducingVocals(!session().reducingVocals());
    postRedraw();
}

void CStatusEdit::toggleFiner()
{
    EditSession& s = session();
    // Switches between the standard engine and the others: from FinerFormants this goes to
    // Standard as well, so formant keeping is turned off with it.
    s.setEngine(s.engine() == StretchEngine::Standard ? StretchEngine::Finer : StretchEngine::Standard);
    postRedraw();
}

void CStatusEdit::toggleFormants()
{
    EditSession& s = session();
    // From Standard this goes straight to FinerFormants, as formants are kept only with the finer
    // engine. Switching off falls back to Finer, not to Standard.
    s.setEngine(s.engine() == StretchEngine::FinerFormants ? StretchEngine::Finer : StretchEngine::FinerFormants);
    postRedraw();
}

// Moves the slider and the play cursor to the chunk being played and scrolls if needed. Requires a
// non-empty chunk list, since the last chunk is the scale for the slider.
void CStatusEdit::positionReport(CMusicStream* chunk)
{
    const int p = graphPosition(*chunk);
    const int last = graphPosition(*session().chunks().last());
    // Chunk 30 of a sound whose last index is 120 gives 25. A sound of one chunk has its last
    // position at 0, which would divide by zero, hence the test.
    slider_->setPosition(last > 0 ? static_cast<int>(static_cast<long long>(p) * 100 / last) : 0, true);
    // While both ends of the selection are in view the strip stands still and only the cursor
    // moves. Otherwise the view follows the playback.
    if (isVisible(selectionStart()) && isVisible(selectionEnd())) {
        playCursor_ = p;
        return;
    }
    const int cw = kChunkWidth;
    // Keeps the playing chunk in the middle: a strip 40 cells wide starts 20 cells before it. Near
    // the start of the sound the offset stays at 0 and the cursor moves instead.
    scrollOffset_ = std::max(p - cw * ((clientWidth() - 20) / cw / 2), 0);
    playCursor_ = p;
}

// Fills in the tooltip for a point of the window and returns false where none belongs. The screen
// is checked because the tooltip watches the whole window, which other screens share.
bool CStatusEdit::graphTimes(const QPoint& at, QString& title, QString& description) const
{
    if (host_->currentScreen() != ScreenId::Edit || !inClickArea(at.x(), at.y()))
        return false;
    const EditSession& s = session();
    const ChunkList& chunks = s.chunks();
    const int index = positionAt(at.x()) / kChunkWidth;
    if (index < 0 || index >= chunks.count())
        return false;
    // The time follows from the byte offset of the cell's chunk, each counted as a full
    // kBlockBytes. Widening before the multiplication avoids overflow on long sounds.
    title = QStringLiteral("위치 %1").arg(timeText(static_cast<uint64_t>(index) * CMusicStream::kBlockBytes, s.format()));
    description = rangeText();
    return true;
}

// Start, end and length of the range as one line, shared by the tooltip and the accessible name.
// The length is its own figure from rangeBytes(), not end minus start.
QString CStatusEdit::rangeText() const
{
    const EditSession& s = session();
    const WAVEFORMATEX& format = s.format();
    const RangeBytes range = rangeBytes(s.chunks(), s.range());
    return QStringLiteral("구간 %1 ~ %2 (길이 %3)")
        .arg(timeText(range.start, format), timeText(range.end, format), timeText(range.playing, format));
}

// Answers assistive technology for the graph: the name is the range, the description the tempo and
// pitch settings. Other kinds of text come back empty.
QString CStatusEdit::graphText(int which) const
{
    switch (which) {
    case QAccessible::Name:
        return rangeText();
    case QAccessible::Description: {
        // The steps, as the labels under the graph show them, with the fine parts beside them.
        const auto withFine = [](const QString& label, const QString& fine) {
            return fine.isEmpty() ? label : label + QLatin1Char(' ') + fine;
        };
        return withFine(tempoLabel(session().tempoStep()), speedFineText(session().speedFine())) + QStringLiteral(", ")
            + withFine(pitchLabel(session().pitchStep()), centsFineText(session().centsFine()));
    }
    default:
        return {};
    }
}

void CStatusEdit::announceGraph()
{
    // Cheap to compare on every redraw; the texts are made only when asked.
    const EditSession& s = session();
    // The chunk count is included because another sound can alter the times while the range's
    // indices stay the same.
    const std::array<int, 3> range{s.range().first, s.range().last, s.chunks().count()};
    // After show() has cleared the remembered value this comparison is unequal for any range, so
    // the name is announced again. The new value is stored before the notification goes out.
    if (announcedRange_ != range) {
        announcedRange_ = range;
        graphArea_->textChanged(QAccessible::Name);
    }
    const std::array<int, 4> steps{s.tempoStep(), s.pitchStep(), s.speedFine(), s.centsFine()};
    if (announcedSteps_ != steps) {
        announcedSteps_ = steps;
        graphArea_->textChanged(QAccessible::Description);
    }
}

// --- commands ----------------------------------------------------------------

void CStatusEdit::controlNotify(void* sender)
{
    // Senders are told apart by address. The slider is checked first; an unknown sender falls
    // through the loop and is ignored.
    if (sender == slider_.get()) {
        // While playing, the thumb follows the playback instead.
        if (!session().isPlaying())
            scrollToSliderPosition(slider_->position());
        return;
    }
    for (size_t i = 0; i < buttons_.size(); ++i) {
        if (sender != buttons_[i].get())
            continue;
        switch (static_cast<Button>(i)) {
        case Save: saveCommand(); break;
        case Restore: restoreCommand(); break;
        case TempoUp: stepTempo(+1); break;
        case TempoDown: stepTempo(-1); break;
        case PitchUp: stepPitch(+1); break;
        case PitchDown: stepPitch(-1); break;
        case Play: startPlayback(); break;
        case Stop: stopPlayback(); break;
        case Help: helpCommand(); break;
        case Apply: applyCommand(); break;
        case ButtonCount: break;
        }
        return;
    }
}

void CStatusEdit::hoverNotify(void* sender)
{
    if (sender == slider_.get()) {
        slider_->redraw();
        return;
    }
    for (auto& b : buttons_) {
        if (sender == b.get()) {
            b->compose();
            b->update();
        }
    }
}

void CStatusEdit::leaveNotify(void* sender)
{
    // Entering and leaving need the same repaint of the control concerned.
    hoverNotify(sender);
}

void CStatusEdit::stepTempo(int delta)
{
    session().stepTempo(delta);
    postRedraw();
}

void CStatusEdit::stepPitch(int delta)
{
    session().stepPitch(delta);
    postRedraw();
}

void CStatusEdit::stepSpeedFine(int delta)
{
    session().stepSpeedFine(delta);
    postRedraw();
}

void CStatusEdit::stepCentsFine(int delta)
{
    session().stepCentsFine(delta);
    postRedraw();
}

namespace {

// QSettings can be neither copied nor moved; returning it like this relies on the object being
// built directly in the caller's variable.
QSettings practiceSettings()
{
    // The format named, so that tests can point it elsewhere (QSettings::setPath).
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("zel"), QStringLiteral("zel"));
}

} // namespace

// Reads the last plan, taking the default for each missing key. A value that is not a number
// becomes 0 through toInt(), so the result passes through within() before anyone uses it.
SpeedPlan CStatusEdit::rememberedPlan()
{
    QSettings settings = practiceSettings();
    const SpeedPlan defaults;
    SpeedPlan plan;
    plan.startPercent = settings.value(QStringLiteral("trainer/start"), defaults.startPercent).toInt();
    plan.stepPercent = settings.value(QStringLiteral("trainer/step"), defaults.stepPercent).toInt();
    plan.passesPerStep = settings.value(QStringLiteral("trainer/passes"), defaults.passesPerStep).toInt();
    plan.targetPercent = settings.value(QStringLiteral("trainer/target"), defaults.targetPercent).toInt();
    return plan.within();
}

// The keys must match those in rememberedPlan(), or the value silently reverts to its default.
void CStatusEdit::rememberPlan(const SpeedPlan& plan)
{
    QSettings settings = practiceSettings();
    settings.setValue(QStringLiteral("trainer/start"), plan.startPercent);
    settings.setValue(QStringLiteral("trainer/step"), plan.stepPercent);
    settings.setValue(QStringLiteral("trainer/passes"), plan.passesPerStep);
    settings.setValue(QStringLiteral("trainer/target"), plan.targetPercent);
}

void CStatusEdit::trainerCommand()
{
    const std::optional<SpeedPlan> plan = host_->prompter().speedPlan(host_->widget(), rememberedPlan());
    if (!plan)
        return;
    // The answer goes through within() before it is stored, so the remembered plan and the one
    // trained are the same.
    const SpeedPlan chosen = plan->within();
    rememberPlan(chosen);
    session().train(chosen);
    postRedraw();
}

void CStatusEdit::keepLoopCommand()
{
    // Zero means that no loop was kept. The user gets a message only if the list is full; any
    // other refusal passes quietly.
    if (session().keepLoop() == 0) {
        if (session().savedLoops().size() >= static_cast<size_t>(SavedLoops::kMaxLoops))
            host_->prompter().message(host_->widget(), QStringLiteral("구간은 9개까지 저장할 수 있습니다."));
        return;
    }
    postRedraw();
}

// Selects a kept loop by its number, counted from 1. Numbers without a loop, and an empty sound,
// are ignored.
void CStatusEdit::recallLoop(int number)
{
    EditSession& s = session();
    const std::vector<ChunkRange>& loops = s.savedLoops();
    const CMusicStream* last = s.chunks().last();
    if (number < 1 || number > static_cast<int>(loops.size()) || !last)
        return;
    const ChunkRange loop = loops[static_cast<size_t>(number - 1)];
    // A sound that decodes shorter now keeps what is left of the loop.
    if (loop.first > last->chunkIndex())
        return;
    // A loop of chunks 40 to 60 in a sound that now ends at chunk 50 becomes 40 to 50; one that
    // starts at 51 was turned away above.
    s.setRange({loop.first, std::min(loop.last, last->chunkIndex())});
    // Into view, one cell of what comes before it showing.
    if (!isVisible(selectionStart()) || !isVisible(selectionEnd()))
        scrollOffset_ = std::max(selectionStart() - kChunkWidth, 0);
    postRedraw();
}

void CStatusEdit::forgetLoopsCommand()
{
    if (session().savedLoops().empty())
        return;
    if (!host_->prompter().confirm(host_->widget(), QStringLiteral("이 파일의 저장된 구간을 모두 지울까요?")))
        return;
    session().forgetLoops();
    postRedraw();
}

void CStatusEdit::openCommand()
{
    // The question appears only if there are unsaved changes; otherwise the file dialog opens
    // directly.
    if (session().hasUnsavedChanges()
        && !host_->prompter().confirm(host_->widget(), QStringLiteral("현재 작업을 닫을까요?")))
        return;
    host_->openFile();
}

// Puts the view back to the start of the sound. It touches neither the selection nor the screen;
// the new values show at the next redraw.
void CStatusEdit::resetView()
{
    scrollOffset_ = 0;
    playCursor_ = 0;
    slider_->setPosition(0, true);
}

// Appends the type's extension unless the name already ends in it, in either case. For mp3,
// "take.MP3" stays as it is and "take.v2" becomes "take.v2.mp3".
QString CStatusEdit::savePathFor(const QString& chosen, SaveFormat type)
{
    const QString extension = QLatin1Char('.') + saveFormatExtension(type);
    // The last dot may belong to a folder, as in "/my.music/take". The rest from there then
    // differs from the extension, which is appended as it should be.
    const int dot = chosen.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || chosen.mid(dot).compare(extension, Qt::CaseInsensitive) != 0)
        return chosen + extension;
    return chosen;
}

QString CStatusEdit::proposedSavePath()
{
    const QString folder = QCoreApplication::applicationDirPath();
    // Proposes the program's own folder if it can be written to, otherwise the home folder.
    if (QFileInfo(folder).isWritable())
        return QDir(folder).filePath(QStringLiteral("save.mp3"));
    return QDir::homePath() + QStringLiteral("/save.mp3");
}

// Asks for a name, then hands the save to the session. All questions come before anything changes,
// so cancelling leaves playback and screen as they were.
void CStatusEdit::saveCommand()
{
    EditSession& s = session();
    if (s.held(EditSession::Task::Save))
        return;
    SaveFormat type = SaveFormat::Mp3;
    QWidget* window = host_->widget();
    const std::optional<QString> chosen = host_->prompter().saveFileName(window, proposedSavePath(), type);
    if (!chosen || chosen->isEmpty())
        return;
    const QString path = savePathFor(*chosen, type);
    // The dialog asked only about the name as typed.
    if (path != *chosen && QFile::exists(path) && !host_->prompter().confirmOverwrite(window, path))
        return;
    s.stopPlayback();
    host_->switchScreen(ScreenId::Saving);
    // False means the save did not start: the edit screen returns before the message appears. On
    // success the Saving screen stays up when this method returns.
    if (!s.save(path, type)) {
        host_->switchScreen(ScreenId::Edit);
        host_->prompter().message(window, QStringLiteral("저장실패"));
    }
}

void CStatusEdit::restoreCommand()
{
    // The processing screen shows the steps already at 0 over the graph.
    session().stopPlayback();
    session().resetSteps();
    host_->switchScreen(ScreenId::Processing);
    // Runs between the two screen switches, so the edit screen returns as soon as this call does.
    // applyCommand(), by contrast, leaves the Processing screen showing.
    session().restore();
    host_->switchScreen(ScreenId::Edit);
}

void CStatusEdit::applyCommand()
{
    // The screen test stops a second request once the Processing screen is up.
    if (host_->currentScreen() != ScreenId::Edit || session().held(EditSession::Task::Process))
        return;
    host_->switchScreen(ScreenId::Processing);
    session().process();
}

void CStatusEdit::helpCommand()
{
    stopPlayback();
    host_->switchScreen(ScreenId::Help);
}

// --- drawing -------------------------------------------------------------------

QString CStatusEdit::tempoLabel(int step)
{
    if (step == 0)
        return QStringLiteral("박자(0)");
    // Step -3 reads 박자(느리게3단계); the sign is carried by the word, so the number is shown without
    // it.
    return QStringLiteral("박자(%1%2단계)").arg(step > 0 ? QStringLiteral("빠르게") : QStringLiteral("느리게")).arg(std::abs(step));
}

QString CStatusEdit::pitchLabel(int step)
{
    if (step == 0)
        return QStringLiteral("목소리(0)");
    return QStringLiteral("목소리(%1%2단계)").arg(step > 0 ? QStringLiteral("고음") : QStringLiteral("저음")).arg(std::abs(step));
}

// Gives "+3%" or "−3%", with a true minus sign rather than a hyphen. Zero gives an empty text,
// which the callers take as nothing to show.
QString CStatusEdit::speedFineText(int percent)
{
    if (percent == 0)
        return {};
    return (percent > 0 ? QStringLiteral("+") : QStringLiteral("\u2212")) + QString::number(std::abs(percent)) + QLatin1Char('%');
}

QString CStatusEdit::centsFineText(int cents)
{
    if (cents == 0)
        return {};
    return (cents > 0 ? QStringLiteral("+") : QStringLiteral("\u2212")) + QString::number(std::abs(cents)) + QStringLiteral("\u00A2");
}

// Collects the active modes in a fixed order: engine, vocals, practice. With none active the list
// is empty and drawModeNotes() paints nothing.
QStringList CStatusEdit::modeNotes() const
{
    QStringList notes;
    // Engine.
    switch (session().engine()) {
    case StretchEngine::Standard:
        break;
    case StretchEngine::Finer:
        notes << QStringLiteral("고음질");
        break;
    case StretchEngine::FinerFormants:
        notes << QStringLiteral("고음질") << QStringLiteral("포먼트 유지");
        break;
    }
    // Vocal.
    if (session().reducingVocals()) {
        // Mono sound has no middle to tell from the sides: V does nothing there.
        if (session().format().nChannels == 1)
            notes << QStringLiteral("보컬 줄이기(스테레오 전용)");
        else
            notes << QStringLiteral("보컬 줄이기");
    }
    // Practice.
    if (session().training())
        notes << QStringLiteral("속도 연습 %1%").arg(session().trainerSpeed());
    return notes;
}

void CStatusEdit::draw(int cw, int ch, QImage& backBuffer)
{
    {
        // The braces end the painter before the controls below read the picture; a QPainter still
        // active on the image could hold drawing back or force a copy.
        QPainter g(&backBuffer);
        drawGraph(g, cw);
        drawModeNotes(g, cw, ch);
    }
    // The controls take their background from the fresh picture. While
    // playing only play, stop and the slider follow; the rest keep theirs.
    const bool playing = session().isPlaying();
    for (size_t i = 0; i < buttons_.size(); ++i) {
        // Play and Stop are left out here because they are composed after the loop in either case.
        if (playing || i == Play || i == Stop)
            continue;
        buttons_[i]->compose();
        buttons_[i]->update();
    }
    slider_->redraw();
    for (Button b : {Play, Stop}) {
        button(b)->compose();
        button(b)->update();
    }
    announceGraph();
}

// Paints from back to front: cells, loop numbers, markers, the range band, then the texts. Later
// items cover earlier ones, so the order matters.
void CStatusEdit::drawGraph(QPainter& g, int cw)
{
    const int width = kChunkWidth;
    const int visible = cw - 20;
    const int hint = draw::HintSingleBitPerPixelGridFit;

    // Thumbnails, scaled 60 x 100 -> width x 50 by nearest neighbour: cell
    // column j shows thumbnail column (2j + 1) * 60 / (2 width), cell row r
    // shows row 2r + 1.
    for (const auto& chunk : session().chunks()) {
        const int p = graphPosition(*chunk);
        // Only whole cells are drawn. Positions grow along the list, so the first cell that would
        // cross the right edge ends the loop.
        if (p + width > scrollOffset_ + visible)
            break;
        if (p < scrollOffset_)
            continue;
        const int x = p - scrollOffset_ + 10;
        const auto& bars = chunk->barHeights();
        for (int j = 0; j < width; ++j) {
            // Samples at the middle of each pixel column: were a cell 20 pixels wide, columns 0, 1
            // and 19 would show thumbnail columns 1, 4 and 58 of 60.
            const int column = (2 * j + 1) * CMusicStream::kThumbWidth / (2 * width);
            const int h = bars[static_cast<size_t>(column)];
            // Bar heights are in hundredths and the cell is 50 pixels high, so a bar of 60 starts
            // 20 below the top and fills the lower 30. A height of 0 gives 50, and nothing is
            // drawn.
            const int top = (100 - h) / 2;
            if (top < 50)
                draw::fillRectangle(g, x + j, 30 + top, 1, 50 - top, 0xFFFF0000);
        }
        bool changed;
        {
            // The flag is read under the chunk's lock, which is released before any painting so
            // that no other thread waits on the drawing.
            std::lock_guard<std::mutex> lock(chunk->lock());
            changed = chunk->changed();
        }
        draw::outlineRectangle(g, x, 30, width, 50, changed ? 0xFFFFC0CB : 0xFF808080);
    }

    // Under the markers, which stay on top of them.
    drawLoopNumbers(g, cw);

    // Markers and the play cursor.
    struct Marker { int position; QRgb cell; const char* text; int top; QRgb color; };
    // The play cursor comes last and so lies on top when it shares a cell with a marker. The cell
    // colours are partly transparent and let the bars show through.
    const Marker markers[] = {
        {selectionStart(), 0x64646464, ">", 30, 0xFF646464},
        {selectionEnd(), 0x64323232, "<", 30, 0xFF323232},
        {playCursor_, 0x64329632, "P", 42, 0xFF329632},
    };
    for (const Marker& m : markers) {
        if (!isVisible(m.position))
            continue;
        const int x = m.position - scrollOffset_ + 10;
        draw::fillRectangle(g, x, 30, width, 50, m.cell);
        drawText(width, QString::fromLatin1(m.text), 11, false, m.color, draw::AlignCenter, hint, g, x, m.top);
    }

    // The band over the marked range, clipped to the strip.
    const int left = std::clamp(selectionStart(), scrollOffset_, scrollOffset_ + visible);
    // Adds a cell because selectionEnd() is the last cell's left edge. With the view starting at
    // cell 10, a selection of 5 to 20 gives a band from 10 to 21. A selection wholly out of view
    // clamps both ends to one value and is skipped.
    const int right = std::clamp(selectionEnd() + width, scrollOffset_, scrollOffset_ + visible);
    if (left != right) {
        draw::outlineRectangle(g, left - scrollOffset_ + 10, 40, right - left, 1, 0x64006400);
        drawText(right - left, QStringLiteral("조절,재생,저장 구간"), 12, false, 0x640000FF, draw::AlignCenter, hint, g,
                 left - scrollOffset_ + 10, 30);
        // The loop: a second, bolder line under the band while it is on.
        if (session().looping())
            draw::fillRectangle(g, left - scrollOffset_ + 10, 46, right - left, 2, 0xFF0064C8);
    }

    drawText(150, tempoLabel(session().tempoStep()), 12, false, 0xFF424242, draw::AlignNear, hint, g, 10, 80);
    drawText(150, pitchLabel(session().pitchStep()), 12, false, 0xFF424242, draw::AlignNear, hint, g, cw - 130, 80);
    drawFineAmounts(g, cw);
    drawText(150, creditLine(), 12, false, 0xFF424242, draw::AlignNear, hint, g, 5, 5);
}

void CStatusEdit::drawLoopNumbers(QPainter& g, int cw)
{
    // Small, at the top of each kept loop's first cell, above the band's
    // line; loops that start in the same cell one below the other.
    const std::vector<ChunkRange>& loops = session().savedLoops();
    for (size_t i = 0; i < loops.size(); ++i) {
        const int p = loops[i].first * kChunkWidth;
        // isVisible() looks at the left edge only; the second test drops a cell cut off at the
        // right, as drawGraph() does.
        if (!isVisible(p) || p + kChunkWidth > scrollOffset_ + cw - 20)
            continue;
        const auto before = std::count_if(loops.begin(), loops.begin() + static_cast<std::ptrdiff_t>(i),
                                          [&](const ChunkRange& r) { return r.first == loops[i].first; });
        // The third loop starting in one cell gets its number at 31 + 18 = 49. The sixth would
        // need 76 to 85, past the graph's bottom at 80, and is left out.
        const int top = 31 + 9 * static_cast<int>(before);
        if (top + 9 > 80)
            continue;
        // On a light patch, so that it reads over loud sound too.
        const int x = p - scrollOffset_ + 10;
        draw::fillRectangle(g, x + 1, top, kChunkWidth - 1, 9, 0xC8FFFFFF);
        drawText(kChunkWidth, QString::number(i + 1), 9, false, 0xFF0064C8, draw::AlignCenter,
                 draw::HintSingleBitPerPixelGridFit, g, x, top - 5);
    }
}

void CStatusEdit::drawFineAmounts(QPainter& g, int cw)
{
    // Right after each label; where that would leave the window, just before it.
    const int hint = draw::HintSingleBitPerPixelGridFit;
    // Has to be the font that drawText() is given below, or the measured widths would not fit the
    // painted labels.
    const QFontMetricsF metrics(draw::textFont(12, false, hint));
    const auto beside = [&](const QString& label, const QString& fine, int left) {
        if (fine.isEmpty())
            return;
        const double width = metrics.horizontalAdvance(fine);
        // A label at 10 that is 50 wide puts the amount at 64. On the right, with a label of 100
        // and an amount of 30, it would end at cw + 4, so it moves to cw - 164.
        double x = left + metrics.horizontalAdvance(label) + 4;
        if (x + width > cw - 2)
            x = left - 4 - width;
        // The width is fractional; cutting it off and adding 2 leaves more than a pixel to spare,
        // so the text is not squeezed.
        drawText(static_cast<int>(width) + 2, fine, 12, false, 0xFF424242, draw::AlignNear, hint, g, x, 80);
    };
    beside(tempoLabel(session().tempoStep()), speedFineText(session().speedFine()), 10);
    beside(pitchLabel(session().pitchStep()), centsFineText(session().centsFine()), cw - 130);
}

void CStatusEdit::drawModeNotes(QPainter& g, int cw, int ch)
{
    const QStringList notes = modeNotes();
    if (notes.isEmpty())
        return;
    // One line at the bottom left, its baseline 22 pixels above the bottom,
    // in the step labels' font and colour.
    const QFont font = draw::textFont(12, false, draw::HintSingleBitPerPixelGridFit);
    // The joined notes are shortened to the strip's width, measured in the same font they are
    // painted with.
    const QString text = draw::shortenToFit(notes.join(QStringLiteral("  ·  ")), cw - 20, QFontMetricsF(font));
    // Font, colour and antialiasing are set directly on the shared painter, so its state is saved
    // here and put back afterwards.
    g.save();
    g.setFont(font);
    draw::setTextColour(g, 0xFF424242);
    g.setRenderHint(QPainter::TextAntialiasing, false);
    g.drawText(QPointF(10, ch - 22), text);
    g.restore();
}
