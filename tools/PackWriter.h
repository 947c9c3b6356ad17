#pragma once
#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

// Writes an image pack: the run-length packed entries, then the directory
// with the scrambled names, then the four-byte offset of the directory.
class PackWriter {
public:
    void add(const QByteArray& name, const QByteArray& bytes);
    QByteArray build() const;
    // Leaves a file that already holds these bytes untouched.
    bool writeTo(const QString& path) const;

    // Literal runs of up to 128 bytes, repeat runs of 2 to 129.
    static QByteArray pack(const QByteArray& bytes);

private:
    std::vector<std::pair<QByteArray, QByteArray>> entries_;
};
