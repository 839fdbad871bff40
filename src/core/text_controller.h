#pragma once

#include <QObject>
#include <QString>

// The observable text behind one input field: controllers read and set it,
// the field shows it and writes the user's edits back.
class TextController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
public:
    explicit TextController(const QString &initial = {}, QObject *parent = nullptr)
        : QObject(parent)
        , m_text(initial)
    {}

    QString text() const { return m_text; }
    void setText(const QString &text)
    {
        if (m_text == text)
            return;
        m_text = text;
        emit textChanged(m_text);
    }
    void clear() { setText(QString()); }

signals:
    void textChanged(const QString &text);

private:
    QString m_text;
};
