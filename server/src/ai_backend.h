#pragma once

#include "server_config.h"

#include <functional>
#include <string>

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

    // Asks and hands each piece of the answer to `emit` as it arrives;
    // `emit` returns false when nobody listens any more, which ends the
    // exchange. Returns an empty text after a complete answer, otherwise
    // why the answer ended (safe to show and to log: no prompt, answer or key).
    std::string generate(int type, const std::string &prompt,
                         const std::function<bool(const std::string &)> &emit) const;

private:
    Style m_style = Style::None;
    std::string m_schemeHostPort;
    std::string m_pathPrefix;
    std::string m_model;
    std::string m_apiKey;
    int m_timeoutSeconds = 120;
};
