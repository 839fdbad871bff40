#include "session/session_log.h"

#include "core/host_storage.h"
#include "core/logging.h"
#include "vt/terminal_model.h"

#include <QDir>
#include <QStandardPaths>

SessionLogOptions SessionLog::storedOptions(const HostStorage *storage)
{
    SessionLogOptions options;
    const QJsonObject config = storage ? storage->configs() : QJsonObject();
    options.folder = config.value(QLatin1String(kFolderKey)).toString().trimmed();
    if (options.folder.isEmpty())
        options.folder = defaultFolder();
    options.raw = config.value(QLatin1String(kRawKey)).toBool(false);
    options.timestamps = config.value(QLatin1String(kTimestampsKey)).toBool(false);
    return options;
}

bool SessionLog::logsEverything(const HostStorage *storage)
{
    return storage && storage->configs().value(QLatin1String(kAllKey)).toBool(false);
}

QString SessionLog::defaultFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
        .filePath(QStringLiteral("KestrunLogs"));
}

QString SessionLog::fileNameFor(const QString &host, const QDateTime &when)
{
    QString name = host.isEmpty() ? QStringLiteral("session") : host;
    for (QChar &c : name) {
        const bool kept = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                          (c >= u'0' && c <= u'9') || c == u'.' || c == u'-' || c == u'_';
        if (!kept)
            c = u'_';
    }
    // A name of dots alone would climb out of the folder.
    if (name.startsWith(u'.'))
        name.prepend(u'_');
    return name + u'_' + when.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")) +
           QStringLiteral(".log");
}

SessionLog *SessionLog::open(TerminalModel *model, const QString &host,
                             const SessionLogOptions &options, QString *error, QObject *parent)
{
    QDir folder(options.folder);
    if (!folder.exists()) {
        if (!QDir().mkpath(options.folder)) {
            if (error)
                *error = QStringLiteral("cannot make the log folder %1").arg(options.folder);
            return nullptr;
        }
        QFile::setPermissions(options.folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner);
    }
    auto *log = new SessionLog(model, options, parent);
    const QString base = fileNameFor(host, QDateTime::currentDateTime());
    // Two sessions to one host in the same second get names of their own.
    for (int n = 0; n < 100; ++n) {
        const QString name = n == 0 ? base : base.chopped(4) + QStringLiteral("-%1.log").arg(n);
        log->m_file.setFileName(folder.filePath(name));
        // Created owner-only: the file is never readable by others, not even
        // for a moment.
        if (log->m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                             QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            break;
        if (!QFileInfo::exists(log->m_file.fileName()))
            break;
    }
    if (!log->m_file.isOpen()) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2")
                         .arg(log->m_file.fileName(), log->m_file.errorString());
        delete log;
        return nullptr;
    }
    qCInfo(lcSession).noquote() << "session log" << log->m_file.fileName();
    return log;
}

SessionLog::SessionLog(TerminalModel *model, const SessionLogOptions &options, QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_options(options)
{
    if (m_options.raw || !m_model)
        return;
    // What is on screen already was printed before the log began; the
    // cursor's line is written once it settles.
    m_next = cursorLine();
    connect(m_model, &TerminalModel::contentChanged, this, [this] { takeSettledLines(false); });
}

SessionLog::~SessionLog()
{
    if (!m_options.raw)
        takeSettledLines(true);
    m_file.close();
}

qint64 SessionLog::cursorLine() const
{
    return m_model->firstLineNumber() + m_model->scrollbackCount() + m_model->cursor().row;
}

void SessionLog::takeSettledLines(bool cursorLineToo)
{
    // A full-screen program draws on a screen of its own, which is no
    // transcript; what it leaves behind is the main screen as it was.
    if (!m_model || m_model->altScreen() || !m_file.isOpen())
        return;
    const qint64 cursor = cursorLine();
    const qint64 first = m_model->firstLineNumber();
    const qint64 screenTop = first + m_model->scrollbackCount();
    // Lines written that the screen no longer shows cannot change again.
    for (auto it = m_written.begin(); it != m_written.end();) {
        if (it.key() < screenTop)
            it = m_written.erase(it);
        else
            ++it;
    }
    // The cursor went up (a cleared screen, a redrawn prompt): from the
    // first screen line that no longer reads as written, the text is new.
    if (cursor < m_next) {
        qint64 changed = cursor;
        for (qint64 line = screenTop; line < cursor; ++line) {
            const auto written = m_written.constFind(line);
            if (written == m_written.cend() || *written != m_model->lineText(int(line - first))) {
                changed = line;
                break;
            }
        }
        m_next = changed;
    }
    const qint64 end = cursorLineToo ? cursor + 1 : cursor;
    for (qint64 line = std::max(m_next, first); line < end; ++line) {
        const QString text = m_model->lineText(int(line - first));
        if (line == cursor && text.trimmed().isEmpty())
            continue;
        writeLine(text);
        if (line >= screenTop)
            m_written.insert(line, text);
    }
    m_next = std::max(m_next, end);
    m_file.flush();
}

QByteArray SessionLog::stamp() const
{
    if (!m_options.timestamps)
        return QByteArray();
    return QDateTime::currentDateTime().toString(QStringLiteral("[yyyy-MM-dd HH:mm:ss] ")).toUtf8();
}

void SessionLog::writeLine(const QString &text)
{
    m_file.write(stamp() + text.toUtf8() + '\n');
}

void SessionLog::writeRaw(const QByteArray &bytes)
{
    if (!m_options.raw || !m_file.isOpen())
        return;
    if (!m_options.timestamps) {
        m_file.write(bytes);
        m_file.flush();
        return;
    }
    qsizetype from = 0;
    while (from < bytes.size()) {
        if (m_rawAtLineStart)
            m_file.write(stamp());
        const qsizetype newline = bytes.indexOf('\n', from);
        const qsizetype end = newline < 0 ? bytes.size() : newline + 1;
        m_file.write(bytes.constData() + from, end - from);
        m_rawAtLineStart = newline >= 0;
        from = end;
    }
    m_file.flush();
}
