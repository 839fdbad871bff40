#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// Makes a folder and every file in it read-only for this thread, for real
// even when the tests run as root (as in CI): besides the modes (folder 0500,
// files 0400), root's power to ignore them (CAP_DAC_OVERRIDE) is taken out
// of the thread's effective capabilities while the object lives, so opening
// for writing fails exactly as for a user whose folder is read-only. The
// capability stays permitted and comes back with the modes at the end. All
// store I/O happens on the thread that creates this object.
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(const QString &path)
        : m_path(path)
    {
        const QDir dir(path);
        for (const QFileInfo &file : dir.entryInfoList(QDir::Files | QDir::Hidden)) {
            m_modes.append({file.absoluteFilePath(), modeOf(file.absoluteFilePath())});
            ::chmod(QFile::encodeName(file.absoluteFilePath()).constData(), 0400);
        }
        m_folderMode = modeOf(path);
        ::chmod(QFile::encodeName(path).constData(), 0500);
        m_droppedCapability = setDacOverride(false);
    }

    ~ReadOnlyFolder()
    {
        if (m_droppedCapability)
            setDacOverride(true);
        ::chmod(QFile::encodeName(m_path).constData(), m_folderMode);
        for (const auto &[file, mode] : std::as_const(m_modes))
            ::chmod(QFile::encodeName(file).constData(), mode);
    }

    ReadOnlyFolder(const ReadOnlyFolder &) = delete;
    ReadOnlyFolder &operator=(const ReadOnlyFolder &) = delete;

    // Whether the condition holds: neither a new file in the folder nor an
    // existing file opened for writing.
    bool holds() const
    {
        QFile probe(QDir(m_path).filePath(QStringLiteral("write-probe")));
        if (probe.open(QIODevice::WriteOnly)) {
            probe.remove();
            return false;
        }
        for (const auto &entry : m_modes) {
            QFile file(entry.first);
            if (file.open(QIODevice::ReadWrite))
                return false;
        }
        return true;
    }

private:
    static mode_t modeOf(const QString &path)
    {
        struct stat st
        {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0700;
    }

    // true when the capability was in the effective set and is now changed.
    static bool setDacOverride(bool on)
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (::syscall(SYS_capget, &header, data) != 0)
            return false;
        const unsigned bit = 1u << CAP_DAC_OVERRIDE;
        const bool has = (data[0].effective & bit) != 0;
        if (has == on || (on && (data[0].permitted & bit) == 0))
            return false;
        if (on)
            data[0].effective |= bit;
        else
            data[0].effective &= ~bit;
        return ::syscall(SYS_capset, &header, data) == 0;
    }

    QString m_path;
    mode_t m_folderMode = 0700;
    QList<std::pair<QString, mode_t>> m_modes;
    bool m_droppedCapability = false;
};
