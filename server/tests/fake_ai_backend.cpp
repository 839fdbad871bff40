// A stand-in AI backend for tests: answers in both styles the sync server
// forwards to, with a fixed answer built from what it was asked, so a test
// can check the prompt, the system prompt and the model that arrived.
//
//   fake_ai_backend [--mode answer|stall|fail|drop] [--api-key KEY] [--port N]
//
// It listens on 127.0.0.1 (a free port unless --port is given) and prints
// the port, alone on the first line of standard output, once it accepts
// connections. Modes: "answer" streams the whole answer; "stall" sends the
// first piece and then nothing more (for a minute); "fail" answers HTTP 500; "drop" sends
// two pieces and closes the connection mid-stream. A prompt that starts
// with "[[stall]]", "[[fail]]" or "[[drop]]" picks that mode for its own
// request. A prompt that starts with "[[echo]]" is answered with the rest of
// the prompt alone, so a test knows the answer's exact length. With
// --api-key, the OpenAI-style endpoint refuses requests without
// "Authorization: Bearer KEY".
//
// It also answers the desktop client's own request ({"data", "type"} at
// "/api/generate") in the sync server's place: plain text "type N: data", in
// pieces sent 30 ms apart, each cut inside a multi-byte character, so the
// client meets characters split over two chunks and sees which type arrived.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <httplib.h>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace {
using Json = nlohmann::json;

std::atomic<bool> g_stopping{false};

struct Options
{
    std::string mode = "answer";
    std::string apiKey;
    int port = 0;
};

const std::string kEchoMarker = "[[echo]]";

// Pieces of five characters each, multi-byte characters kept whole.
std::vector<std::string> piecesOf(const std::string &text)
{
    std::vector<std::string> pieces;
    std::string piece;
    int characters = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        piece += text.substr(i, length);
        i += length;
        if (++characters == 5) {
            pieces.push_back(piece);
            piece.clear();
            characters = 0;
        }
    }
    if (!piece.empty())
        pieces.push_back(piece);
    return pieces;
}

// The answer, in pieces of a few characters each; it holds multi-byte
// characters so that splitting them is exercised.
std::vector<std::string> answerPieces(const std::string &model, const std::string &system,
                                      const std::string &prompt)
{
    return piecesOf("model: " + model + "\nsystem: " + system + "\nprompt: " + prompt +
                    "\nGrüße aus 東京 🚀 — fin.\n");
}

// The answer to prompt: its own text after the echo marker, or the fixed one.
std::vector<std::string> answerFor(const std::string &model, const std::string &system,
                                   const std::string &prompt)
{
    if (prompt.rfind(kEchoMarker, 0) == 0)
        return piecesOf(prompt.substr(kEchoMarker.size()));
    return answerPieces(model, system, prompt);
}

std::string modeFor(const std::string &prompt, const std::string &fallback)
{
    for (const char *mode : {"stall", "fail", "drop"}) {
        if (prompt.rfind(std::string("[[") + mode + "]]", 0) == 0)
            return mode;
    }
    return fallback;
}

// Sends each line in two writes, cut inside its first multi-byte character
// when it has one, so the receiver meets a character split over two chunks.
bool writeSplit(httplib::DataSink &sink, const std::string &line, int pauseMs = 2)
{
    std::size_t cut = line.size() / 2;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (static_cast<unsigned char>(line[i]) >= 0xC0) {
            cut = i + 1;
            break;
        }
    }
    if (!sink.write(line.data(), cut))
        return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    return sink.write(line.data() + cut, line.size() - cut);
}

// A peer that went away still looks writable here, so the silence is
// bounded: a minute, far beyond any client's patience in a test.
void stall(httplib::DataSink &sink)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!g_stopping && sink.is_writable() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Streams `lines` (already framed for the style) under `mode`.
void stream(httplib::Response &res, const std::string &contentType, std::vector<std::string> lines,
            const std::string &finalLine, const std::string &mode)
{
    if (mode == "fail") {
        res.status = 500;
        res.set_content(R"({"error":"the fake backend was told to fail"})", "application/json");
        return;
    }
    auto shared = std::make_shared<std::vector<std::string>>(std::move(lines));
    res.set_chunked_content_provider(
        contentType, [shared, finalLine, mode](std::size_t, httplib::DataSink &sink) {
            for (std::size_t i = 0; i < shared->size(); ++i) {
                if (mode == "stall" && i == 1) {
                    stall(sink);
                    return false;
                }
                if (mode == "drop" && i == 2)
                    return false; // closes the connection without the last chunk
                if (!writeSplit(sink, (*shared)[i]))
                    return false;
            }
            if (!finalLine.empty() && !sink.write(finalLine.data(), finalLine.size()))
                return false;
            sink.done();
            return true;
        });
}

bool parseArguments(int argc, char **argv, Options *options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return false;
        const std::string value = argv[++i];
        if (arg == "--mode" &&
            (value == "answer" || value == "stall" || value == "fail" || value == "drop"))
            options->mode = value;
        else if (arg == "--api-key")
            options->apiKey = value;
        else if (arg == "--port")
            options->port = std::stoi(value);
        else
            return false;
    }
    return true;
}
} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parseArguments(argc, argv, &options)) {
        std::cerr << "usage: fake_ai_backend [--mode answer|stall|fail|drop] [--api-key KEY] "
                     "[--port N]\n";
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    // Blocked before any thread starts, so only the stopper below sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    httplib::Server server;
    // Stalled answers hold their thread; leave plenty for the others.
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };

    server.Post("/api/generate", [&](const httplib::Request &req, httplib::Response &res) {
        const Json body = Json::parse(req.body, nullptr, false);
        if (body.is_object() && body.value("data", Json()).is_string() &&
            body.value("type", Json()).is_number_integer()) {
            const std::string text = "type " + std::to_string(body["type"].get<int>()) + ": " +
                                     body["data"].get<std::string>();
            auto pieces = std::make_shared<std::vector<std::string>>(piecesOf(text));
            res.set_chunked_content_provider(
                "text/plain; charset=utf-8", [pieces](std::size_t, httplib::DataSink &sink) {
                    for (const std::string &piece : *pieces) {
                        if (!writeSplit(sink, piece, 30))
                            return false;
                        std::this_thread::sleep_for(std::chrono::milliseconds(30));
                    }
                    sink.done();
                    return true;
                });
            return;
        }
        if (!body.is_object() || !body.value("prompt", Json()).is_string()) {
            res.status = 400;
            res.set_content(R"({"error":"prompt is required"})", "application/json");
            return;
        }
        const std::string model = body.value("model", "");
        const std::string prompt = body["prompt"].get<std::string>();
        std::vector<std::string> lines;
        for (const std::string &piece : answerFor(model, body.value("system", ""), prompt))
            lines.push_back(Json({{"model", model}, {"response", piece}, {"done", false}}).dump() +
                            "\n");
        const std::string last =
            Json({{"model", model}, {"response", ""}, {"done", true}}).dump() + "\n";
        stream(res, "application/x-ndjson", std::move(lines), last, modeFor(prompt, options.mode));
    });

    server.Post("/v1/chat/completions", [&](const httplib::Request &req, httplib::Response &res) {
        if (!options.apiKey.empty() &&
            req.get_header_value("Authorization") != "Bearer " + options.apiKey) {
            res.status = 401;
            res.set_content(R"({"error":{"message":"invalid API key"}})", "application/json");
            return;
        }
        const Json body = Json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.value("messages", Json()).is_array() ||
            body.value("stream", false) != true) {
            res.status = 400;
            res.set_content(R"({"error":{"message":"messages and stream are required"}})",
                            "application/json");
            return;
        }
        std::string system;
        std::string prompt;
        for (const Json &message : body["messages"]) {
            if (message.value("role", "") == "system")
                system = message.value("content", "");
            else if (message.value("role", "") == "user")
                prompt = message.value("content", "");
        }
        const std::string model = body.value("model", "");
        std::vector<std::string> lines;
        for (const std::string &piece : answerFor(model, system, prompt)) {
            const Json event = {{"object", "chat.completion.chunk"},
                                {"choices", {{{"index", 0}, {"delta", {{"content", piece}}}}}}};
            lines.push_back("data: " + event.dump() + "\n\n");
        }
        stream(res, "text/event-stream", std::move(lines), "data: [DONE]\n\n",
               modeFor(prompt, options.mode));
    });

    const int port = options.port
                         ? (server.bind_to_port("127.0.0.1", options.port) ? options.port : -1)
                         : server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::cerr << "fake_ai_backend: cannot listen\n";
        return 1;
    }
    std::cout << port << std::endl;
    std::thread stopper([&server, stopSignals] {
        int received = 0;
        sigwait(&stopSignals, &received);
        g_stopping = true;
        server.stop();
    });
    server.listen_after_bind();
    stopper.join();
    return 0;
}
