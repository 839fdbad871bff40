#include "ssh/x11_display.h"
#include "ssh/x11_setup.h"
#include "ssh/x_authority.h"

#include <QTest>

namespace {

const QByteArray kName = QByteArrayLiteral("MIT-MAGIC-COOKIE-1");

QByteArray u16(quint16 v, bool big)
{
    QByteArray out;
    out.append(char(big ? v >> 8 : v & 0xFF));
    out.append(char(big ? v & 0xFF : v >> 8));
    return out;
}

QByteArray pad(QByteArray bytes)
{
    while (bytes.size() % 4)
        bytes.append('\0');
    return bytes;
}

// A client's connection setup as Xlib sends it.
QByteArray setup(bool big, const QByteArray &name, const QByteArray &data)
{
    return QByteArray(1, big ? 'B' : 'l') + QByteArray(1, '\0') + u16(11, big) + u16(0, big) +
           u16(quint16(name.size()), big) + u16(quint16(data.size()), big) + QByteArray(2, '\0') +
           pad(name) + pad(data);
}

QByteArray authEntry(quint16 family, const QByteArray &address, const QByteArray &number,
                     const QByteArray &name, const QByteArray &data)
{
    QByteArray out = u16(family, true);
    for (const QByteArray &field : {address, number, name, data})
        out += u16(quint16(field.size()), true) + field;
    return out;
}

} // namespace

class TestX11Auth : public QObject
{
    Q_OBJECT

private slots:
    void setupRewrite_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("result");
        QTest::addColumn<QByteArray>("output");
        const QByteArray fake(16, 'f');
        const QByteArray real(16, 'r');
        using R = X11Setup::Result;
        for (const bool big : {false, true}) {
            const QString order = big ? "big-endian" : "little-endian";
            QTest::addRow("%s, our cookie", qPrintable(order))
                << setup(big, kName, fake) << int(R::Rewritten) << setup(big, kName, real);
            QTest::addRow("%s, our cookie and the next request", qPrintable(order))
                << setup(big, kName, fake) + "NEXT" << int(R::Rewritten)
                << setup(big, kName, real) + "NEXT";
            QTest::addRow("%s, wrong cookie", qPrintable(order))
                << setup(big, kName, QByteArray(16, 'x')) << int(R::Refused) << QByteArray();
            QTest::addRow("%s, another protocol", qPrintable(order))
                << setup(big, "XDM-AUTHORIZATION-1", fake) << int(R::Refused) << QByteArray();
            QTest::addRow("%s, no cookie", qPrintable(order))
                << setup(big, QByteArray(), QByteArray()) << int(R::Refused) << QByteArray();
            QTest::addRow("%s, half the cookie", qPrintable(order))
                << setup(big, kName, fake).left(40) << int(R::NeedMore) << QByteArray();
        }
        QTest::newRow("not X11") << QByteArray("GET / HTTP/1.1") << int(R::Refused) << QByteArray();
        QTest::newRow("nothing yet") << QByteArray() << int(R::NeedMore) << QByteArray();
        QTest::newRow("header only")
            << QByteArray("l\0\x0b\0", 4) << int(R::NeedMore) << QByteArray();
    }

    void setupRewrite()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, result);
        QFETCH(QByteArray, output);
        QByteArray out;
        QString error;
        QCOMPARE(int(X11Setup::rewrite(input, kName, QByteArray(16, 'f'), kName,
                                       QByteArray(16, 'r'), &out, &error)),
                 result);
        if (result == int(X11Setup::Result::Rewritten))
            QCOMPARE(out.toHex(' '), output.toHex(' '));
        if (result == int(X11Setup::Result::Refused))
            QVERIFY(!error.isEmpty());
    }

    void endlessSetupIsRefused()
    {
        // Lengths that promise more than any setup needs.
        QByteArray input = QByteArray("l\0\x0b\0\0\0\xff\xff\xff\xff\0\0", 12);
        input += QByteArray(X11Setup::kMaxSetup, 'a');
        QByteArray out;
        QString error;
        QCOMPARE(X11Setup::rewrite(input, kName, "f", kName, "r", &out, &error),
                 X11Setup::Result::Refused);
    }

    void authorityFile()
    {
        const QByteArray file =
            authEntry(XAuthority::kFamilyLocal, "otherhost", "0", kName, "other") +
            authEntry(XAuthority::kFamilyLocal, "myhost", "1", kName, "one") +
            authEntry(XAuthority::kFamilyLocal, "myhost", "0", "XDM-AUTHORIZATION-1", "xdm") +
            authEntry(XAuthority::kFamilyWild, "", "0", kName, "wild") +
            authEntry(XAuthority::kFamilyLocal, "myhost", "2", kName, "two").left(9);
        const auto entries = XAuthority::parse(file);
        QCOMPARE(entries.size(), 4); // the truncated last one is dropped
        QCOMPARE(XAuthority::cookieFor(entries, 1, "myhost"), QByteArray("one"));
        QCOMPARE(XAuthority::cookieFor(entries, 0, "myhost"), QByteArray("wild"));
        QCOMPARE(XAuthority::cookieFor(entries, 0, "otherhost"), QByteArray("other"));
        QVERIFY(!XAuthority::cookieFor(entries, 2, "myhost"));
        QVERIFY(XAuthority::parse(QByteArray("\x01", 1)).isEmpty());
    }

    void display_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("number");
        QTest::addColumn<int>("screen");
        QTest::newRow("local") << ":0" << true << "" << 0 << 0;
        QTest::newRow("local with screen") << ":12.1" << true << "" << 12 << 1;
        QTest::newRow("unix") << "unix:3" << true << "" << 3 << 0;
        QTest::newRow("tcp") << "localhost:10.0" << true << "localhost" << 10 << 0;
        QTest::newRow("ipv6") << "[::1]:2" << true << "::1" << 2 << 0;
        QTest::newRow("empty") << "" << false << "" << 0 << 0;
        QTest::newRow("no number") << ":" << false << "" << 0 << 0;
        QTest::newRow("bad screen") << ":0.x" << false << "" << 0 << 0;
        QTest::newRow("launchd path") << "/private/tmp/launch/org.x:0" << false << "" << 0 << 0;
    }

    void display()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        const auto parsed = X11Display::parse(text);
        QCOMPARE(bool(parsed), valid);
        if (!valid)
            return;
        QFETCH(QString, host);
        QFETCH(int, number);
        QFETCH(int, screen);
        QCOMPARE(parsed->host, host);
        QCOMPARE(parsed->number, number);
        QCOMPARE(parsed->screen, screen);
        if (parsed->isUnix())
            QCOMPARE(parsed->socketPath(), QStringLiteral("/tmp/.X11-unix/X%1").arg(number));
        else
            QCOMPARE(int(parsed->tcpPort()), 6000 + number);
    }
};

QTEST_GUILESS_MAIN(TestX11Auth)
#include "tst_x11_auth.moc"
