#pragma once
// Saved sound checked from outside: decoded back with the ffmpeg tool and
// measured, and the folders it was written to listed.
#include <QByteArray>
#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace decoded {

// Standard output of a tool that must succeed; a test failure otherwise.
inline QByteArray runTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " failed: " << p.readAllStandardError().toStdString();
        return {};
    }
    return p.readAllStandardOutput();
}

// The first channel of the decoded file, as ffmpeg plays it (encoder delay
// and padding removed by the info tag).
inline std::vector<int16_t> decodeFirstChannel(const QString& path, int channels)
{
    const QByteArray pcm = runTool("ffmpeg", {"-v", "error", "-i", path, "-f", "s16le", "-acodec", "pcm_s16le", "-"});
    std::vector<int16_t> first;
    const qsizetype frameBytes = 2 * channels;
    for (qsizetype at = 0; at + frameBytes <= pcm.size(); at += frameBytes)
        first.push_back(static_cast<int16_t>(static_cast<uint8_t>(pcm[at]) | (static_cast<uint8_t>(pcm[at + 1]) << 8)));
    return first;
}

inline int zeroCrossings(const std::vector<int16_t>& s)
{
    int n = 0;
    for (size_t i = 1; i < s.size(); ++i)
        n += (s[i - 1] < 0) != (s[i] < 0);
    return n;
}

// Frequency of a tone from its swings between a quarter of its peak below and
// above zero, over the time from the first swing to the last. Quiet stretches
// (the gaps SoundTouch's flush leaves, encoder noise) add no crossings.
inline double toneFrequency(const std::vector<int16_t>& s, double sampleRate)
{
    int peak = 0;
    for (int16_t v : s)
        peak = std::max(peak, std::abs(static_cast<int>(v)));
    const int level = peak / 4;
    int side = 0;
    int swings = 0;
    size_t first = 0, last = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const int now = s[i] > level ? 1 : s[i] < -level ? -1 : 0;
        if (now == 0 || now == side)
            continue;
        if (side != 0) {
            if (swings++ == 0)
                first = i;
            last = i;
        }
        side = now;
    }
    if (swings < 2)
        return 0;
    return (swings - 1) / 2.0 / (static_cast<double>(last - first) / sampleRate);
}

// Everything in a folder, hidden files included.
inline QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace decoded
