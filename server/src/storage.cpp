/*
 * Picks the storage backend from the URI's prefix and hands it back as an owned Storage, throwing
 * StorageError when no prefix matches.
 */
#include "storage.h"

#include "postgres_storage.h"
#include "sqlite_storage.h"

#include <filesystem>

std::unique_ptr<Storage> openStorage(const std::string &uri)
{
    const std::string sqlitePrefix = "sqlite://";
    if (uri.rfind(sqlitePrefix, 0) == 0) {
        const std::string path = uri.substr(sqlitePrefix.size());
        if (path.empty())
            throw StorageError("sqlite URI without a file path");
        const auto parent = std::filesystem::path(path).parent_path();
        std::error_code ec;
        if (!parent.empty())
            std::filesystem::create_directories(parent, ec);
        return std::make_unique<SqliteStorage>(path);
    }
    if (uri.rfind("postgres://", 0) == 0 || uri.rfind("postgresql://", 0) == 0)
        return std::make_unique<PostgresStorage>(uri);
    throw StorageError("unsupported database URI (expected sqlite:// or postgres://)");
}
