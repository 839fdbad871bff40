#pragma once

#include "server_config.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The AI service the operator configured, spoken to in its own style:
// Ollama-style (POST {base}/api/generate, one JSON object per line) or
// OpenAI-style (POST {base}/v1/chat/completions, server-sent events). It
// turns one question into a stream of answer text.
class AiBackend
{
public:
    enum class Style
    {
        None,
        Ollama,
        OpenAi
    };

    explicit AiBackend(const ServerConfig &config);

    bool configured() const { return m_style != Style::None; }

    // The instruction that frames a question of the given kind (1 a question
    // about servers and shells, 2 selected terminal text to explain, 3 a
    // command to write); empty for an unknown kind.
    static std::string systemPrompt(int type);

    // The request that asks the backend one question.
    struct Outgoing
    {
        bool tls = false;
        std::string host;
        std::string port;
        std::string target;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
    };
    Outgoing request(int type, const std::string &prompt) const;
    // Longest silence inside an answer.
    int timeoutSeconds() const { return m_timeoutSeconds; }

    // The outcome of one line of the backend's answer.
    struct Step
    {
        std::string text;  // answer text to pass on
        bool done = false; // the backend said the answer is complete
        std::string error; // the backend reported a failure (safe to show and log)
    };
    // Turns the backend's byte stream into steps: a line may arrive in
    // several pieces, and several lines in one.
    class Decoder
    {
    public:
        explicit Decoder(Style style)
            : m_style(style)
        {}
        std::vector<Step> feed(std::string_view bytes);

    private:
        Style m_style;
        std::string m_buffer;
    };
    Decoder decoder() const { return Decoder(m_style); }

private:
    Style m_style = Style::None;
    bool m_tls = false;
    std::string m_host;
    std::string m_port;
    std::string m_pathPrefix;
    std::string m_model;
    std::string m_apiKey;
    int m_timeoutSeconds = 120;
};
