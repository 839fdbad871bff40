/*
 * Checks that the widgets Qt builds inside its own file dialog show their text in the locale set
 * through the Translator singleton, both when the dialog is created after the locale is set and
 * when the locale changes while it is open. Static helpers read the label and button texts out of
 * the dialog, and the tests compare them with literal translations. The translator is shared by
 * the whole process, so cleanup() returns it to zh/CN after every test function and data row.
 */
#include "core/translator.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>

// Qt draws some dialogs itself (the file picker, standard buttons); their
// texts must speak the interface's language too, also after a switch.
class TestQtDialogLanguage : public QObject
{
    Q_OBJECT
private:
    static QString lookInText(QFileDialog *dialog)
    {
        // The object name is internal to Qt's widget dialog; if no such child exists, the result
        // is an empty string, so the comparison fails rather than crashing on null.
        auto *label = dialog->findChild<QLabel *>(QStringLiteral("lookInLabel"));
        return label ? label->text() : QString();
    }
    static QString cancelText(QFileDialog *dialog)
    {
        auto *box = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        QAbstractButton *cancel = box ? box->button(QDialogButtonBox::Cancel) : nullptr;
        return cancel ? cancel->text() : QString();
    }
    static QString openText(QFileDialog *dialog)
    {
        auto *box = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        QAbstractButton *open = box ? box->button(QDialogButtonBox::Open) : nullptr;
        return open ? open->text() : QString();
    }

private slots:
    void cleanup() { Translator::instance().setLocale(QStringLiteral("zh"), QStringLiteral("CN")); }

    void filePickerSpeaksTheLocale_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("country");
        QTest::addColumn<QString>("lookIn");
        QTest::addColumn<QString>("open");
        QTest::addColumn<QString>("cancel");
        // text() keeps the mnemonic marker, so the expected Open label has to include its
        // ampersand.
        QTest::newRow("Chinese") << "zh"
                                 << "CN" << QStringLiteral("查找范围：")
                                 << QStringLiteral("打开(&O)") << QStringLiteral("取消");
        QTest::newRow("English") << "en"
                                 << "US" << QStringLiteral("Look in:") << QStringLiteral("&Open")
                                 << QStringLiteral("Cancel");
    }

    void filePickerSpeaksTheLocale()
    {
        QFETCH(QString, language);
        QFETCH(QString, country);
        QFETCH(QString, lookIn);
        QFETCH(QString, open);
        QFETCH(QString, cancel);
        QVERIFY(Translator::instance().setLocale(language, country));
        QFileDialog dialog(nullptr, QStringLiteral("pick"));
        // A native platform dialog would not expose these child widgets, so this must be set
        // before show().
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.show();
        QCOMPARE(lookInText(&dialog), lookIn);
        QCOMPARE(openText(&dialog), open);
        QCOMPARE(cancelText(&dialog), cancel);
    }

    void openPickerFollowsALanguageSwitch()
    {
        QVERIFY(Translator::instance().setLocale(QStringLiteral("zh"), QStringLiteral("CN")));
        QFileDialog dialog(nullptr, QStringLiteral("pick"));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.show();
        QCOMPARE(cancelText(&dialog), QStringLiteral("取消"));
        QVERIFY(Translator::instance().setLocale(QStringLiteral("en"), QStringLiteral("US")));
        // Language change events reach the open dialog through the event loop, so this polls until
        // the text matches or times out, where a plain QCOMPARE could read the old label.
        QTRY_COMPARE(cancelText(&dialog), QStringLiteral("Cancel"));
        QTRY_COMPARE(lookInText(&dialog), QStringLiteral("Look in:"));
        QVERIFY(Translator::instance().setLocale(QStringLiteral("zh"), QStringLiteral("CN")));
        QTRY_COMPARE(cancelText(&dialog), QStringLiteral("取消"));
    }
};

QTEST_MAIN(TestQtDialogLanguage)
#include "tst_qt_dialog_language.moc"
