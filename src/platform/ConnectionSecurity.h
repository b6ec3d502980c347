#pragma once
// The main frame's connection as the engine reports it once a load is committed.
namespace ostrel {

enum class ConnectionSecurity {
    none,               // not encrypted (http, files, the start page)
    secure,             // TLS with a certificate the engine accepted
    certificateErrors,  // TLS, but the certificate has errors (the user let it through)
};

}  // namespace ostrel
