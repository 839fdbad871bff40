#pragma once

#include <QWidget>

// The command snippets page; the snippet editor is placed here.
class CodesPage : public QWidget
{
    Q_OBJECT
public:
    explicit CodesPage(QWidget *parent = nullptr);
};
