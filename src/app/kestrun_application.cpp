/*
 * Runs Qt's event delivery inside a try block and turns an escaped exception into a report naming
 * the receiver's class and the event type.
 */
#include "app/kestrun_application.h"

#include "platform/error_reporter.h"

#include <QEvent>
#include <QMetaEnum>

KestrunApplication::KestrunApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{}

bool KestrunApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        // Types registered at run time have no key, so their number is reported instead.
        const char *type = QMetaEnum::fromType<QEvent::Type>().valueToKey(event->type());
        const QString where =
            QStringLiteral("%1 handling %2")
                .arg(receiver ? QString::fromLatin1(receiver->metaObject()->className())
                              : QStringLiteral("?"),
                     type ? QString::fromLatin1(type) : QString::number(int(event->type())));
        ErrorReporter::instance().capture(std::current_exception(), where);
        return false;
    }
}
