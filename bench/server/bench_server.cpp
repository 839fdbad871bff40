// Sync load on kestrun-server: USERS users with RECORDS records each run
// the client's sync (the id list, one version check per record, then an
// upload or a download per record) against one or two server processes on
// one database. Prints requests per second, per-request p50/p99 latency and
// the time of one user's whole sync run, as medians over several runs with
// their spread.
//
//   bench_server --db sqlite|postgres [--instances 1|2] [--users 100]
//                [--records 500] [--runs 3] [--threads 16] [--server PATH]
//                [--idle 1000 --slow 100 --logins 30] [--timeout 30]
//                [--ai-streams 200 --probes 20] [--ai-backend PATH]
//
// With --logins, it then holds IDLE connections that never speak and SLOW
// ones that send a header byte every two seconds (both reopened when the
// server closes them, from 127.0.0.2 and up, 50 per address) and times
// that many real logins meanwhile: p50, p99, slowest and failures. --runs 0
// skips the sync rounds. --server runs another build of the program (an
// older one, to compare on the same machine).
//
// With --ai-streams, the server forwards AI questions to the fake AI backend
// (server/tests/fake_ai_backend, started here); PROBES logins and uploads,
// alternating, each on a new connection, are timed first with nothing else
// going on and then with that many AI questions held open, each answered
// with one piece and then a minute of silence. A login or probe without an
// answer within --timeout seconds counts as failed and as that long.
// Lines starting with "RESULT" carry the figures for
// bench/server/run_server_bench.sh.
//
// PostgreSQL needs KESTRUN_PG_URI (scripts/fixtures/postgres.sh); the
// benchmark makes its own database there and drops it afterwards.

#include "password_hasher.h"
#include "storage.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <httplib.h>
#include <iostream>
#include <mutex>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <pqxx/pqxx>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// POSIX leaves this declaration to the program. Server::start copies the list so that a child gets
// the caller's environment plus two settings of its own.
extern char **environ;

namespace {
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

struct Options
{
    std::string backend = "sqlite";
    int instances = 1;
    int users = 100;
    int records = 500;
    int runs = 3;
    int threads = 16;
    // Another build of the server (an older one, to compare on the same machine).
    std::string server = KESTRUN_SERVER_BINARY;
    int idle = 0;
    int slow = 0;
    int logins = 0;
    // Seconds a login or upload probe may take before it counts as failed.
    int timeout = 30;
    int aiStreams = 0;
    int probes = 20;
    std::string aiBackend = KESTRUN_FAKE_AI_BINARY;
};

// The token is kept here in clear because each request sends it, while the database is given only
// its digest. The port stays 0 until the servers run and main spreads the users over them.
struct User
{
    std::string token;
    int port = 0;
};

// One kestrun-server process with its log in a file.
class Server
{
public:
    bool start(const std::string &binary, const std::string &uri, const std::string &dir, int index,
               const std::vector<std::string> &extraEnv)
    {
        m_log = dir + "/server-" + std::to_string(index) + ".log";
        const std::string dataDir = "KESTRUN_SERVER_DATA_DIR=" + dir;
        std::vector<std::string> args = {binary, "--listen", "127.0.0.1:0", "--db", uri};
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envText;
        for (char **e = environ; *e; ++e)
            envText.emplace_back(*e);
        envText.push_back(dataDir);
        envText.push_back("KESTRUN_SERVER_THREADS=16");
        envText.insert(envText.end(), extraEnv.begin(), extraEnv.end());
        std::vector<char *> envp;
        for (auto &e : envText)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_log.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            return false;
        for (int i = 0; i < 300; ++i) {
            std::ifstream in(m_log);
            std::stringstream text;
            text << in.rdbuf();
            const std::string log = text.str();
            const auto at = log.find("listening on 127.0.0.1:");
            if (at != std::string::npos) {
                m_port = std::atoi(log.c_str() + at + 23);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // A server still waiting on stalled AI answers would hold the benchmark
    // for their whole minute: it gets a few seconds, then is killed.
    ~Server()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    int port() const { return m_port; }

private:
    pid_t m_pid = -1;
    int m_port = 0;
    std::string m_log;
};

// Gives the same id for the same pair in every round, so later rounds meet the records of earlier
// ones. User 1, record 255 becomes b0000000-0000-4000-0001-0000000000ff.
std::string recordId(int user, int record)
{
    char id[48];
    std::snprintf(id, sizeof id, "b0000000-0000-4000-%04x-%012x", user, record);
    return id;
}

// Per-request latencies of one run, in microseconds.
class Latencies
{
public:
    // Takes a thread's whole batch at once, so threads do not contend for the lock between timed
    // requests.
    void add(const std::vector<double> &values)
    {
        std::lock_guard lock(m_mutex);
        m_values.insert(m_values.end(), values.begin(), values.end());
    }
    // Sorts the stored values in place and picks by rank: with 1000 values, p = 0.99 gives index
    // 990. The min keeps p = 1 inside the vector.
    double percentile(double p)
    {
        std::lock_guard lock(m_mutex);
        if (m_values.empty())
            return 0;
        std::sort(m_values.begin(), m_values.end());
        return m_values[std::min(m_values.size() - 1, std::size_t(p * m_values.size()))];
    }
    // Reads without the lock, so call it only once the threads that add values have been joined.
    std::size_t count() const { return m_values.size(); }

private:
    std::mutex m_mutex;
    std::vector<double> m_values;
};

// One user's sync as the client runs it: the id list, a version check per
// record, then the newer side's copy moves. `round` decides which records
// changed locally (uploaded) and which changed in the cloud (downloaded).
bool syncRun(const User &user, int userIndex, int records, int round, std::int64_t version,
             std::vector<double> *latencies)
{
    // One client serves the whole run, and keep-alive lets its requests share a connection instead
    // of paying for a new one each time.
    httplib::Client client("127.0.0.1", user.port);
    client.set_keep_alive(true);
    // Without this, small writes could be held back by Nagle's algorithm and the wait would count
    // as server latency.
    client.set_tcp_nodelay(true);
    client.set_read_timeout(60, 0);
    const httplib::Headers headers = {{"itoken", user.token}};
    // Records the time of failed requests too. Success means that a response arrived and its
    // status is 200.
    const auto timed = [&](auto &&request) {
        const auto start = Clock::now();
        auto result = request();
        latencies->push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        return result && result->status == 200;
    };
    if (!timed([&] { return client.Get("/syncs/ids", headers); }))
        return false;
    for (int r = 0; r < records; ++r) {
        const std::string id = recordId(userIndex, r);
        if (!timed([&] { return client.Get("/syncs/version/0/" + id, headers); }))
            return false;
    }
    for (int r = 0; r < records; ++r) {
        const std::string id = recordId(userIndex, r);
        bool ok = false;
        // Half of the records go each way, and the halves swap with each round: record 4 is
        // uploaded in round 2 and downloaded in round 3.
        if ((r + round) % 2 == 0) {
            const Json body = {
                {"id", id}, {"type", 0}, {"content", std::string(600, 'c')}, {"version", version}};
            ok = timed(
                [&] { return client.Post("/syncs", headers, body.dump(), "application/json"); });
        } else {
            ok = timed([&] { return client.Get("/syncs/one/" + id, headers); });
        }
        if (!ok)
            return false;
    }
    return true;
}

// Works on a copy, so the caller's order stays. Needs at least one value; for an even count it
// takes the upper middle one, so 1, 2, 3, 4 gives 3.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string spread(const std::vector<double> &values, const char *format)
{
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    char text[96];
    std::snprintf(text, sizeof text, format, median(values), *lo, *hi);
    return text;
}

// A connection from 127.0.0.(2 + index / 50) that holds a place on the
// server; -1 when it could not connect.
int holdConnection(int index, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl((127u << 24) | std::uint32_t(2 + index / 50));
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(std::uint16_t(port));
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    ::connect(fd, reinterpret_cast<sockaddr *>(&remote), sizeof remote);
    return fd;
}

// Idle and slow connections held open (and reopened) until stopped.
class Crowd
{
public:
    Crowd(int idle, int slow, int port)
        : m_port(port)
        , m_idle(idle)
    {
        m_fds.resize(std::size_t(idle + slow), -1);
        m_thread = std::thread([this] { run(); });
    }
    ~Crowd()
    {
        m_stop = true;
        m_thread.join();
        for (int fd : m_fds)
            if (fd >= 0)
                ::close(fd);
    }
    int reopened() const { return m_reopened; }

private:
    void run()
    {
        const std::string header = "POST /user/login HTTP/1.1\r\nHost: bench\r\n";
        std::size_t step = 0;
        while (!m_stop) {
            for (std::size_t i = 0; i < m_fds.size(); ++i) {
                int &fd = m_fds[i];
                if (fd >= 0) {
                    pollfd p{fd, POLLIN, 0};
                    char sink[512];
                    if (::poll(&p, 1, 0) > 0 && ::recv(fd, sink, sizeof sink, 0) <= 0) {
                        ::close(fd);
                        fd = -1;
                        ++m_reopened;
                    }
                }
                if (fd < 0)
                    fd = holdConnection(int(i), m_port);
                if (fd >= 0 && int(i) >= m_idle && step % 4 == 0)
                    ::send(fd, &header[(step / 4) % header.size()], 1, MSG_NOSIGNAL);
            }
            ++step;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    }

    int m_port;
    int m_idle;
    std::vector<int> m_fds;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_reopened{0};
    std::thread m_thread;
};

// Seconds each probe took; a probe that failed or got no answer within the
// time-out counts as the time-out, so a server that stops answering shows in
// the percentiles instead of dropping out of them.
class Probes
{
public:
    void add(double seconds) { m_seconds.push_back(seconds); }
    void fail(double timeout)
    {
        m_seconds.push_back(timeout);
        ++m_failed;
    }
    double at(double p) const
    {
        if (m_seconds.empty())
            return 0;
        std::vector<double> sorted = m_seconds;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, std::size_t(p * sorted.size()))];
    }
    int failed() const { return m_failed; }
    int count() const { return int(m_seconds.size()); }

private:
    std::vector<double> m_seconds;
    int m_failed = 0;
};

// One real login (Argon2id included) on a new connection.
void timedLogin(int port, int timeout, Probes *probes)
{
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(timeout, 0);
    client.set_read_timeout(timeout, 0);
    client.set_write_timeout(timeout, 0);
    const httplib::MultipartFormDataItems form = {{"name", "user0", "", ""},
                                                  {"pwd", "bench-password", "", ""}};
    const auto start = Clock::now();
    const auto result = client.Post("/user/login", form);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    if (!result || result->status != 200 ||
        result->body.find("\"success\":true") == std::string::npos)
        probes->fail(timeout);
    else
        probes->add(took);
}

// One record upload of a record the server has not seen, on a new connection.
void timedUpload(int port, int timeout, const std::string &token, const std::string &id,
                 Probes *probes)
{
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(timeout, 0);
    client.set_read_timeout(timeout, 0);
    client.set_write_timeout(timeout, 0);
    client.set_tcp_nodelay(true);
    const Json body = {{"id", id}, {"type", 0}, {"content", std::string(600, 'c')}, {"version", 1}};
    const auto start = Clock::now();
    const auto result = client.Post("/syncs", {{"itoken", token}}, body.dump(), "application/json");
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    if (!result || result->status != 200)
        probes->fail(timeout);
    else
        probes->add(took);
}

void report(const char *name, const Probes &probes)
{
    std::printf("  %s: %d of %d answered, p50 %.3f s, p99 %.3f s, slowest %.3f s\n", name,
                probes.count() - probes.failed(), probes.count(), probes.at(0.5), probes.at(0.99),
                probes.at(1.0));
    std::printf("RESULT %s_p50_s %.3f\nRESULT %s_p99_s %.3f\nRESULT %s_failed %d\n", name,
                probes.at(0.5), name, probes.at(0.99), name, probes.failed());
}

// Real logins, one after another, while the crowd holds its connections.
void loginsUnderCrowd(const Options &o, int port)
{
    Crowd crowd(o.idle, o.slow, port);
    // Let the crowd connect and start trickling.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    Probes logins;
    for (int i = 0; i < o.logins; ++i) {
        timedLogin(port, o.timeout, &logins);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::printf("  with %d idle + %d slow connections held (crowd connections reopened %d):\n",
                o.idle, o.slow, crowd.reopened());
    report("crowd_login", logins);
}

// The fake AI backend (server/tests) as a child process, its port read from
// the first line it prints.
class FakeAi
{
public:
    bool start(const std::string &binary)
    {
        int out[2];
        if (::pipe(out) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> args = {binary, "--mode", "answer"};
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (rc != 0) {
            ::close(out[0]);
            m_pid = -1;
            return false;
        }
        std::string line;
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        m_port = std::atoi(line.c_str());
        return m_port > 0;
    }
    ~FakeAi()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    int port() const { return m_port; }

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

// AI questions held open: each asks with a prompt that makes the fake
// backend send one piece and then stay silent for a minute, so every answer
// stays open (the server's silence limit is longer). From 127.0.1.x, 50 per
// address, apart from the crowd's addresses. What arrives is read and
// dropped, so a server never waits on a full socket.
class AiStreams
{
public:
    AiStreams(int count, int port, const std::string &token)
    {
        const std::string body =
            Json({{"data", "[[stall]] why is the disk full?"}, {"type", 1}}).dump();
        const std::string request =
            "POST /api/generate HTTP/1.1\r\nHost: bench\r\nitoken: " + token +
            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n\r\n" + body;
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = htonl((127u << 24) | (1u << 8) | std::uint32_t(2 + i / 50));
            sockaddr_in remote{};
            remote.sin_family = AF_INET;
            remote.sin_port = htons(std::uint16_t(port));
            remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
                ::connect(fd, reinterpret_cast<sockaddr *>(&remote), sizeof remote) != 0 ||
                ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
                    ssize_t(request.size())) {
                ::close(fd);
                continue;
            }
            m_fds.push_back(fd);
        }
        m_answering.resize(m_fds.size(), false);
        m_thread = std::thread([this] { drain(); });
    }
    ~AiStreams()
    {
        m_stop = true;
        m_thread.join();
        for (int fd : m_fds)
            ::close(fd);
    }
    int opened() const { return int(m_fds.size()); }
    // Streams that got the start of an answer, and streams the server closed.
    int answering() const { return m_answeringCount; }
    int closed() const { return m_closed; }

private:
    void drain()
    {
        std::vector<pollfd> polls;
        for (int fd : m_fds)
            polls.push_back({fd, POLLIN, 0});
        while (!m_stop) {
            if (::poll(polls.data(), polls.size(), 100) <= 0)
                continue;
            for (std::size_t i = 0; i < polls.size(); ++i) {
                if (!(polls[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                char sink[4096];
                const ssize_t n = ::recv(polls[i].fd, sink, sizeof sink, 0);
                if (n > 0 && !m_answering[i]) {
                    m_answering[i] = true;
                    ++m_answeringCount;
                } else if (n <= 0) {
                    polls[i].fd = -polls[i].fd - 1; // poll skips it from now on
                    ++m_closed;
                }
            }
        }
    }

    std::vector<int> m_fds;
    std::vector<bool> m_answering;
    std::atomic<int> m_answeringCount{0};
    std::atomic<int> m_closed{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Logins and uploads, alternating, first with nothing else going on, then
// with the AI streams held open.
void probesBesideAiStreams(const Options &o, int port, const std::string &token)
{
    int serial = 0;
    const auto probe = [&](Probes *logins, Probes *uploads) {
        for (int i = 0; i < o.probes; ++i) {
            timedLogin(port, o.timeout, logins);
            timedUpload(port, o.timeout, token, recordId(0xfffe, ++serial), uploads);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    };
    Probes quietLogins, quietUploads;
    probe(&quietLogins, &quietUploads);
    std::printf("  without AI streams:\n");
    report("quiet_login", quietLogins);
    report("quiet_upload", quietUploads);

    AiStreams streams(o.aiStreams, port, token);
    // Let the server take every question and ask the backend.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    Probes busyLogins, busyUploads;
    probe(&busyLogins, &busyUploads);
    std::printf("  with %d AI streams open (%d of them answering, %d closed by the end):\n",
                streams.opened(), streams.answering(), streams.closed());
    report("streams_login", busyLogins);
    report("streams_upload", busyUploads);
    std::printf("RESULT streams_opened %d\nRESULT streams_answering %d\nRESULT streams_closed %d\n",
                streams.opened(), streams.answering(), streams.closed());
}
} // namespace

int main(int argc, char **argv)
{
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--db")
            o.backend = value;
        else if (key == "--instances")
            o.instances = std::stoi(value);
        else if (key == "--users")
            o.users = std::stoi(value);
        else if (key == "--records")
            o.records = std::stoi(value);
        else if (key == "--runs")
            o.runs = std::stoi(value);
        else if (key == "--threads")
            o.threads = std::stoi(value);
        else if (key == "--server")
            o.server = value;
        else if (key == "--idle")
            o.idle = std::stoi(value);
        else if (key == "--slow")
            o.slow = std::stoi(value);
        else if (key == "--logins")
            o.logins = std::stoi(value);
        else if (key == "--timeout")
            o.timeout = std::stoi(value);
        else if (key == "--ai-streams")
            o.aiStreams = std::stoi(value);
        else if (key == "--probes")
            o.probes = std::stoi(value);
        else if (key == "--ai-backend")
            o.aiBackend = value;
    }
    std::signal(SIGPIPE, SIG_IGN);
    // The crowd needs a descriptor per connection.
    if (rlimit files{}; getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    PasswordHasher::initialise();
    char dirTemplate[] = "/tmp/kestrun-bench-XXXXXX";
    const std::string dir = mkdtemp(dirTemplate);

    std::string uri;
    std::string pgAdmin;
    std::string pgName;
    if (o.backend == "postgres") {
        const char *admin = std::getenv("KESTRUN_PG_URI");
        if (!admin) {
            std::cerr << "bench_server: KESTRUN_PG_URI is not set\n";
            return 2;
        }
        pgAdmin = admin;
        pgName = "bench_" + std::to_string(getpid());
        pqxx::connection c(pgAdmin);
        pqxx::nontransaction(c).exec("CREATE DATABASE " + pgName);
        uri = pgAdmin.substr(0, pgAdmin.rfind('/') + 1) + pgName;
    } else {
        uri = "sqlite://" + dir + "/bench.db";
    }

    // Accounts and logins straight into the database: a hundred Argon2id
    // logins would only measure the password hash.
    std::vector<User> users(o.users);
    {
        auto storage = openStorage(uri);
        storage->migrate();
        const std::string hash = PasswordHasher::hash("bench-password");
        for (int u = 0; u < o.users; ++u) {
            const std::string name = "user" + std::to_string(u);
            storage->addUser(name, name + "@example.org", hash, 0);
            users[u].token = PasswordHasher::newToken();
            storage->addToken(storage->findUser(name)->id,
                              PasswordHasher::tokenDigest(users[u].token), 4102444800);
        }
    }
    FakeAi fakeAi;
    std::vector<std::string> serverEnv;
    if (o.aiStreams > 0) {
        if (!fakeAi.start(o.aiBackend)) {
            std::cerr << "bench_server: the fake AI backend did not start\n";
            return 1;
        }
        serverEnv = {"KESTRUN_SERVER_AI_BACKEND=ollama",
                     "KESTRUN_SERVER_AI_URL=http://127.0.0.1:" + std::to_string(fakeAi.port()),
                     "KESTRUN_SERVER_AI_MODEL=bench-model"};
    }
    std::vector<std::unique_ptr<Server>> servers;
    for (int i = 0; i < o.instances; ++i) {
        servers.push_back(std::make_unique<Server>());
        if (!servers.back()->start(o.server, uri, dir, i, serverEnv)) {
            std::cerr << "bench_server: kestrun-server did not start (log in " << dir << ")\n";
            return 1;
        }
    }
    for (int u = 0; u < o.users; ++u)
        users[u].port = servers[u % o.instances]->port();

    std::printf("kestrun-server, %s, %d instance(s): %d users x %d records, %d client threads\n",
                o.backend.c_str(), o.instances, o.users, o.records, o.threads);
    std::vector<double> rates, p50s, p99s, singles;
    // Round 0 fills the database (the first sync of every user); the rounds
    // after it are the measured ones.
    for (int round = 0; o.runs > 0 && round <= o.runs; ++round) {
        Latencies latencies;
        std::atomic<int> next{0};
        std::atomic<int> failed{0};
        const auto start = Clock::now();
        std::vector<std::thread> threads;
        for (int t = 0; t < o.threads; ++t) {
            threads.emplace_back([&] {
                std::vector<double> mine;
                for (int u = next++; u < o.users; u = next++) {
                    if (!syncRun(users[u], u, o.records, round, 2 * round + 2, &mine))
                        ++failed;
                }
                latencies.add(mine);
            });
        }
        for (auto &t : threads)
            t.join();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (failed) {
            std::cerr << "bench_server: " << failed << " sync runs failed\n";
            return 1;
        }
        // One user alone, as a person waits for their sync to finish.
        std::vector<double> ignored;
        const auto singleStart = Clock::now();
        syncRun(users[0], 0, o.records, round + 1, 2 * round + 3, &ignored);
        const double single = std::chrono::duration<double>(Clock::now() - singleStart).count();
        if (round == 0)
            continue;
        rates.push_back(latencies.count() / seconds);
        p50s.push_back(latencies.percentile(0.50) / 1000);
        p99s.push_back(latencies.percentile(0.99) / 1000);
        singles.push_back(single);
        std::printf("  run %d: %.0f requests/s, p50 %.2f ms, p99 %.2f ms, one user's run %.3f s\n",
                    round, rates.back(), p50s.back(), p99s.back(), single);
        std::printf("RESULT sync_rate %.0f\nRESULT sync_p50_ms %.2f\nRESULT sync_p99_ms %.2f\n"
                    "RESULT sync_single_s %.3f\n",
                    rates.back(), p50s.back(), p99s.back(), single);
    }
    if (o.logins > 0)
        loginsUnderCrowd(o, servers.front()->port());
    if (o.aiStreams > 0)
        probesBesideAiStreams(o, servers.front()->port(), users[std::min(1, o.users - 1)].token);
    if (!rates.empty())
        std::printf("  median (min-max): %s requests/s, p50 %s ms, p99 %s ms, "
                    "one %d-record run %s s\n",
                    spread(rates, "%.0f (%.0f-%.0f)").c_str(),
                    spread(p50s, "%.2f (%.2f-%.2f)").c_str(),
                    spread(p99s, "%.2f (%.2f-%.2f)").c_str(), o.records,
                    spread(singles, "%.3f (%.3f-%.3f)").c_str());
    servers.clear();
    if (!pgName.empty()) {
        pqxx::connection c(pgAdmin);
        pqxx::nontransaction(c).exec("DROP DATABASE IF EXISTS " + pgName + " WITH (FORCE)");
    }
    std::filesystem::remove_all(dir);
    return 0;
}
