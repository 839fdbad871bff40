#pragma once

#include <QJsonObject>
#include <QObject>
#include <QTimer>

class QWidget;

// Where the window was left: its normal (not maximised) geometry and whether
// it was maximised, kept in the settings map under "window" so the next start
// opens it there. Saved a moment after the moves, resizes and state changes
// settle, and at once when the window closes.
class WindowPlacement : public QObject
{
    Q_OBJECT
public:
    inline static const QString configKey = QStringLiteral("window");
    static constexpr int saveDelayMs = 500;

    explicit WindowPlacement(QWidget *window);

    // The window's placement as it is stored.
    static QJsonObject capture(const QWidget *window);
    // Puts the (not yet shown) window where saved says, when a screen still
    // shows that place; false, and nothing changed, otherwise. A size larger
    // than that screen is cut down to it (never below the window's minimum).
    static bool restore(QWidget *window, const QJsonObject &saved);

    // Writes the current placement now (the close path); nothing is written
    // when it equals what is stored.
    void saveNow();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_window;
    QTimer m_saveTimer;
};
