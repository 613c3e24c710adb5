#pragma once
// A URL split into its parts, as written: nothing is escaped or unescaped.
#include <string>
#include <string_view>

#include "net/IdStack.h"

namespace zel {

class TIdURI {
public:
    TIdURI() = default;
    explicit TIdURI(std::string_view uri) { SetURI(uri); }

    // Replaces every part by those of `uri`. "scheme://user:password@host:port/path/doc?params#fragment";
    // a text without "://" is a relative URL (path, document and parameters only). A host in
    // square brackets is an IPv6 host.
    void SetURI(std::string_view uri);

    std::string Scheme;
    std::string Username;
    std::string Password;
    std::string Host;
    std::string Port;      // as text; empty when the URL names none
    std::string Path;      // up to and including the last "/" before the document
    std::string Document;
    std::string Params;    // from the "?" (or "=") on
    std::string Fragment;  // after the "#"
    TIdIPVersion IPVersion = Id_IPv4;
};

}  // namespace zel
