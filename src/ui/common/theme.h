#pragma once

#include <QStringList>

class QApplication;

// The application's look: the dark palette on the Fusion style (see DarkStyle) and the UI
// font (a CJK-capable system family).
class Theme
{
public:
    static void apply(QApplication *app);
    static QStringList fontFamilies();
};
