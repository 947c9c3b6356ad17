/*
 * Puts the program's questions and messages to the user through modal Qt dialogs; each call
 * returns once its dialog is closed. No state is kept between calls. A cancelled file or speed
 * dialog gives an empty optional, and a yes-or-no question gives false unless yes was chosen. The
 * dialogs built here are local objects that own their labels, fields and buttons, so these are
 * deleted when the method returns.
 */
#include "screens/Prompter.h"

#include "sound/files/SoundFileTypes.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>

void Prompter::message(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("ZEL"), text, QMessageBox::Ok, parent);
    box.exec();
}

// `type` is written only after the dialog was accepted; on cancel the caller's value stands.
std::optional<QString> Prompter::saveFileName(QWidget* parent, const QString& proposed, SaveFormat& type)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    const QStringList filters = {QStringLiteral("MP3 Files (*.mp3)"), QStringLiteral("WAV Files (*.wav)"),
                                 QStringLiteral("FLAC Files (*.flac)")};
    // Runs parallel to `filters`: the index of the chosen filter picks the format, so both lists
    // must keep the same order.
    const SaveFormat types[] = {SaveFormat::Mp3, SaveFormat::Wav, SaveFormat::Flac};
    dialog.setNameFilters(filters);
    // The dialog is given no suffix to append, so the path may come back without an extension;
    // `type` then tells the format.
    dialog.setDefaultSuffix(QString());
    // Left off so that the dialog itself asks before an existing file is taken.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.setDirectory(QFileInfo(proposed).absolutePath());
    dialog.selectFile(QFileInfo(proposed).fileName());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    const qsizetype chosen = filters.indexOf(dialog.selectedNameFilter());
    // Index 1 gives WAV and 2 gives FLAC; 0 and -1, the answer for an unknown filter, both give
    // MP3.
    type = chosen > 0 ? types[chosen] : SaveFormat::Mp3;
    return dialog.selectedFiles().first();
}

bool Prompter::confirmOverwrite(QWidget* parent, const QString& path)
{
    const QString text = QStringLiteral("%1 파일이 이미 있습니다.\n바꾸시겠습니까?").arg(QFileInfo(path).fileName());
    // No is the default button, so a hasty Enter keeps the file.
    return QMessageBox::question(parent, QStringLiteral("ZEL"), text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

void Prompter::about(QWidget* parent)
{
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("ZEL 정보"));
    auto* grid = new QGridLayout(&dialog);
    auto* icon = new QLabel(&dialog);
    // Without a parent there is no window icon to take, so the label stays empty.
    icon->setPixmap(parent ? parent->windowIcon().pixmap(32, 32) : QPixmap());
    grid->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
    grid->addWidget(new QLabel(QStringLiteral("ZEL 버전 1.0"), &dialog), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("박자와 목소리 높이를 바꾸는 도구"), &dialog), 1, 1);
    auto* buttons = new QDialogButtonBox(&dialog);
    buttons->addButton(QStringLiteral("확인"), QDialogButtonBox::AcceptRole)->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    grid->addWidget(buttons, 0, 2, 2, 1, Qt::AlignTop);
    dialog.exec();
}

bool Prompter::confirm(QWidget* parent, const QString& question)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("ZEL"), question, QMessageBox::NoButton, parent);
    // Own buttons carry the Korean captions, so the answer is found by comparing the clicked
    // button with this one; closing the box otherwise counts as no.
    QPushButton* yes = box.addButton(QStringLiteral("예"), QMessageBox::YesRole);
    box.setDefaultButton(box.addButton(QStringLiteral("아니요"), QMessageBox::NoRole));
    box.exec();
    return box.clickedButton() == yes;
}

std::optional<QString> Prompter::openFileName(QWidget* parent, const QString& folder)
{
    QStringList patterns;
    // For mp3 and wav this would give the filter text (*.mp3 *.wav), from which Qt reads the
    // patterns.
    for (const QString& extension : openableExtensions())
        patterns << QStringLiteral("*.") + extension;
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // Only files of this machine: the load opens a path.
    dialog.setSupportedSchemes({QStringLiteral("file")});
    dialog.setNameFilters({QStringLiteral("음악 및 동영상파일 (%1)").arg(patterns.join(QLatin1Char(' '))),
                           QStringLiteral("모든 파일 (*)")});
    dialog.setDirectory(folder);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

std::optional<SpeedPlan> Prompter::speedPlan(QWidget* parent, const SpeedPlan& initial)
{
    const SpeedPlan start = initial.within();
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("속도 연습"));
    auto* form = new QFormLayout(&dialog);
    auto spin = [&dialog](int low, int high, int value, const QString& suffix) {
        auto* box = new QSpinBox(&dialog);
        // The range comes first: a QSpinBox starts with 0 to 99 and would cut a value of 120 down
        // to 99.
        box->setRange(low, high);
        box->setValue(value);
        box->setSuffix(suffix);
        return box;
    };
    const QString percent = QStringLiteral(" %");
    QSpinBox* from = spin(SpeedPlan::kSpeedMin, SpeedPlan::kSpeedMax, start.startPercent, percent);
    QSpinBox* step = spin(SpeedPlan::kStepMin, SpeedPlan::kStepMax, start.stepPercent, percent);
    QSpinBox* passes = spin(SpeedPlan::kPassesMin, SpeedPlan::kPassesMax, start.passesPerStep, QStringLiteral(" 번"));
    QSpinBox* target = spin(SpeedPlan::kSpeedMin, SpeedPlan::kSpeedMax, start.targetPercent, percent);
    form->addRow(QStringLiteral("시작 속도"), from);
    form->addRow(QStringLiteral("한 단계에 올릴 속도"), step);
    form->addRow(QStringLiteral("단계마다 반복"), passes);
    form->addRow(QStringLiteral("목표 속도"), target);
    auto* buttons = new QDialogButtonBox(&dialog);
    buttons->addButton(QStringLiteral("확인"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QStringLiteral("취소"), QDialogButtonBox::RejectRole);
    // The roles make the button box emit accepted or rejected; these connections turn that into
    // the dialog's result.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // Values are passed by position, so their order must match SpeedPlan's members.
    return SpeedPlan{from->value(), step->value(), passes->value(), target->value()};
}
