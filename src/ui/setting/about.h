#pragma once

#include <QWidget>

class QLabel;

// The about page shown from the side menu in an overlay: what Kestrun is, how
// to reach us, and the version.
class About : public QWidget
{
    Q_OBJECT
public:
    explicit About(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void retranslate();

    QLabel *m_title;
    QLabel *m_intro;
    QLabel *m_contact;
};
