#pragma once
#include "sound/chunks/ChunkRange.h"

#include <QString>
#include <vector>

// The saved loops file of this user, "loops.json" in a folder (the data
// folder by default), read and written whole. A file that is damaged or not
// ours is taken as holding nothing (the reason logged); before one is
// replaced it is kept beside as "loops.json.damaged". Writes are atomic: a
// failed or interrupted one leaves the file as it was. Several programs may
// write it: every change reads the file afresh and changes only its own file's
// entry.
class LoopStore {
public:
    explicit LoopStore(QString folder = defaultFolder());

    // The per-user data folder, where the processing files also go; empty
    // when there is none.
    static QString defaultFolder();
    QString path() const;

    // The loops kept for a file identity (see fileIdentity).
    std::vector<ChunkRange> loops(const QString& identity) const;
    // Keeps `loops` for the identity, naming the file `name`; none forget it.
    // False (the reason logged) when the file cannot be written.
    bool setLoops(const QString& identity, const QString& name, const std::vector<ChunkRange>& loops);

private:
    QString folder_;
};
