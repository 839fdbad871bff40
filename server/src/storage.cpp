/*
 * Chooses the storage backend by the URI's scheme, and checks quotas by plain arithmetic on totals
 * the caller supplies, signalling a refusal only by throwing.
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

void checkQuota(const RecordQuota &quota, bool replacesLive, std::int64_t records,
                std::int64_t bytes, std::int64_t oldSize, std::int64_t newSize)
{
    // Only what grows is refused: a full account can still edit a record in
    // place or shrink it.
    if (quota.maxRecords > 0 && !replacesLive && records + 1 > quota.maxRecords)
        throw QuotaExceeded(QuotaExceeded::Limit::Records, quota.maxRecords);
    // `bytes` still includes the old copy, so that comes off first: with a limit of 100 and 90
    // held, growing a record from 20 to 30 just fits, to 31 throws.
    if (quota.maxBytes > 0 && newSize > oldSize && bytes - oldSize + newSize > quota.maxBytes)
        throw QuotaExceeded(QuotaExceeded::Limit::Bytes, quota.maxBytes);
}
