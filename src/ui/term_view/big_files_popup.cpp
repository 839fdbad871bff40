/*
 * Lists the session's big files as rows of size and path under a header cell. A change in the
 * session or of the language leads to refresh(), which renews the header and passes the current
 * list to showFiles(). That method rebuilds the rows only when the list differs from the one on
 * display. The remembered list and the two label lists describe the same rows and must change
 * together.
 */
#include "ui/term_view/big_files_popup.h"

#include "core/translator.h"
#include "session/term_info.h"
#include "ui/hosts/panel_info.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

BigFilesPopup::BigFilesPopup(TermInfo *info, QWidget *parent)
    : QWidget(parent)
    , m_info(info)
    , m_header(new PanelInfo({}, this))
    , m_scroll(new QScrollArea(this))
{
    setObjectName(QStringLiteral("bigFilesPopup"));
    setFixedSize(popupWidth, popupHeight);
    m_header->setObjectName(QStringLiteral("filesRow"));

    auto *list = new QWidget(m_scroll);
    list->setObjectName(QStringLiteral("bigFilesList"));
    m_list = new QVBoxLayout(list);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(0);
    // This stretch stays the last item for good, and showFiles() counts on it: with two lines
    // present count() is 3, so the next line goes in at index 2, just before it.
    m_list->addStretch(1);
    m_scroll->setObjectName(QStringLiteral("bigFilesScroll"));
    m_scroll->setWidget(list);
    m_scroll->setWidgetResizable(true);
    // setWidget turns on the list's own fill; the lines sit on the backdrop.
    list->setAutoFillBackground(false);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    m_scroll->viewport()->setAutoFillBackground(false);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_header);
    column->addSpacing(10);
    column->addWidget(m_scroll, 1);

    if (info) {
        connect(info, &TermInfo::changed, this, &BigFilesPopup::refresh);
        // With its session gone the popup has nothing left to show. The deletion is deferred
        // because this signal arrives in the middle of the session's destruction.
        connect(info, &QObject::destroyed, this, &QObject::deleteLater);
    }
    connect(&Translator::instance(), &Translator::localeChanged, this, &BigFilesPopup::refresh);
    refresh();
}

void BigFilesPopup::refresh()
{
    m_header->setCells({{QStringLiteral("Files"), i18n(QStringLiteral("大文件"))}});
    showFiles(m_info ? m_info->bigFiles() : QList<BigFile>());
}

void BigFilesPopup::showFiles(const QList<BigFile> &files)
{
    // Every monitor cycle signals a change; rebuilding the same rows would
    // drop the user's selection in a path every two seconds.
    if (files == m_shown && m_sizes.size() == files.size())
        return;
    m_shown = files;
    // A size label's parent is its line, so deleting that removes both labels and takes the line
    // out of the layout. The pointers in both lists dangle from here until they are cleared.
    for (QLabel *label : std::as_const(m_sizes))
        delete label->parentWidget();
    m_sizes.clear();
    m_paths.clear();

    QWidget *list = m_scroll->widget();
    for (const BigFile &file : files) {
        auto *line = new QWidget(list);
        line->setObjectName(QStringLiteral("bigFileLine"));
        auto *row = new QHBoxLayout(line);
        row->setContentsMargins(20, 0, 0, 10);
        row->setSpacing(30);
        auto *size = new QLabel(file.size, line);
        size->setObjectName(QStringLiteral("bigFileSize"));
        size->setStyleSheet(QStringLiteral("color: white; font-weight: bold;"));
        // Plain text keeps QLabel from reading a name such as "<b>x" as markup.
        size->setTextFormat(Qt::PlainText);
        auto *path = new QLabel(file.path, line);
        path->setObjectName(QStringLiteral("bigFilePath"));
        path->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.7);"));
        path->setTextFormat(Qt::PlainText);
        path->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        path->setCursor(Qt::IBeamCursor);
        row->addWidget(size);
        row->addWidget(path, 1);
        // Before the stretch that keeps the lines at the top.
        m_list->insertWidget(m_list->count() - 1, line);
        m_sizes.append(size);
        m_paths.append(path);
    }
}
