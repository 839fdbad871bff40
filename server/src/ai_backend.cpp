#include "ai_backend.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace {
using Json = nlohmann::json;

// Reads the backend's byte stream line by line: a line may arrive in
// several pieces, and several lines in one.
class LineReader
{
public:
    // Calls `line` for each complete line; false when it asked to stop.
    template<typename OnLine> bool feed(const char *data, std::size_t length, OnLine &&line)
    {
        m_buffer.append(data, length);
        std::size_t start = 0;
        for (auto end = m_buffer.find('\n'); end != std::string::npos;
             end = m_buffer.find('\n', start)) {
            std::string text = m_buffer.substr(start, end - start);
            start = end + 1;
            if (!text.empty() && text.back() == '\r')
                text.pop_back();
            if (!line(text)) {
                m_buffer.clear();
                return false;
            }
        }
        m_buffer.erase(0, start);
        return true;
    }

private:
    std::string m_buffer;
};

// The outcome of one line of the backend's answer.
struct Step
{
    std::string text;  // answer text to pass on
    bool done = false; // the backend said the answer is complete
    std::string error; // the backend reported a failure
};

Step ollamaLine(const std::string &line)
{
    Step step;
    if (line.empty())
        return step;
    const Json json = Json::parse(line, nullptr, false);
    if (!json.is_object()) {
        step.error = "the AI backend sent something that is not its answer format";
        return step;
    }
    if (json.contains("error")) {
        step.error = "the AI backend reported an error";
        return step;
    }
    if (const auto it = json.find("response"); it != json.end() && it->is_string())
        step.text = it->get<std::string>();
    step.done = json.value("done", false) == true;
    return step;
}

Step openAiLine(const std::string &line)
{
    Step step;
    // Event names, ids and comments carry nothing of the answer.
    if (line.rfind("data:", 0) != 0)
        return step;
    std::string payload = line.substr(5);
    if (!payload.empty() && payload.front() == ' ')
        payload.erase(0, 1);
    if (payload == "[DONE]") {
        step.done = true;
        return step;
    }
    const Json json = Json::parse(payload, nullptr, false);
    if (!json.is_object()) {
        step.error = "the AI backend sent something that is not its answer format";
        return step;
    }
    if (json.contains("error")) {
        step.error = "the AI backend reported an error";
        return step;
    }
    const auto choices = json.find("choices");
    if (choices == json.end() || !choices->is_array() || choices->empty())
        return step;
    const Json &delta = (*choices)[0].value("delta", Json::object());
    if (const auto it = delta.find("content"); it != delta.end() && it->is_string())
        step.text = it->get<std::string>();
    return step;
}
} // namespace

AiBackend::AiBackend(const ServerConfig &config)
    : m_model(config.aiModel)
    , m_apiKey(config.aiApiKey)
    , m_timeoutSeconds(config.aiTimeoutSeconds)
{
    if (config.aiBackend == "ollama")
        m_style = Style::Ollama;
    else if (config.aiBackend == "openai")
        m_style = Style::OpenAi;
    // "https://host:port/some/prefix": the client takes the first part, the
    // paths go under the second.
    const auto hostStart = config.aiUrl.find("://");
    const auto pathStart =
        hostStart == std::string::npos ? std::string::npos : config.aiUrl.find('/', hostStart + 3);
    m_schemeHostPort = config.aiUrl.substr(0, pathStart);
    if (pathStart != std::string::npos)
        m_pathPrefix = config.aiUrl.substr(pathStart);
    while (!m_pathPrefix.empty() && m_pathPrefix.back() == '/')
        m_pathPrefix.pop_back();
}

std::string AiBackend::systemPrompt(int type)
{
    switch (type) {
    case 1:
        return "You are the assistant of an SSH client. Answer the user's question about "
               "servers, shells and system administration concisely, in Markdown, in the "
               "language of the question.";
    case 2:
        return "You are the assistant of an SSH client. The user selected the following text "
               "in a terminal. Explain what it shows or means and point out anything that "
               "needs attention, concisely, in Markdown.";
    case 3:
        return "You write shell commands. Reply with only the command that does what the user "
               "describes: no explanation, no Markdown, no code fences.";
    default:
        return {};
    }
}

std::string AiBackend::generate(int type, const std::string &prompt,
                                const std::function<bool(const std::string &)> &emit) const
{
    if (m_style == Style::None)
        return "AI backend not configured";

    httplib::Client client(m_schemeHostPort);
    client.set_connection_timeout(10, 0);
    // Between two pieces of the answer, not for the whole of it: a long
    // answer is fine, a silent backend is not.
    client.set_read_timeout(m_timeoutSeconds, 0);
    client.set_write_timeout(30, 0);

    httplib::Request request;
    request.method = "POST";
    Json body;
    if (m_style == Style::Ollama) {
        request.path = m_pathPrefix + "/api/generate";
        body = {{"model", m_model},
                {"prompt", prompt},
                {"system", systemPrompt(type)},
                {"stream", true}};
    } else {
        request.path = m_pathPrefix + "/v1/chat/completions";
        body = {{"model", m_model},
                {"stream", true},
                {"messages",
                 {{{"role", "system"}, {"content", systemPrompt(type)}},
                  {{"role", "user"}, {"content", prompt}}}}};
        if (!m_apiKey.empty())
            request.set_header("Authorization", "Bearer " + m_apiKey);
    }
    request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    request.set_header("Content-Type", "application/json");

    int status = 0;
    bool done = false;
    bool listenerGone = false;
    std::string reported;
    LineReader reader;
    request.response_handler = [&status](const httplib::Response &response) {
        status = response.status;
        return status == 200;
    };
    request.content_receiver = [&](const char *data, std::size_t length, std::uint64_t,
                                   std::uint64_t) {
        return reader.feed(data, length, [&](const std::string &line) {
            const Step step = m_style == Style::Ollama ? ollamaLine(line) : openAiLine(line);
            if (!step.error.empty()) {
                reported = step.error;
                return false;
            }
            if (!step.text.empty() && !emit(step.text)) {
                listenerGone = true;
                return false;
            }
            if (step.done)
                done = true;
            return !done;
        });
    };

    const httplib::Result result = client.send(request);
    if (!reported.empty())
        return reported;
    if (listenerGone)
        return "the client went away";
    if (done)
        return {};
    if (status != 0 && status != 200)
        return "the AI backend answered with HTTP status " + std::to_string(status);
    switch (result.error()) {
    case httplib::Error::Connection:
        return "the AI backend is unreachable";
    case httplib::Error::Read:
        return status == 0 ? "the AI backend did not answer in time"
                           : "the AI backend stopped answering";
    case httplib::Error::SSLConnection:
    case httplib::Error::SSLServerVerification:
        return "the AI backend's TLS connection failed";
    default:
        break;
    }
    return "the AI backend ended its answer early";
}
