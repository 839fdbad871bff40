/*
 * Turns a question into an HTTP request for one of two AI service styles, and the service's byte
 * stream back into answer steps. The constructor derives style, host, port and path prefix from
 * the configuration once, and request() only reads them. A decoder cuts its input at newlines and
 * gives each line to the parser for its style, which yields text, completion or an error. It keeps
 * an unfinished line between calls, so each answer needs a decoder of its own.
 */
#include "ai_backend.h"

#include <nlohmann/json.hpp>

namespace {
using Json = nlohmann::json;

using Step = AiBackend::Step;

Step ollamaLine(const std::string &line)
{
    Step step;
    if (line.empty())
        return step;
    // With exceptions off, broken JSON comes back as a discarded value, which is no object, so one
    // test covers bad syntax and a wrong kind of value.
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
    // The closing object may carry text as well as the flag, so both travel in the same step.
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
    // The end marker is not JSON, so it has to be caught before the parser would report it as a
    // format error.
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
    // An event without choices is no failure: the empty step is dropped by feed() and the stream
    // goes on.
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
    // Any other value leaves the style at None, which makes configured() false.
    if (config.aiBackend == "ollama")
        m_style = Style::Ollama;
    else if (config.aiBackend == "openai")
        m_style = Style::OpenAi;
    const auto hostStart = config.aiUrl.find("://");
    const auto pathStart =
        hostStart == std::string::npos ? std::string::npos : config.aiUrl.find('/', hostStart + 3);
    // "https://host:port/some/prefix": scheme, host and port name the
    // connection, the paths go under the prefix.
    const std::string schemeHostPort = config.aiUrl.substr(0, pathStart);
    m_tls = schemeHostPort.rfind("https://", 0) == 0;
    std::string hostPort =
        hostStart == std::string::npos ? schemeHostPort : schemeHostPort.substr(hostStart + 3);
    m_port = m_tls ? "443" : "80";
    // The colons inside a bracketed IPv6 address are not port separators, so this case comes
    // before the search for the last colon. "[::1]:8443" gives host "::1" and port "8443"; without
    // a port the scheme's default stays.
    if (!hostPort.empty() && hostPort.front() == '[') {
        const auto close = hostPort.find(']');
        m_host = hostPort.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        if (close != std::string::npos && close + 1 < hostPort.size() && hostPort[close + 1] == ':')
            m_port = hostPort.substr(close + 2);
    } else if (const auto colon = hostPort.rfind(':'); colon != std::string::npos) {
        m_host = hostPort.substr(0, colon);
        m_port = hostPort.substr(colon + 1);
    } else {
        m_host = hostPort;
    }
    if (pathStart != std::string::npos)
        m_pathPrefix = config.aiUrl.substr(pathStart);
    // request() appends paths that start with a slash, so "/base/" is cut to "/base" and a lone
    // "/" to nothing.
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
    // ApiServer::generate() takes the empty text as the sign of an unknown kind, so a new kind
    // needs a case here.
    default:
        return {};
    }
}

AiBackend::Outgoing AiBackend::request(int type, const std::string &prompt) const
{
    Outgoing out;
    out.tls = m_tls;
    out.host = m_host;
    out.port = m_port;
    Json body;
    if (m_style == Style::Ollama) {
        out.target = m_pathPrefix + "/api/generate";
        body = {{"model", m_model},
                {"prompt", prompt},
                {"system", systemPrompt(type)},
                {"stream", true}};
    } else {
        out.target = m_pathPrefix + "/v1/chat/completions";
        body = {{"model", m_model},
                {"stream", true},
                {"messages",
                 {{{"role", "system"}, {"content", systemPrompt(type)}},
                  {{"role", "user"}, {"content", prompt}}}}};
        if (!m_apiKey.empty())
            out.headers.emplace_back("Authorization", "Bearer " + m_apiKey);
    }
    // With the replace handler, invalid UTF-8 in the prompt becomes a replacement character
    // instead of making dump() throw.
    out.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    out.headers.emplace_back("Content-Type", "application/json");
    return out;
}

std::vector<AiBackend::Step> AiBackend::Decoder::feed(std::string_view bytes)
{
    std::vector<Step> steps;
    m_buffer.append(bytes);
    std::size_t start = 0;
    // Fed "ab" and then "c\nd", the first call returns nothing and keeps "ab"; the second parses
    // "abc" and keeps "d".
    for (auto end = m_buffer.find('\n'); end != std::string::npos;
         end = m_buffer.find('\n', start)) {
        std::string line = m_buffer.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        Step step = m_style == Style::Ollama ? ollamaLine(line) : openAiLine(line);
        const bool last = !step.error.empty() || step.done;
        if (!step.text.empty() || last)
            steps.push_back(std::move(step));
        // Whatever follows the end or an error is dropped, as it is no longer part of the answer.
        if (last) {
            m_buffer.clear();
            return steps;
        }
    }
    m_buffer.erase(0, start);
    return steps;
}
