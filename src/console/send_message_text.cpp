// Message texts cut to their limits.
#include "console/send_message_text.h"

QString CutMessage(const QString& text) {
    int chars = 0;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i].isLowSurrogate()) continue;  // the second half of the character before it
        if (chars == kMessageMaxChars) return text.left(i);
        ++chars;
    }
    return text;
}

std::string FitField(const QString& text, std::size_t size) {
    std::string bytes = text.toStdString();
    if (size == 0) return {};
    if (bytes.size() <= size - 1) return bytes;
    std::size_t end = size - 1;
    while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xc0) == 0x80) --end;
    bytes.resize(end);
    return bytes;
}
