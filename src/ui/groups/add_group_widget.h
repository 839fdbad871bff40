#pragma once

#include <QColor>
#include <QWidget>

class ColorPickerWidget;
class QLineEdit;
class QPushButton;

// The dialog that adds a group: a name, a colour from the five circles and
// "新增". After a successful add it closes itself two seconds later.
class AddGroupWidget : public QWidget
{
    Q_OBJECT
public:
    static constexpr quint32 defaultColor = 0xFF2196F3;
    static constexpr int closeDelayMs = 2000;

    explicit AddGroupWidget(const QColor &backgroundColor, QWidget *parent = nullptr);

    QColor backgroundColor() const { return m_backgroundColor; }
    quint32 selectedColor() const { return m_selectedColor; }
    // "addGroupName", "addGroupColors", "addGroupSubmit".
    QLineEdit *nameField() const { return m_name; }
    ColorPickerWidget *colorPicker() const { return m_colors; }
    QPushButton *addButton() const { return m_add; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void add();
    void closeIfOnTop();

    QColor m_backgroundColor;
    quint32 m_selectedColor = defaultColor;
    QLineEdit *m_name;
    ColorPickerWidget *m_colors;
    QPushButton *m_add;
};
