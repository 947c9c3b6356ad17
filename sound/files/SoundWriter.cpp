/*
 * The steps every writer shares, each passing a failure of SoundFile on to error_ and the log.
 */
#include "sound/files/SoundWriter.h"

#include "sound/files/Id3Tag.h"
#include "platform/LogCategories.h"

void SoundWriter::setTags(const MediaTags& tags)
{
    leadIn_ = id3v2Tag(tags);
}

bool SoundWriter::createFile()
{
    if (!file_.open())
        return fail(file_.errorString());
    if (!leadIn_.isEmpty()) {
        if (file_.write(leadIn_.constData(), leadIn_.size()) != leadIn_.size())
            return fail(file_.errorString());
        // From here the encoder's position 0 is the first byte after the tag, so seeking back to
        // the start cannot overwrite it.
        file_.markOrigin();
    }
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
    file_.discard();
}

bool SoundWriter::fail(const QString& reason)
{
    error_ = reason;
    qCWarning(lcSave) << "cannot save" << file_.fileName() << ":" << reason;
    return false;
}
