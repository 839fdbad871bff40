#include "ui/keys/secure_list_page.h"

#include "core/app_globals.h"
#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "core/logging.h"
#include "core/translator.h"
#include "ssh/ssh_key_info.h"
#include "ui/common/svg_icon.h"
#include "ui/dialogs/message_box.h"
#include "ui/hosts/hosts_logic.h"
#include "ui/hosts/hosts_state.h"
#include "ui/keys/add_secure_widget.h"
#include "ui/keys/generate_key_dialog.h"
#include "ui/overlay/overlays.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int overlayWidth = 350;
constexpr int overlayHeight = 400;
constexpr int iconSize = 18;
// Widest a key name may get, in pixels, before makeEntry shortens it.
constexpr int nameWidth = 200;

QToolButton *iconButton(const QString &objectName, const QString &icon, const QColor &color,
                        QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setIcon(SvgIcon::icon(icon, iconSize, color));
    button->setIconSize(QSize(iconSize, iconSize));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QToolButton { border: none; padding: 4px;"
                       " border-radius: 4px; background: transparent; }"
                       "QToolButton:hover { background: rgba(255,255,255,0.10); }"));
    return button;
}

} // namespace

SecureListPage::SecureListPage(QWidget *parent)
    : QWidget(parent)
    , m_logic(findController<HostsLogic>())
    , m_title(new QLabel(this))
    , m_import(new QPushButton(this))
    , m_entries(new QWidget)
    , m_entriesLayout(new QVBoxLayout(m_entries))
{
    setObjectName(QStringLiteral("secureListPage"));
    setStyleSheet(QStringLiteral(
        "QLabel#secureListTitle { color: #e6e6e6; font-size: 15pt; font-weight: 600; }"
        "QPushButton#secureListImport { color: white; background: #1e88e5; border: none;"
        "  border-radius: 4px; padding: 6px 18px; }"
        "QPushButton#secureListImport:hover { background: #2196f3; }"
        "QPushButton#secureListGenerate { color: #e6e6e6; background: rgba(255,255,255,0.08);"
        "  border: 1px solid #1e88e5; border-radius: 4px; padding: 6px 18px; }"
        "QWidget#secureEntry { background: rgba(255,255,255,0.05); border-radius: 6px; }"
        "QLabel#secureEntryName { color: #e6e6e6; font-weight: 600; }"
        "QLabel#secureEntryType { color: #9aa3ad; font-size: 9pt; }"
        "QScrollArea, QWidget#secureListEntries { background: transparent; border: none; }"));

    m_title->setObjectName(QStringLiteral("secureListTitle"));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setFixedHeight(50);
    m_import->setObjectName(QStringLiteral("secureListImport"));
    m_import->setCursor(Qt::PointingHandCursor);

    m_entries->setObjectName(QStringLiteral("secureListEntries"));
    m_entriesLayout->setContentsMargins(0, 0, 0, 0);
    m_entriesLayout->setSpacing(8);
    m_entriesLayout->addStretch();
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("secureListScroll"));
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(m_entries);

    auto *importRow = new QHBoxLayout;
    importRow->addWidget(m_import);
    auto *generate = new QPushButton(this);
    generate->setObjectName(QStringLiteral("secureListGenerate"));
    generate->setCursor(Qt::PointingHandCursor);
    importRow->addWidget(generate);
    const auto nameGenerate = [generate] { generate->setText(i18n(QStringLiteral("生成"))); };
    nameGenerate();
    connect(&Translator::instance(), &Translator::localeChanged, generate, nameGenerate);
    connect(generate, &QPushButton::clicked, this, [this] {
        GenerateKeyDialog::open(m_logic ? m_logic->hostStorage() : nullptr, window());
    });
    importRow->addStretch();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 10, 20, 16);
    layout->setSpacing(10);
    layout->addWidget(m_title);
    layout->addLayout(importRow);
    layout->addWidget(scroll, 1);

    connect(m_import, &QPushButton::clicked, this, &SecureListPage::openAddSecure);
    connect(&Translator::instance(), &Translator::localeChanged, this,
            &SecureListPage::retranslate);
    connect(&AppGlobals::instance(), &AppGlobals::sidebarColorChanged, this,
            qOverload<>(&QWidget::update));
    if (m_logic && m_logic->hostStorage()) {
        connect(m_logic->hostStorage(), &HostStorage::securesChanged, this,
                &SecureListPage::rebuild);
    }
    retranslate();
    rebuild();
}

void SecureListPage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), AppGlobals::instance().sidebarColor());
}

// The entries can stay as they are on a locale change: they show the key's own data and a fixed
// "Type: " prefix.
void SecureListPage::retranslate()
{
    m_title->setText(i18n(QStringLiteral("请选择证书")));
    m_import->setText(i18n(QStringLiteral("导入")));
}

// Throws away the old entries and creates new ones, in the order in which the storage returns the
// keys.
void SecureListPage::rebuild()
{
    // Stops when only the trailing stretch is left. With three keys the count is 4: three items
    // are taken from the front, and the stretch remains.
    while (m_entriesLayout->count() > 1) {
        QLayoutItem *item = m_entriesLayout->takeAt(0);
        if (QWidget *widget = item->widget()) {
            // deleteLater waits for the event loop, so an entry that is still handling an event is
            // not destroyed under it. Hiding it keeps the old entry from showing until then.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt hands over the layout item only. Deleting the item does not delete its widget,
        // which is why the widget is dealt with separately above.
        delete item;
    }
    if (!m_logic || !m_logic->hostStorage())
        return;
    const QList<SecureItemPtr> keys = m_logic->hostStorage()->secures();
    // Inserting at i keeps the order of the keys and leaves the stretch behind the last entry;
    // addWidget would place entries after the stretch.
    for (int i = 0; i < keys.size(); ++i)
        m_entriesLayout->insertWidget(i, makeEntry(keys[i]));
}

QWidget *SecureListPage::makeEntry(const SecureItemPtr &key)
{
    auto *entry = new QWidget(m_entries);
    entry->setObjectName(QStringLiteral("secureEntry"));
    entry->setAttribute(Qt::WA_StyledBackground);
    entry->setProperty("uuid", key->uuid);

    auto *name = new QLabel(entry);
    name->setObjectName(QStringLiteral("secureEntryName"));
    name->setTextFormat(Qt::PlainText);
    // The box has a fixed width: a long name is shortened so the icons stay
    // in reach, and shown whole in the tooltip.
    name->setText(name->fontMetrics().elidedText(key->name, Qt::ElideRight, nameWidth));
    name->setToolTip(key->name);
    // The algorithm the key text names (readable without its pass phrase);
    // the stored type (from the file name) when the text does not say.
    const QString algorithm = SshKeyInfo::algorithmOfText(key->privateKey.toLatin1());
    auto *type =
        new QLabel(QStringLiteral("Type: ") + (algorithm.isEmpty() ? key->type : algorithm), entry);
    type->setObjectName(QStringLiteral("secureEntryType"));
    type->setTextFormat(Qt::PlainText);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(name);
    texts->addWidget(type);

    QToolButton *choose = iconButton(QStringLiteral("secureEntryChoose"),
                                     QStringLiteral("check_circle"), QColor(0x66bb6a), entry);
    QToolButton *remove = iconButton(QStringLiteral("secureEntryDelete"), QStringLiteral("delete"),
                                     QColor(0xef5350), entry);
    connect(choose, &QToolButton::clicked, this, [this, key] { chooseSecure(key); });
    connect(remove, &QToolButton::clicked, this, [this, key] { deleteSecure(key); });

    auto *row = new QHBoxLayout(entry);
    row->setContentsMargins(12, 8, 8, 8);
    row->addLayout(texts, 1);
    row->addWidget(choose);
    row->addWidget(remove);
    return entry;
}

void SecureListPage::openAddSecure()
{
    // The height comes before the width in this call: 400 high and 350 wide. The form receives the
    // sidebar colour as it is now and does not follow later changes, unlike this page.
    showOverlay(this, new AddSecureWidget(AppGlobals::instance().sidebarColor()), overlayHeight,
                true, overlayWidth);
}

void SecureListPage::chooseSecure(const SecureItemPtr &key)
{
    if (m_logic)
        m_logic->state()->setKeyUuid(key->uuid);
    // Comes last because the page goes away with its overlay; no member may be used after it.
    // Without a logic object nothing is chosen and the list just closes.
    closeOwnOverlay(this);
}

void SecureListPage::deleteSecure(const SecureItemPtr &key)
{
    key->timestamp = QDateTime::currentMSecsSinceEpoch();
    // The list goes away with its overlay, so everything the answer needs is
    // taken now and nothing refers back to this page.
    QWidget *dialogParent = window();
    // Turns null if the storage is destroyed while the question is still open; the callback then
    // does nothing. A plain pointer would be left dangling.
    QPointer<HostStorage> storage = m_logic ? m_logic->hostStorage() : nullptr;
    closeOwnOverlay(this);

    const QString text =
        i18n(QStringLiteral("确定要删除证书吗")) + QStringLiteral(" [") + key->name +
        i18n(QStringLiteral("] ？")) + i18n(QStringLiteral("删除后将影响到使用该证书登录的主机")) +
        QStringLiteral("，") + i18n(QStringLiteral("此操作无法恢复")) + QStringLiteral("！");
    // The callback captures only the storage and the key, never this, since the page's overlay has
    // already been closed.
    MessageBox::confirm(dialogParent, i18n(QStringLiteral("删除证书")), text,
                        i18n(QStringLiteral("不删除")), i18n(QStringLiteral("确定")),
                        [storage, key](MessageBox::Answer answer) {
                            qCInfo(lcUi) << "delete key dialog answered"
                                         << (answer == MessageBox::Ok ? "ok" : "cancel");
                            // Any answer other than Ok leaves the key in the store.
                            if (answer != MessageBox::Ok || !storage)
                                return;
                            // Set before the call, so removeSecure already sees the flag.
                            key->isSyn = true;
                            storage->removeSecure(key);
                        });
}
