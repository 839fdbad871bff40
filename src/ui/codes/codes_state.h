#pragma once

#include <QObject>

// The snippets page's shared state; the page keeps everything it shows itself.
class CodesState : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
};
