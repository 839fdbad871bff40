#pragma once

#include <QObject>

// Base of every controller kept in the ControllerRegistry. onInit runs once,
// right after the registry has created (or been handed) the instance.
class Controller : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~Controller() override = default;

    virtual void onInit() {}
};
