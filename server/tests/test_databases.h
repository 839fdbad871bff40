#pragma once

#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <string>

// A fresh, empty database of one backend for one test: a file in a
// temporary folder for "sqlite", a new database in the fixture's cluster for
// "postgres" (dropped again afterwards).
class TestDatabase
{
public:
    // False with a reason when the backend is not available here.
    bool create(const QString &backend, QString *why);
    ~TestDatabase();

    std::string uri() const { return m_uri; }

    // The backends to run against: "sqlite" always, "postgres" when the
    // fixture is up (and in CI, where its absence is a failure).
    static bool postgresAvailable();
    static bool postgresRequired();

private:
    QTemporaryDir m_dir;
    std::string m_uri;
    std::string m_postgresName;
};
