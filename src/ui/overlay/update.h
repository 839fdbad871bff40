#pragma once

#include "cloud/update_checker.h"

#include <QWidget>

class QLabel;
class QPushButton;

// The offer of a downloaded newer version: its notes and "安装", "取消" and
// "跳过". "安装" starts the installer only after it passed the platform's
// signature check, and otherwise says here why it did not.
class Update : public QWidget
{
    Q_OBJECT
public:
    explicit Update(UpdateChecker::Offer offer, QWidget *parent = nullptr);

    const UpdateChecker::Offer &offer() const { return m_offer; }

    // Shows it in an overlay 450 high and 300 wide, without a close button,
    // on the window that holds context.
    static Update *showOffer(QWidget *context, const UpdateChecker::Offer &offer);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void install();
    void skip();
    void retranslate();

    UpdateChecker::Offer m_offer;
    QLabel *m_title;
    QLabel *m_heading;
    QLabel *m_refusal;
    QPushButton *m_install;
    QPushButton *m_cancel;
    QPushButton *m_skip;
};
