#pragma once

#include <QWidget>

// The login page; the account form is placed here.
class Login : public QWidget
{
    Q_OBJECT
public:
    explicit Login(QWidget *parent = nullptr);
};
