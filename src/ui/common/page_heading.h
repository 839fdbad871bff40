#pragma once

#include <QLabel>

// A page's title, translated and kept in step with the interface language.
class PageHeading : public QLabel
{
    Q_OBJECT
public:
    explicit PageHeading(const QString &key, QWidget *parent = nullptr);

private:
    void retranslate();

    QString m_key;
};
