/*
 * Builds the box that offers a downloaded newer version and routes its three buttons. showOffer
 * creates the widget and hands it to the overlay helper; the constructor lays out the labels and
 * connects the signals, and retranslate fills in the translatable texts. The install button has
 * the file verified and then either starts it or shows the refusal in the same box, while the
 * other two close the overlay, skipping only after noting the version. The offer kept at
 * construction supplies the note, both file paths and the version.
 */
#include "ui/overlay/update.h"

#include "cloud/external_app.h"
#include "cloud/installer_verifier.h"
#include "core/app_globals.h"
#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "core/logging.h"
#include "core/translator.h"
#include "ui/overlay/overlays.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Colour comes from the style sheet and size from the font, so each caller sets both separately.
// Word wrap makes long text grow downwards instead of widening the box.
QLabel *textLabel(QWidget *parent, const char *name, const QString &color, qreal points)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color));
    QFont font = label->font();
    font.setPointSizeF(points);
    label->setFont(font);
    return label;
}

} // namespace

Update::Update(UpdateChecker::Offer offer, QWidget *parent)
    : QWidget(parent)
    , m_offer(std::move(offer))
    , m_title(textLabel(this, "updateTitle", QStringLiteral("white"), 16))
    , m_heading(textLabel(this, "updateHeading", QStringLiteral("#c9ced6"), 14))
    , m_refusal(textLabel(this, "updateRefusal", QStringLiteral("#ff6b6b"), 11))
    , m_install(new QPushButton(this))
    , m_cancel(new QPushButton(this))
    , m_skip(new QPushButton(this))
{
    setObjectName(QStringLiteral("update"));
    auto *note = textLabel(this, "updateNote", QStringLiteral("#c9ced6"), 14);
    note->setText(m_offer.note);
    // Plain text shows any markup in the note literally; QLabel would otherwise detect and render
    // rich text.
    note->setTextFormat(Qt::PlainText);
    note->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The scroll area stretches a short note to the full viewport height, so without top alignment
    // the text would sit in the vertical middle.
    note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Long notes scroll rather than push the buttons out of the box.
    auto *scroll = new QScrollArea(this);
    scroll->setWidget(note);
    // The note follows the viewport's width and wraps there, which is why the horizontal scroll
    // bar can stay off.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("background: transparent;"));
    scroll->viewport()->setAutoFillBackground(false);
    // A hidden widget takes no room in the layout, so the gap for the refusal appears only once
    // there is one.
    m_refusal->hide();

    m_install->setObjectName(QStringLiteral("updateInstall"));
    m_cancel->setObjectName(QStringLiteral("updateCancel"));
    m_skip->setObjectName(QStringLiteral("updateSkip"));
    // The widths follow the 2 : 1 : 1 shares alone, not the texts.
    for (QPushButton *button : {m_install, m_cancel, m_skip})
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // At a widget width of 300, the margins leave 260 and the two gaps leave 244, so the buttons
    // get 122, 61 and 61.
    buttons->addWidget(m_install, 2);
    buttons->addWidget(m_cancel, 1);
    buttons->addWidget(m_skip, 1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);
    layout->addWidget(m_title);
    layout->addWidget(m_heading);
    layout->addWidget(scroll, 1);
    layout->addWidget(m_refusal);
    layout->addLayout(buttons);

    connect(m_install, &QPushButton::clicked, this, &Update::install);
    connect(m_cancel, &QPushButton::clicked, this, [this] { closeOwnOverlay(this); });
    connect(m_skip, &QPushButton::clicked, this, &Update::skip);
    // QWidget::update has several overloads, so the one without arguments is picked explicitly.
    // The repaint then reads the new tint in paintEvent.
    connect(&AppGlobals::instance(), &AppGlobals::sidebarColorChanged, this,
            qOverload<>(&QWidget::update));
    connect(&Translator::instance(), &Translator::localeChanged, this, &Update::retranslate);
    // The labels and buttons have no text until this first call; later calls come from a locale
    // change.
    retranslate();
}

Update *Update::showOffer(QWidget *context, const UpdateChecker::Offer &offer)
{
    auto *view = new Update(offer);
    showOverlay(context, view, 450, false, 300);
    return view;
}

void Update::retranslate()
{
    m_title->setText(i18n(QStringLiteral("发现新版本")));
    m_heading->setText(i18n(QStringLiteral("本次更新内容如下")) + QStringLiteral(":"));
    m_install->setText(i18n(QStringLiteral("安装")));
    m_cancel->setText(i18n(QStringLiteral("取消")));
    m_skip->setText(i18n(QStringLiteral("跳过")));
}

void Update::install()
{
    // Checked at the press, on the file as it is now, right before it starts.
    const InstallerVerifier::Verdict verdict =
        InstallerVerifier::current().verify(m_offer.installerPath, m_offer.signaturePath);
    if (!verdict.trusted) {
        qCInfo(lcUi).noquote() << "installer refused:" << verdict.reason;
        m_refusal->setText(i18n(verdict.reason));
        m_refusal->show();
        // The box stays open after a refusal, and another press verifies the file again from the
        // start.
        return;
    }
    // Takes away the message of an earlier refused press once a later one passes.
    m_refusal->hide();
    startExternalApp(m_offer.installerPath);
}

void Update::skip()
{
    // Without a storage controller nothing is recorded, but the overlay still closes.
    if (auto *storage = findController<HostStorage>())
        storage->storeSkipAppVersion(m_offer.version);
    closeOwnOverlay(this);
}

void Update::paintEvent(QPaintEvent *)
{
    // An overlay box needs an opaque ground; the sidebar tint can be clear.
    QPainter painter(this);
    // The order matters: the tint is blended over the solid fill, which would cover it if painted
    // second.
    painter.fillRect(rect(), QColor(0x1b, 0x1e, 0x22));
    painter.fillRect(rect(), AppGlobals::instance().sidebarColor());
}
