/*
 * Wraps the steps of a QSaveFile; a failed open or commit goes through fail(), whose false the
 * caller can return directly.
 */
#include "audio/SoundWriter.h"

#include "platform/LogCategories.h"

bool SoundWriter::createFile()
{
    if (!file_.open(QIODevice::WriteOnly))
        return fail(file_.errorString());
    return true;
}

bool SoundWriter::commitFile()
{
    if (!file_.commit())
        return fail(file_.errorString());
    return true;
}

void SoundWriter::discardFile()
{
    if (file_.isOpen()) {
        // After cancelWriting(), commit() discards the temporary file; QSaveFile does not offer
        // close() for this.
        file_.cancelWriting();
        file_.commit();
    }
}

bool SoundWriter::fail(const QString& reason)
{
    error_ = reason;
    qCWarning(lcSave) << "cannot save" << file_.fileName() << ":" << reason;
    return false;
}
