#pragma once

#include <QUrl>
#include <QWidget>

class BusySpinner;
class QLabel;
class QNetworkAccessManager;
class QStackedLayout;

// The picture of the users' chat group, fetched from its address and kept in
// a disk cache below the data folder: a spinner while it loads, the picture,
// or an error icon when it cannot be had.
class ChatGroupPicture : public QWidget
{
    Q_OBJECT
public:
    enum State
    {
        Loading,
        Shown,
        Failed
    };
    Q_ENUM(State)

    explicit ChatGroupPicture(const QUrl &address, QWidget *parent = nullptr);

    State state() const { return m_state; }

protected:
    // Fetched when first shown: a page nobody opens costs no request.
    void showEvent(QShowEvent *event) override;

    // The picture's shown size.
    static constexpr int side = 220;

signals:
    void stateChanged(ChatGroupPicture::State state);

private:
    void load();
    void setState(State state);

    QUrl m_address;
    QNetworkAccessManager *m_network;
    QStackedLayout *m_stack;
    BusySpinner *m_spinner;
    QLabel *m_picture;
    QLabel *m_error;
    State m_state = Loading;
    bool m_requested = false;
};
