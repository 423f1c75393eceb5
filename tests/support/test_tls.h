/*
 * Makes a certificate authority for one test run, and a server certificate it signs for the
 * loopback names, by running the openssl command line into a given directory. The constructor runs
 * three commands in this order: a self-signed CA with its key, a server key with a signing
 * request, and that request signed by the CA with the extensions written to a file first. Each
 * file name starts with `name`, so several sets can share one directory. Clients are pointed at
 * ca(), and https_server hands the certificate and key to LoopbackHttpServer.
 */
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "support/loopback_http_server.h"
#include "support/temp_dir.h"

namespace velkor::test {

// A certificate authority made for one test run, and a server certificate it issued for the
// loopback names (127.0.0.1, ::1, localhost).
class TestCertificates {
  public:
    explicit TestCertificates(const std::filesystem::path& directory, const std::string& name)
        : ca_(directory / (name + "-ca.pem")),
          server_certificate_(directory / (name + "-server.pem")),
          server_key_(directory / (name + "-server.key")) {
        const auto ca_key = directory / (name + "-ca.key");
        const auto request = directory / (name + "-server.csr");
        const auto extensions = directory / (name + "-server.ext");
        write_file(extensions,
                   "basicConstraints=critical,CA:FALSE\n"
                   "keyUsage=critical,digitalSignature\n"
                   "extendedKeyUsage=serverAuth\n"
                   "subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost\n");
        // Only stderr is dropped; a command that fails still throws through its exit status in
        // run_command.
        const std::string quiet = " 2>/dev/null";
        run_command(
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
            " -keyout '" +
            ca_key.string() + "' -out '" + ca_.string() + "' -days 2 -subj '/CN=Velkor " + name +
            " test CA'"
            " -addext basicConstraints=critical,CA:TRUE"
            " -addext keyUsage=critical,keyCertSign,cRLSign" +
            quiet);
        run_command(
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
            " -keyout '" +
            server_key_.string() + "' -out '" + request.string() + "' -subj '/CN=localhost'" +
            quiet);
        // -CAcreateserial writes a serial file next to the CA, in the same directory. Both
        // certificates are valid for two days.
        run_command("openssl x509 -req -in '" + request.string() + "' -CA '" + ca_.string() +
                    "' -CAkey '" + ca_key.string() + "' -CAcreateserial -days 2 -out '" +
                    server_certificate_.string() + "' -extfile '" + extensions.string() + "'" +
                    quiet);
    }

    [[nodiscard]] const std::filesystem::path& ca() const { return ca_; }
    [[nodiscard]] const std::filesystem::path& server_certificate() const {
        return server_certificate_;
    }
    [[nodiscard]] const std::filesystem::path& server_key() const { return server_key_; }

  private:
    std::filesystem::path ca_;
    std::filesystem::path server_certificate_;
    std::filesystem::path server_key_;
};

// A loopback HTTPS server presenting the certificate `certificates` issued, bound but not yet
// accepting: add its routes, then start() it.
inline std::unique_ptr<LoopbackHttpServer> https_server(const TestCertificates& certificates,
                                                        LoopbackHttpServer::Options options = {}) {
    // These replace any certificate and key already in options, so the server built here is always
    // HTTPS.
    options.certificate = certificates.server_certificate();
    options.key = certificates.server_key();
    return std::make_unique<LoopbackHttpServer>(options);
}

}  // namespace velkor::test
