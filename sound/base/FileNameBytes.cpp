/*
 * Turns file name bytes into a QString and back. Decoding takes one sequence at a time: a byte
 * that starts no valid UTF-8 is put at kEscapeBase plus its value, so a lone E9 becomes U+DCE9.
 * Encoding writes values in that range as single bytes and the rest as UTF-8.
 */
#include "sound/base/FileNameBytes.h"

namespace {

constexpr char16_t kEscapeBase = 0xDC00;

// Length of the valid UTF-8 sequence at p (0 when it is not one).
int utf8Sequence(const unsigned char* p, const unsigned char* end)
{
    const unsigned char c = p[0];
    int n;
    char32_t cp;
    if (c < 0x80)
        return 1;
    if ((c & 0xE0) == 0xC0) { n = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { n = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { n = 4; cp = c & 0x07; }
    else return 0;
    if (end - p < n)
        return 0;
    for (int i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Smallest code point for each length, indexed by n; it rejects overlong forms such as C0 80,
    // which would decode to 0.
    static const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

} // namespace

QString fileNameFromBytes(const QByteArray& bytes)
{
    QString s;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto* end = p + bytes.size();
    while (p < end) {
        const int n = utf8Sequence(p, end);
        if (n == 0) {
            // ASCII bytes do not get here, since utf8Sequence() returns 1 for them, so escapes
            // start at U+DC80.
            s += QChar(static_cast<char16_t>(kEscapeBase + *p));
            ++p;
        } else {
            s += QString::fromUtf8(reinterpret_cast<const char*>(p), n);
            p += n;
        }
    }
    return s;
}

QByteArray fileNameBytes(const QString& name)
{
    QByteArray bytes;
    QString run;
    for (QChar c : name) {
        const char16_t u = c.unicode();
        if (u >= kEscapeBase + 0x80 && u <= kEscapeBase + 0xFF) {
            // Text gathered so far goes out first to keep the order.
            bytes += run.toUtf8();
            run.clear();
            bytes += static_cast<char>(u - kEscapeBase);
        } else {
            run += c;
        }
    }
    return bytes + run.toUtf8();
}

QString fileNameForDisplay(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes);
}
