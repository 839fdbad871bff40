#include "test_databases.h"

#include <QRandomGenerator>
#include <pqxx/pqxx>

namespace {
std::string adminUri()
{
    return qEnvironmentVariable("KESTRUN_PG_URI").toStdString();
}

// The fixture's URI names the "postgres" database; the same login on another
// database is the same URI with its last path part replaced.
std::string withDatabase(const std::string &uri, const std::string &name)
{
    return uri.substr(0, uri.rfind('/') + 1) + name;
}
} // namespace

bool TestDatabase::postgresAvailable()
{
    return !adminUri().empty();
}

bool TestDatabase::postgresRequired()
{
    return qEnvironmentVariableIsSet("CI");
}

bool TestDatabase::create(const QString &backend, QString *why)
{
    if (backend == "sqlite") {
        m_uri = "sqlite://" + m_dir.filePath("kestrun.db").toStdString();
        return true;
    }
    if (!postgresAvailable()) {
        *why = "KESTRUN_PG_URI is not set (start scripts/fixtures/postgres.sh)";
        return false;
    }
    m_postgresName =
        "kt_" + QString::number(QRandomGenerator::global()->generate64(), 16).toStdString();
    pqxx::connection admin(adminUri());
    pqxx::nontransaction tx(admin);
    tx.exec("CREATE DATABASE " + m_postgresName);
    m_uri = withDatabase(adminUri(), m_postgresName);
    return true;
}

TestDatabase::~TestDatabase()
{
    if (m_postgresName.empty())
        return;
    try {
        pqxx::connection admin(adminUri());
        pqxx::nontransaction tx(admin);
        tx.exec("DROP DATABASE IF EXISTS " + m_postgresName + " WITH (FORCE)");
    } catch (const std::exception &) {
        // The cluster goes away with the fixture anyway.
    }
}
