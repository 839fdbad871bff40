#pragma once

#include <QApplication>

// The application object. An exception that escapes an event handler ends up
// here instead of terminating the process: it is reported and the event loop
// goes on.
class KestrunApplication : public QApplication
{
    Q_OBJECT
public:
    KestrunApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;
};
