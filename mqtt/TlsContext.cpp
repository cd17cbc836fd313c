/*
 * Builds an OpenSSL client context that checks the peer's certificate against one host and one
 * source of CAs, and turns OpenSSL's errors into text. create() makes every setting, and
 * checkCaFile() runs it on a throwaway context. During a handshake the verify callback finds its
 * TlsContext through the context's app data and leaves the reason for a refusal there.
 */
#include "TlsContext.h"

#include <QFile>
#include <QHostAddress>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace mqtt {

QString lastTlsError()
{
    // Takes the newest error, then empties the thread's queue so that a later call cannot report
    // this one again.
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (code == 0)
        return QString();
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return QString::fromLatin1(text);
}

namespace {

// Keeps OpenSSL's verdict on the certificate for the connection's line, which otherwise says
// only "certificate verify failed".
int recordVerifyResult(int ok, X509_STORE_CTX *store)
{
    if (ok)
        return ok;
    // The way back to the object: the store knows its SSL, the SSL its SSL_CTX, and that holds the
    // pointer create() stored.
    const auto *ssl = static_cast<const SSL *>(
        X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto *tls =
        ssl ? static_cast<TlsContext *>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl))) : nullptr;
    if (tls)
        tls->noteVerifyResult(
            QString::fromLatin1(X509_verify_cert_error_string(X509_STORE_CTX_get_error(store))));
    // Passed on unchanged: returning 1 here would accept a certificate OpenSSL has refused.
    return ok;
}

} // namespace

bool TlsContext::checkCaFile(const QString &path, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read the MQTT CA file %1: %2").arg(path, file.errorString());
        return false;
    }
    QString reason;
    // The host name plays no part in loading CAs, so any valid one does.
    if (!create(QStringLiteral("localhost"), path, reason)) {
        error =
            QStringLiteral("the MQTT CA file %1 holds no usable certificate: %2").arg(path, reason);
        return false;
    }
    return true;
}

std::unique_ptr<TlsContext> TlsContext::create(const QString &host, const QString &caFile,
                                               QString &error)
{
    // Errors left by earlier calls on this thread would otherwise be taken for this one's.
    ERR_clear_error();
    SSL_CTX *context = SSL_CTX_new(TLS_client_method());
    if (!context) {
        error = lastTlsError();
        return nullptr;
    }
    // Owns the context from here on, so the early returns below free it.
    std::unique_ptr<TlsContext> tls(new TlsContext(context));
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    const bool loaded = caFile.isEmpty()
                            ? SSL_CTX_set_default_verify_paths(context) == 1
                            : SSL_CTX_load_verify_locations(
                                  context, QFile::encodeName(caFile).constData(), nullptr) == 1;
    if (!loaded) {
        error = lastTlsError();
        return nullptr;
    }
    // A raw pointer the callback follows: the object must outlive handshakes on this context.
    // Moving the unique_ptr does not change the address.
    SSL_CTX_set_app_data(context, tls.get());
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, recordVerifyResult);

    X509_VERIFY_PARAM *checks = SSL_CTX_get0_param(context);
    const QByteArray name = host.toUtf8();
    const bool named = QHostAddress(host).isNull()
                           ? X509_VERIFY_PARAM_set1_host(checks, name.constData(), 0) == 1
                           : X509_VERIFY_PARAM_set1_ip_asc(checks, name.constData()) == 1;
    if (!named) {
        error = lastTlsError();
        return nullptr;
    }
    X509_VERIFY_PARAM_set_hostflags(checks, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return tls;
}

TlsContext::~TlsContext()
{
    SSL_CTX_free(m_context);
}

} // namespace mqtt
