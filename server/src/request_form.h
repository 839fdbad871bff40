#pragma once

#include <httplib.h>
#include <string>

// Turns what arrived on the wire into the request the routes read: the
// path decoded, the query and a urlencoded form in `params`, the fields of a
// multipart form in `files` (the client sends its login as one).
class RequestForm
{
public:
    // `target` is the request line's target ("/path?query").
    static void fill(const std::string &target, httplib::Request *request);
    // The fields of a multipart/form-data body; false when it is malformed.
    static bool parseMultipart(const std::string &body, const std::string &boundary,
                               httplib::MultipartFormDataMap *files);
    // The boundary parameter of a Content-Type, unquoted; "" when absent.
    static std::string boundary(const std::string &contentType);
};
