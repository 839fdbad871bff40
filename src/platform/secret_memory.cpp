#include "platform/secret_memory.h"

#include <openssl/crypto.h>

void SecretMemory::wipe(QByteArray &bytes)
{
    if (bytes.isDetached()) {
        auto &d = bytes.data_ptr();
        char *start = d.data() - d.freeSpaceAtBegin();
        OPENSSL_cleanse(start, size_t(d.freeSpaceAtBegin() + bytes.capacity()));
        // Keeps the (now blank) allocation; it goes when the value does.
        bytes.resize(0);
        return;
    }
    bytes = QByteArray();
}

void SecretMemory::wipe(QString &text)
{
    if (text.isDetached()) {
        auto &d = text.data_ptr();
        char16_t *start = d.data() - d.freeSpaceAtBegin();
        OPENSSL_cleanse(start, size_t(d.freeSpaceAtBegin() + text.capacity()) * sizeof(char16_t));
        text.resize(0);
        return;
    }
    text = QString();
}

void SecretMemory::wipe(std::string &text)
{
    wipeKeepingCapacity(text);
    text.shrink_to_fit();
}

void SecretMemory::wipeKeepingCapacity(std::string &text)
{
    // capacity() excludes the terminating null, which is part of the buffer.
    OPENSSL_cleanse(text.data(), text.capacity() + 1);
    text.clear();
}
