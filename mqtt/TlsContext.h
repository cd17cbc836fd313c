#pragma once

#include <QString>
#include <memory>

struct ssl_ctx_st;

namespace mqtt {

// The TLS settings of the connection to the broker. The client connects to an address it has
// looked up itself, so the library would check the certificate against that address; this
// context checks it against the host name the user gave (or the address, if that is what was
// given), and trusts the CAs of --mqtt-ca or the system's.
class TlsContext
{
public:
    // Null with a reason in `error` when the CAs cannot be loaded.
    static std::unique_ptr<TlsContext> create(const QString &host, const QString &caFile,
                                              QString &error);
    // Whether `path` holds at least one CA certificate.
    static bool checkCaFile(const QString &path, QString &error);

    ~TlsContext();
    TlsContext(const TlsContext &) = delete;
    TlsContext &operator=(const TlsContext &) = delete;

    ssl_ctx_st *context() const { return m_context; }
    // Why the broker's certificate was refused, in OpenSSL's words ("certificate has expired",
    // "hostname mismatch", ...), since the last clearVerifyResult(); empty if it was not.
    QString verifyResult() const { return m_verifyResult; }
    void clearVerifyResult() { m_verifyResult.clear(); }
    // From OpenSSL's check: the first reason counts.
    void noteVerifyResult(const QString &reason)
    {
        if (m_verifyResult.isEmpty())
            m_verifyResult = reason;
    }

private:
    explicit TlsContext(ssl_ctx_st *context)
        : m_context(context)
    {}
    ssl_ctx_st *m_context;
    QString m_verifyResult;
};

// OpenSSL's latest error, as a line.
QString lastTlsError();

} // namespace mqtt
