/*
 * Turns a raw request target and body into the path, parameters and form fields of an httplib
 * request. fill() decodes the target first, then picks the body parser by Content-Type; for a
 * multipart form it takes the boundary from that header and hands it to parseMultipart(). The
 * header and body must therefore already be in the request when fill() is called. Header
 * parameters, in the request and in a part alike, are read by one helper.
 */
#include "request_form.h"

#include <algorithm>
#include <cctype>

namespace {
bool startsWithNoCase(const std::string &text, const std::string &prefix)
{
    // The length test comes first because std::equal reads as many characters of text as prefix
    // has.
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// The value of `key="value"` or `key=value` in a header's parameter list.
std::string parameter(const std::string &header, const std::string &key)
{
    // The search starts at the first semicolon, so the leading value, such as form-data, is not
    // taken for a parameter. In `form-data; name="a"; filename="b.txt"` the key filename fails at
    // the first semicolon and matches at the second, giving b.txt.
    std::size_t at = 0;
    while ((at = header.find(';', at)) != std::string::npos) {
        ++at;
        while (at < header.size() && header[at] == ' ')
            ++at;
        if (!startsWithNoCase(header.substr(at), key + "="))
            continue;
        at += key.size() + 1;
        if (at < header.size() && header[at] == '"') {
            const auto close = header.find('"', at + 1);
            // A missing closing quote takes the rest of the header as the value.
            return header.substr(at + 1,
                                 close == std::string::npos ? std::string::npos : close - at - 1);
        }
        const auto end = header.find(';', at);
        std::string value =
            header.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // For a value of blanks alone find_last_not_of gives npos, and npos + 1 is 0, so the whole
        // value is erased.
        value.erase(value.find_last_not_of(" \t") + 1);
        return value;
    }
    return {};
}
} // namespace

std::string RequestForm::boundary(const std::string &contentType)
{
    return parameter(contentType, "boundary");
}

bool RequestForm::parseMultipart(const std::string &body, const std::string &boundary,
                                 httplib::MultipartFormDataMap *files)
{
    if (boundary.empty())
        return false;
    const std::string delimiter = "--" + boundary;
    // Text before the first delimiter is skipped.
    std::size_t at = body.find(delimiter);
    if (at == std::string::npos)
        return false;
    // At the top of each round `at` stands on a delimiter. Two dashes after it end the form, a
    // line break opens another part, and anything else makes the body malformed.
    for (;;) {
        at += delimiter.size();
        if (body.compare(at, 2, "--") == 0)
            return true;
        if (body.compare(at, 2, "\r\n") != 0)
            return false;
        at += 2;
        const auto headersEnd = body.find("\r\n\r\n", at);
        if (headersEnd == std::string::npos)
            return false;
        httplib::MultipartFormData part;
        std::size_t line = at;
        while (line < headersEnd) {
            auto lineEnd = body.find("\r\n", line);
            // The last header line ends where the blank line begins, so the search must not run on
            // into the content.
            if (lineEnd == std::string::npos || lineEnd > headersEnd)
                lineEnd = headersEnd;
            const std::string header = body.substr(line, lineEnd - line);
            if (startsWithNoCase(header, "content-disposition:")) {
                part.name = parameter(header, "name");
                part.filename = parameter(header, "filename");
            } else if (startsWithNoCase(header, "content-type:")) {
                part.content_type = header.substr(header.find(':') + 1);
                part.content_type.erase(0, part.content_type.find_first_not_of(" \t"));
            }
            line = lineEnd + 2;
        }
        const std::size_t contentStart = headersEnd + 4;
        // The line break before a delimiter belongs to the delimiter, not to the content. Empty
        // content is found too, with next equal to contentStart.
        const auto next = body.find("\r\n" + delimiter, contentStart);
        if (next == std::string::npos)
            return false;
        part.content = body.substr(contentStart, next - contentStart);
        if (!part.name.empty())
            files->emplace(part.name, std::move(part));
        // Skips that line break, so `at` stands on the dashes again as the loop expects.
        at = next + 2;
    }
}

void RequestForm::fill(const std::string &target, httplib::Request *request)
{
    request->target = target;
    const auto query = target.find('?');
    request->path = httplib::detail::decode_url(target.substr(0, query), false);
    // The query is parsed before a urlencoded body, and both add to the same params.
    if (query != std::string::npos)
        httplib::detail::parse_query_text(target.substr(query + 1), request->params);
    const std::string contentType = request->get_header_value("Content-Type");
    if (startsWithNoCase(contentType, "application/x-www-form-urlencoded")) {
        httplib::detail::parse_query_text(request->body, request->params);
    } else if (startsWithNoCase(contentType, "multipart/form-data")) {
        // A malformed form simply has no fields; the route says which it missed.
        httplib::MultipartFormDataMap files;
        // Fields go to a local map first, so a form that breaks off halfway leaves no partial
        // fields in the request.
        if (parseMultipart(request->body, boundary(contentType), &files))
            request->files = std::move(files);
    }
}
