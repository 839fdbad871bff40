/*
 * Answers the server's HTTP endpoints for accounts, synced records, releases, start counts,
 * metrics and AI questions. HttpServer passes a request to handle(), which picks the first
 * matching route, runs its handler through guarded(), and copies the thread's trace and the reply
 * code into the exchange. Handlers that work on an account's data call authenticate() first and
 * stop when it returns nothing, because the refusal is already written. The trace is per thread,
 * so a handler must finish on the thread it started on. AI questions are only checked here; the
 * transport streams the answers afterwards.
 */
#include "api_server.h"

#include "account_rules.h"
#include "password_hasher.h"
#include "reply.h"
#include "server_log.h"
#include "sync_request.h"

#include <chrono>
#include <sodium.h>

namespace {
using Json = Reply::Json;

// Wall-clock time, because expiry and creation times are stored and must keep their meaning across
// a restart. The request timer uses the steady clock instead, which clock changes do not disturb.
std::int64_t nowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// `present` tells a missing field from an empty one, since both return an empty string.
std::string field(const httplib::Request &req, const char *name, bool *present)
{
    // The client sends a multipart form; a urlencoded form works as well.
    if (req.has_file(name)) {
        *present = true;
        return req.get_file_value(name).content;
    }
    *present = req.has_param(name);
    return req.get_param_value(name);
}

// What the metrics need to know about the request this worker routes: set
// when routing starts and by the handler; an AI question to stream as well.
struct RequestTrace
{
    bool started = false;
    std::chrono::steady_clock::time_point start;
    // Stays in place when no route matches, so all unknown paths share one metrics label instead
    // of each adding its own.
    const char *route = "unmatched";
    bool streamsAi = false;
    int aiType = 0;
    std::string aiPrompt;
};
// One per worker thread, so handlers can reach it without a parameter or a lock. handle() resets
// it before and after each request.
thread_local RequestTrace t_trace;

// Covers the whole 127 block, the IPv6 loopback address, and IPv4 loopback in the mapped form that
// a dual-stack socket reports.
bool isLoopback(const std::string &address)
{
    return address.rfind("127.", 0) == 0 || address == "::1" ||
           address.rfind("::ffff:127.", 0) == 0;
}

// "loopback", "any", or the addresses of the machines that scrape, separated
// by commas.
bool metricsReader(const std::string &access, const std::string &address)
{
    if (access == "any")
        return true;
    if (access == "loopback")
        return isLoopback(address);
    // For "a, b" the first pass takes "a" and the second " b", trimmed to "b". The last piece has
    // no comma, so `end` becomes the size, 4, and `start` moves to 5, which ends the loop.
    std::size_t start = 0;
    while (start <= access.size()) {
        auto end = access.find(',', start);
        if (end == std::string::npos)
            end = access.size();
        std::string allowed = access.substr(start, end - start);
        // For a piece of spaces only, the search returns npos and this erase empties it; npos + 1
        // in the next line then wraps to 0, which is harmless on an empty string. The empty test
        // skips such gaps.
        allowed.erase(0, allowed.find_first_not_of(' '));
        allowed.erase(allowed.find_last_not_of(' ') + 1);
        // The operator may write a plain IPv4 address while the socket reports the mapped form, so
        // both spellings count as equal.
        if (!allowed.empty() && (allowed == address || "::ffff:" + allowed == address))
            return true;
        start = end + 1;
    }
    return false;
}
} // namespace

// Wraps a handler so that a storage failure is counted, logged and answered with HTTP 500 and a
// fixed text; the exception's own text goes to the log only. Other exceptions pass on to handle().
// `route` is kept as a bare pointer, so it must outlive the server, as the string literals in
// routes() do.
ApiServer::Handler ApiServer::guarded(const char *route, Handler handler)
{
    return [this, route, handler](const httplib::Request &req, httplib::Response &res) {
        // Set before the handler runs, so a failing request still counts under its route. The name
        // leaves out ids, which keeps one label per endpoint rather than one per record.
        t_trace.route = route;
        try {
            handler(req, res);
        } catch (const StorageError &e) {
            m_metrics.countFailure("storage");
            ServerLog::error("storage failure on " + req.method + " " + route + ": " + e.what());
            Reply::fail(res, Reply::kServerError, "the server's database is unavailable", 500);
        }
    };
}

ApiServer::ApiServer(const ServerConfig &config, Storage &storage)
    : m_config(config)
    , m_storage(storage)
    , m_limiter(storage,
                LoginLimiter::Limits{config.loginMaxFailuresPerPair,
                                     config.loginMaxFailuresPerAddress,
                                     config.loginMaxFailuresPerAccount, config.loginWindowSeconds})
    , m_releases(config.effectiveReleasesFile())
    , m_ai(config)
    , m_http(std::make_unique<HttpServer>(config, m_metrics, m_ai,
                                          [this](HttpServer::Exchange &x) { handle(x); }))
{
    // The table is filled before bind() or serve() can be called and handle() only reads it, so
    // the workers need no lock for it.
    routes();
}

void ApiServer::add(const char *method, const char *pattern, Handler handler)
{
    // The pattern is compiled once, here. std::regex throws on a malformed one, so a mistake in
    // routes() shows at construction and not at some later request.
    m_routes.push_back(Route{method, std::regex(pattern), std::move(handler)});
}

// handle() matches whole paths, so "/syncs" does not catch "/syncs/ids". Captured groups reach the
// handler as req.matches[1] onwards, and [^/]+ keeps each one non-empty and within a single path
// segment.
void ApiServer::routes()
{
    add("POST", "/user/login",
        guarded("/user/login", [this](const auto &q, auto &s) { login(q, s); }));
    add("POST", "/user/register",
        guarded("/user/register", [this](const auto &q, auto &s) { registerUser(q, s); }));
    add("GET", "/user", guarded("/user", [this](const auto &q, auto &s) { currentUser(q, s); }));
    add("POST", "/user/logout",
        guarded("/user/logout", [this](const auto &q, auto &s) { logout(q, s); }));
    add("GET", "/health", guarded("/health", [this](const auto &q, auto &s) { health(q, s); }));
    add("GET", "/syncs/salt",
        guarded("/syncs/salt", [this](const auto &q, auto &s) { syncSalt(q, s); }));
    add("POST", "/syncs/wipe",
        guarded("/syncs/wipe", [this](const auto &q, auto &s) { syncWipe(q, s); }));
    add("GET", "/syncs/ids",
        guarded("/syncs/ids", [this](const auto &q, auto &s) { syncIds(q, s); }));
    // The order of the groups matters: syncVersion() reads the first as the type and the second as
    // the id.
    add("GET", R"(/syncs/version/([^/]+)/([^/]+))",
        guarded("/syncs/version", [this](const auto &q, auto &s) { syncVersion(q, s); }));
    add("POST", "/syncs", guarded("/syncs", [this](const auto &q, auto &s) { syncUpload(q, s); }));
    add("GET", R"(/syncs/one/([^/]+))",
        guarded("/syncs/one", [this](const auto &q, auto &s) { syncOne(q, s); }));
    add("POST", R"(/syncs/remove/([^/]+))",
        guarded("/syncs/remove", [this](const auto &q, auto &s) { syncRemove(q, s); }));
    add("GET", R"(/versions/([^/]+))",
        guarded("/versions", [this](const auto &q, auto &s) { latestVersion(q, s); }));
    add("GET", R"(/download/([^/]+))",
        guarded("/download", [this](const auto &q, auto &s) { countStart(q, s); }));
    add("GET", "/metrics", guarded("/metrics", [this](const auto &q, auto &s) { metrics(q, s); }));
    add("POST", "/api/generate",
        guarded("/api/generate", [this](const auto &q, auto &s) { generate(q, s); }));
}

void ApiServer::handle(HttpServer::Exchange &exchange)
{
    httplib::Request &req = exchange.request;
    httplib::Response &res = exchange.response;
    t_trace = RequestTrace{};
    t_trace.started = true;
    t_trace.start = std::chrono::steady_clock::now();
    // Drops a code left over from earlier, so that the take after the handler yields this
    // request's own.
    Reply::takeLastCode();
    // HEAD is answered as GET, without the body.
    const std::string method = req.method == "HEAD" ? "GET" : req.method;
    const Route *route = nullptr;
    for (const Route &candidate : m_routes) {
        // The match writes the groups into req.matches, where the handler reads them; stopping at
        // the first hit keeps a later pattern from overwriting them.
        if (candidate.method == method &&
            std::regex_match(req.path, req.matches, candidate.pattern)) {
            route = &candidate;
            break;
        }
    }
    // Storage failures were already answered in guarded(), so these catches are for anything else
    // a handler throws. The client gets a general message and the detail goes to the log.
    try {
        if (route)
            route->handler(req, res);
        else
            Reply::fail(res, Reply::kNotFound, "no such endpoint", 404);
    } catch (const std::exception &e) {
        ServerLog::error("request " + req.method + " " + req.path + " failed: " + e.what());
        Reply::fail(res, Reply::kServerError, "internal server error", 500);
    } catch (...) {
        ServerLog::error("request " + req.method + " " + req.path + " failed: unknown");
        Reply::fail(res, Reply::kServerError, "internal server error", 500);
    }
    // The transport works from the exchange and not from the trace, so everything it needs is
    // moved over before the trace is cleared for the thread's next request.
    exchange.route = t_trace.route;
    exchange.start = t_trace.start;
    exchange.code = Reply::takeLastCode();
    exchange.streamsAi = t_trace.streamsAi;
    exchange.aiType = t_trace.aiType;
    exchange.aiPrompt = std::move(t_trace.aiPrompt);
    t_trace = RequestTrace{};
}

int ApiServer::bind()
{
    return m_http->bind();
}

bool ApiServer::serve()
{
    return m_http->serve();
}

void ApiServer::stop()
{
    m_http->stop();
}

// Returns the account id behind the request's token, or writes the refusal and returns nothing;
// the caller must then return and leave `res` as it is. Missing, unknown and expired tokens get
// the same answer.
std::optional<std::int64_t> ApiServer::authenticate(const httplib::Request &req,
                                                    httplib::Response &res)
{
    const std::string token = req.get_header_value("itoken");
    if (!token.empty()) {
        // Tokens are stored as digests, so the one from the header is digested before the lookup.
        // The current time goes along so that an expired token finds no owner.
        if (auto owner = m_storage.tokenOwner(PasswordHasher::tokenDigest(token), nowSeconds()))
            return owner;
    }
    Reply::fail(res, Reply::kNotLoggedIn, "not logged in or the login has expired");
    return std::nullopt;
}

void ApiServer::login(const httplib::Request &req, httplib::Response &res)
{
    bool hasName = false;
    bool hasPassword = false;
    const std::string name = field(req, "name", &hasName);
    const std::string password = field(req, "pwd", &hasPassword);
    if (!hasName || !hasPassword) {
        Reply::fail(res, Reply::kBadRequest, "the form needs the fields \"name\" and \"pwd\"");
        return;
    }
    const std::int64_t now = nowSeconds();
    // Looked up first: the name and the e-mail of one account share a count.
    const auto user = name.empty() ? std::nullopt : m_storage.findUser(name);
    // For an unknown name `user` is empty and the typed name serves instead, so failures on names
    // without an account are counted too.
    const std::string account = LoginLimiter::accountKey(user, name);
    // Asked before the password is verified: a blocked login costs no password hash, and even the
    // right password is refused until the wait is over.
    if (const auto wait = m_limiter.secondsUntilAllowed(account, req.remote_addr, now); wait > 0) {
        ServerLog::warning("login refused for " + req.remote_addr + ": too many failures");
        // Minutes are rounded up so that the message does not promise too short a wait: 61 seconds
        // give (61 + 59) / 60 = 2, and 1 second gives 1.
        Reply::fail(res, Reply::kTooManyAttempts,
                    "too many failed logins; try again in " + std::to_string((wait + 59) / 60) +
                        " minute(s)");
        return;
    }
    // An unknown name goes through a verification as well, so that the reply time does not show
    // whether the account exists. Its result is ignored and `valid` stays false.
    bool valid = false;
    if (user)
        valid = PasswordHasher::verify(user->passwordHash, password);
    else
        PasswordHasher::verifyAgainstDummy(password);
    if (!valid) {
        m_limiter.recordFailure(account, req.remote_addr, now);
        ServerLog::info("failed login from " + req.remote_addr);
        // One wording for an unknown name and a wrong password, so the reply does not tell which
        // it was.
        Reply::fail(res, Reply::kForbidden, "wrong user name or password");
        return;
    }
    m_limiter.recordSuccess(account, req.remote_addr);
    m_storage.removeExpiredTokens(now);
    // The plain token leaves the server in this reply only. Storage receives its digest and expiry
    // time, so a lost token cannot be looked up again and the user has to log in anew.
    const std::string token = PasswordHasher::newToken();
    m_storage.addToken(user->id, PasswordHasher::tokenDigest(token),
                       now + m_config.tokenTtlSeconds);
    ServerLog::info("user " + std::to_string(user->id) + " logged in from " + req.remote_addr);
    Json data;
    data["token"] = token;
    data["name"] = user->name;
    data["email"] = user->email;
    data["createdAt"] = user->createdAt;
    Reply::ok(res, data);
}

void ApiServer::registerUser(const httplib::Request &req, httplib::Response &res)
{
    if (!m_config.openRegistration) {
        Reply::fail(res, Reply::kForbidden, "registration is closed on this server");
        return;
    }
    // Without exceptions, bad JSON becomes a discarded value and gets a bad-request reply; a throw
    // would end as HTTP 500 in handle().
    const auto json = nlohmann::json::parse(req.body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        Reply::fail(res, Reply::kBadRequest, "the body must be a JSON object");
        return;
    }
    // Once this loop has passed, the three fields are known to be strings, so reading them below
    // cannot throw a type error.
    for (const char *key : {"name", "email", "pwd"}) {
        const auto it = json.find(key);
        if (it == json.end() || !it->is_string()) {
            Reply::fail(res, Reply::kBadRequest,
                        std::string("\"") + key + "\" is required and must be text");
            return;
        }
    }
    const std::string name = json["name"].get<std::string>();
    const std::string email = json["email"].get<std::string>();
    const std::string password = json["pwd"].get<std::string>();
    // All three checks run while the list is built; the first complaint in the order name, e-mail,
    // password is the one reported.
    for (const std::string &why : {AccountRules::checkName(name), AccountRules::checkEmail(email),
                                   AccountRules::checkPassword(password)}) {
        if (!why.empty()) {
            Reply::fail(res, Reply::kBadRequest, why);
            return;
        }
    }
    const std::string hash = PasswordHasher::hash(password);
    // An empty hash means that hashing failed. Stopping here keeps an account without a usable
    // password hash out of the storage.
    if (hash.empty()) {
        Reply::fail(res, Reply::kServerError, "could not hash the password", 500);
        return;
    }
    // The insert itself reports a taken name or address. A lookup beforehand would leave a gap in
    // which another registration could slip in.
    switch (m_storage.addUser(name, email, hash, nowSeconds())) {
    case UserInsert::NameTaken:
        Reply::fail(res, Reply::kConflict, "this name is already taken");
        return;
    case UserInsert::EmailTaken:
        Reply::fail(res, Reply::kConflict, "this e-mail address is already registered");
        return;
    case UserInsert::Created:
        break;
    }
    ServerLog::info("account registered from " + req.remote_addr);
    // No token is issued here, so the client still has to call login() with the new account.
    Json data;
    data["name"] = name;
    data["email"] = email;
    Reply::ok(res, data);
}

void ApiServer::currentUser(const httplib::Request &req, httplib::Response &res)
{
    const auto userId = authenticate(req, res);
    if (!userId)
        return;
    // Token and account are looked up separately, so the account may be gone by now. The client
    // then gets the same code as for an expired login.
    const auto user = m_storage.userById(*userId);
    if (!user) {
        Reply::fail(res, Reply::kNotLoggedIn, "the account no longer exists");
        return;
    }
    Json data;
    data["name"] = user->name;
    data["email"] = user->email;
    data["createdAt"] = user->createdAt;
    Reply::ok(res, data);
}

void ApiServer::logout(const httplib::Request &req, httplib::Response &res)
{
    const auto userId = authenticate(req, res);
    if (!userId)
        return;
    // Storage knows the token by the digest that login() stored, so the removal needs that digest
    // and not the header's text.
    m_storage.removeToken(PasswordHasher::tokenDigest(req.get_header_value("itoken")));
    ServerLog::info("user " + std::to_string(*userId) + " logged out");
    Reply::ok(res, nullptr);
}

void ApiServer::health(const httplib::Request &, httplib::Response &res)
{
    // For load balancers: 200 only while the database answers.
    try {
        // The returned version is not used; the query only shows whether the database answers.
        // Catching the failure here gives 503 instead of guarded()'s 500 and leaves the storage
        // failure count alone.
        m_storage.schemaVersion();
    } catch (const StorageError &e) {
        ServerLog::error(std::string("health check: ") + e.what());
        Reply::fail(res, Reply::kUnavailable, "the server's database is unavailable", 503);
        return;
    }
    Json data;
    data["status"] = "ok";
    Reply::ok(res, data);
}

void ApiServer::syncWipe(const httplib::Request &req, httplib::Response &res)
{
    const auto userId = authenticate(req, res);
    if (!userId)
        return;
    const std::int64_t removed = m_storage.removeAllRecords(*userId);
    ServerLog::info("user " + std::to_string(*userId) + " wiped " + std::to_string(removed) +
                    " synced record(s)");
    Json data;
    data["removed"] = removed;
    Reply::ok(res, data);
}

void ApiServer::syncSalt(const httplib::Request &req, httplib::Response &res)
{
    const auto userId = authenticate(req, res);
    if (!userId)
        return;
    // Kept as a record of its own type, made at the first question: offer()
    // keeps the first of two racing ones, so every client gets the same.
    auto stored = m_storage.record(*userId, SyncRequest::kSaltId);
    if (!stored || stored->status == kDeletedStatus || stored->type != SyncRequest::kSaltType) {
        unsigned char salt[16];
        randombytes_buf(salt, sizeof salt);
        // The macro includes the terminating zero: 16 bytes make 24 base64 characters with
        // padding, so the array holds 25.
        char text[sodium_base64_ENCODED_LEN(sizeof salt, sodium_base64_VARIANT_ORIGINAL)];
        sodium_bin2base64(text, sizeof text, salt, sizeof salt, sodium_base64_VARIANT_ORIGINAL);
        SyncRecord made;
        made.id = SyncRequest::kSaltId;
        made.type = SyncRequest::kSaltType;
        made.content = text;
        // A deleted record comes back only with a newer version, so a salt that replaces one
        // deleted at version 3 is offered as 4. The first salt of an account starts at 1.
        made.version = stored ? stored->version + 1 : 1;
        // Another request may have been faster, so the answer is taken from what offer() kept and
        // not from `made`.
        stored = m_storage.offer(*userId, made, nowSeconds());
    }
    // `stored` is filled on both paths by now. If something other than a live salt was kept, its
    // content must not go out as one, because clients would then work with different salts.
    if (stored->type != SyncRequest::kSaltType || stored->status == kDeletedStatus) {
        Reply::fail(res, Reply::kConflict, "the account's salt could not be kept");
        return;
    }
    Json data;
    data["salt"] = stored->content;
    Reply::ok(res, data);
}

void ApiServer::syncIds(const httplib::Request &req, httplib::Response &res)
{
    const auto userId = authenticate(req, res);
    if (!userId)
        return;
    Json list = Json::array();
    // Entries are not filtered here, so the client has to read `status` to tell deleted records
    // from live ones. An account without entries gets an empty array and not null, because the
    // list starts as Json::array().
    for (const SyncEntry &e : m_storage.syncEntries(*userId)) {
        Json item;
        item["id"] = e.id;
        item["type"] = e.type;
        item["status"] = e.status;
        list.push_back(std::move(item));
    }
    Reply::ok(res, list);
}

void ApiServer::syncVersion(const httplib::Request &req, httplib::Response &res)
{
    const auto userId = authenticate(req, res);
    if (!userId)
        return;
    int type = 0;
    const std::string id = req.matches[2];
    // Both checks run while the list is built, the type first. parseType() also fills `type`,
    // which is used only after the loop has found no complaint.
    for (const std::string &why :
         {SyncRequest::parseType(req.matches[1], &type), SyncRequest::checkId(id)}) {
        if (!why.empty()) {
            Reply::fail(res, Reply::kBadRequest, why);
            return;
        }
    }
    // A record that is not there is answered with -1 as a success, so the client reads a number in
    // either case and an error code keeps meaning a real failure.
    const auto stored = m_storage.record(*userId, id);
    // A deleted record, or one filed under another type, is not there for
    // this question.
    if (!stored || stored->status == kDeletedStatus || stored->type != type)
        Reply::ok(res, -1);
    else
        Reply::ok(res, stored->version);
}

void ApiServer::syncUpload(const httplib::Request &req, httplib::Response &res)
{
    const auto userId = authenticate(req, res);
    if (!userId)
        return;
    SyncRecord upload;
    bool tooLarge = false;
    // The returned text says what is wrong, and `tooLarge` picks the code, so the client can tell
    // an oversized record from a malformed one.
    if (const std::string why =
            SyncRequest::parseUpload(req.body, m_config.maxRecordSize, &upload, &tooLarge);
        !why.empty()) {
        Reply::fail(res, tooLarge ? Reply::kTooLarge : Reply::kBadRequest, why);
        return;
    }
    // Holds the record that stands after the offer, which can be the stored one instead of the
    // upload. The checks and the reply below therefore look at `kept`.
    SyncRecord kept;
    try {
        kept = m_storage.offer(*userId, upload, nowSeconds(),
                               RecordQuota{m_config.maxRecordsPerUser, m_config.maxBytesPerUser});
    } catch (const QuotaExceeded &e) {
        ServerLog::info("user " + std::to_string(*userId) + " is at the " + e.what());
        // The client names the limit from the data; the message is for
        // people reading the reply.
        Json data;
        data["limit"] = e.limit == QuotaExceeded::Limit::Records ? "records" : "bytes";
        data["allowed"] = e.allowed;
        Reply::fail(res, Reply::kQuotaExceeded,
                    e.limit == QuotaExceeded::Limit::Records
                        ? "cloud storage limit reached: at most " + std::to_string(e.allowed) +
                              " records per account"
                        : "cloud storage limit reached: at most " + std::to_string(e.allowed) +
                              " bytes per account",
                    200, data);
        return;
    }
    // Ids are shared between the types of an account, so an upload can meet a record of another
    // type under its id. That record stands and the upload is refused.
    if (kept.type != upload.type) {
        Reply::fail(res, Reply::kConflict, "a record with this id exists with another type");
        return;
    }
    if (kept.status == kDeletedStatus) {
        Reply::fail(res, Reply::kGone,
                    "this record was deleted; only a newer version brings it back");
        return;
    }
    // Content and version are those that stand, so when the stored record won, the client receives
    // it in this same reply.
    Json data;
    data["content"] = kept.content;
    data["version"] = kept.version;
    Reply::ok(res, data);
}

void ApiServer::syncOne(const httplib::Request &req, httplib::Response &res)
{
    const auto userId = authenticate(req, res);
    if (!userId)
        return;
    const std::string id = req.matches[1];
    if (const std::string why = SyncRequest::checkId(id); !why.empty()) {
        Reply::fail(res, Reply::kBadRequest, why);
        return;
    }
    const auto stored = m_storage.record(*userId, id);
    // Removal leaves a record behind with a deleted status, so the lookup can still find it; for
    // the reader it counts as missing.
    if (!stored || stored->status == kDeletedStatus) {
        Reply::fail(res, Reply::kNotFound, "no such record");
        return;
    }
    Reply::ok(res, stored->content);
}

void ApiServer::syncRemove(const httplib::Request &req, httplib::Response &res)
{
    const auto userId = authenticate(req, res);
    if (!userId)
        return;
    const std::string id = req.matches[1];
    if (const std::string why = SyncRequest::checkId(id); !why.empty()) {
        Reply::fail(res, Reply::kBadRequest, why);
        return;
    }
    // Removing what is already gone succeeds: the client sends a removal
    // again after it applied one from the cloud.
    m_storage.markDeleted(*userId, id, nowSeconds());
    Reply::ok(res, nullptr);
}

namespace {
// A platform code as the client sends it: a small whole number.
bool parsePlatform(const std::string &text, int *platform)
{
    // Four digits keep the value at 9999 or below, so the arithmetic in the loop cannot overflow.
    if (text.empty() || text.size() > 4)
        return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        // Each digit moves the value up one decimal place: "42" goes 0, 4, 42. Leading zeros add
        // nothing, so "007" gives 7.
        value = value * 10 + (c - '0');
    }
    *platform = value;
    return true;
}
} // namespace

void ApiServer::latestVersion(const httplib::Request &req, httplib::Response &res)
{
    // Open to everyone: the check runs before any login.
    int platform = 0;
    if (!parsePlatform(req.matches[1], &platform)) {
        Reply::fail(res, Reply::kBadRequest, "the platform code must be a whole number");
        return;
    }
    std::string error;
    const auto release = m_releases.latest(platform, &error);
    // Checked before the release itself, because an unreadable list would otherwise pass for one
    // without a release for this platform.
    if (!error.empty()) {
        ServerLog::error("release list: " + error);
        Reply::fail(res, Reply::kServerError, "the server's release list is unreadable", 500);
        return;
    }
    if (!release) {
        Reply::fail(res, Reply::kNotFound,
                    "no release is published for platform " + std::to_string(platform));
        return;
    }
    Json data;
    data["versNum"] = release->versNum;
    data["downUrl"] = release->downUrl;
    data["note"] = release->note;
    data["createAt"] = release->createAt;
    Reply::ok(res, data);
}

void ApiServer::countStart(const httplib::Request &req, httplib::Response &res)
{
    int platform = 0;
    if (!parsePlatform(req.matches[1], &platform)) {
        Reply::fail(res, Reply::kBadRequest, "the platform code must be a whole number");
        return;
    }
    // Needs no login, like latestVersion(). The release list is not consulted, so a platform
    // without a published release is counted as well.
    m_storage.countStart(platform);
    Reply::ok(res, nullptr);
}

// Only checks the question and leaves it in the trace. From there handle() copies it into the
// exchange, and no answer is written to `res` here when all checks pass.
void ApiServer::generate(const httplib::Request &req, httplib::Response &res)
{
    const auto userId = authenticate(req, res);
    if (!userId)
        return;
    const auto json = nlohmann::json::parse(req.body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        Reply::fail(res, Reply::kBadRequest, "the body must be a JSON object");
        return;
    }
    const auto data = json.find("data");
    const auto type = json.find("type");
    if (data == json.end() || !data->is_string() || type == json.end() ||
        !type->is_number_integer()) {
        Reply::fail(res, Reply::kBadRequest,
                    "\"data\" (text) and \"type\" (a whole number) are required");
        return;
    }
    const int kind = type->get<int>();
    // systemPrompt() doubles as the list of known kinds, so no second list has to be kept in step;
    // only the message spells out the numbers.
    if (AiBackend::systemPrompt(kind).empty()) {
        Reply::fail(res, Reply::kBadRequest, "\"type\" must be 1, 2 or 3");
        return;
    }
    std::string prompt = data->get<std::string>();
    // If the text is all whitespace, the search returns npos and this erase empties it, so the
    // test below refuses it.
    prompt.erase(0, prompt.find_first_not_of(" \t\r\n"));
    prompt.erase(prompt.find_last_not_of(" \t\r\n") + 1);
    if (prompt.empty()) {
        Reply::fail(res, Reply::kBadRequest, "the question is empty");
        return;
    }
    // HTTP 200 so that the client shows the message rather than nothing.
    if (!m_ai.configured()) {
        Reply::fail(res, Reply::kUnavailable, "AI backend not configured");
        return;
    }
    // The transport streams the answer as the backend sends it, without
    // holding a worker for it.
    t_trace.streamsAi = true;
    // Filled only after every check has passed, so a refused question does not start a stream.
    t_trace.aiType = kind;
    t_trace.aiPrompt = std::move(prompt);
}

void ApiServer::metrics(const httplib::Request &req, httplib::Response &res)
{
    // The same reply that handle() gives for an unknown path, so a switched-off endpoint looks
    // like one that does not exist.
    if (m_config.metricsAccess == "off") {
        Reply::fail(res, Reply::kNotFound, "no such endpoint", 404);
        return;
    }
    // Route names and counts only, but still nothing for the whole world
    // unless the operator says so.
    if (!metricsReader(m_config.metricsAccess, req.remote_addr)) {
        Reply::fail(res, Reply::kForbidden, "metrics are readable from this machine only", 403);
        return;
    }
    // The counts are read from storage at each call, so a database failure ends in guarded() with
    // HTTP 500 instead of partial figures. The content type is that of the Prometheus text format,
    // so the body does not go through Reply.
    res.set_content(m_metrics.render(m_storage.liveRecordCount(), m_storage.startCounts()),
                    "text/plain; version=0.0.4; charset=utf-8");
}
