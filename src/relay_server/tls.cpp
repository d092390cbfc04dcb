#include "relay_server/tls.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace brindle::relay {

namespace ssl = boost::asio::ssl;

Result<std::shared_ptr<ssl::context>> loadServerTls(const std::string& certFile, const std::string& keyFile) {
    for (const auto& file : {certFile, keyFile}) {
        std::error_code ec;
        if (std::filesystem::is_directory(file, ec)) return fail(file + " is a folder, not a file");
        if (!std::ifstream(file)) return fail("cannot read " + file + ": " + std::strerror(errno));
    }
    auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
    boost::system::error_code ec;
    ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                         ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1,
                     ec);
    if (ec) return fail("TLS set-up failed: " + ec.message());
    SSL_CTX* native = ctx->native_handle();
    SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    ctx->use_certificate_chain_file(certFile, ec);
    if (ec) return fail("cannot load the certificate " + certFile + ": " + ec.message());
    ctx->use_private_key_file(keyFile, ssl::context::pem, ec);
    const bool mismatch = (ec && ec.category() == boost::asio::error::get_ssl_category() &&
                           ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == X509_R_KEY_VALUES_MISMATCH) ||
                          (!ec && SSL_CTX_check_private_key(native) != 1);
    if (mismatch) return fail("the private key " + keyFile + " does not belong to the certificate " + certFile);
    if (ec) return fail("cannot load the private key " + keyFile + ": " + ec.message());
    ctx->set_verify_mode(ssl::verify_none, ec);
    // An idle registration keeps no TLS buffers: thousands of them wait at a time.
    SSL_CTX_set_mode(native, SSL_MODE_RELEASE_BUFFERS);
    return ctx;
}

}  // namespace brindle::relay
