#pragma once

#include "platform/NotifyEvent.h"
#include "platform/SerialDevice.h"

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>

// A serial port of the machine, COMn, owned by its form like any other component. Opens on
// demand, writes strings, and reads either what is queued or everything up to an
// end-of-response marker within a time limit. Failures show in modal boxes while ShowErrors
// is set and otherwise only in the results.
//
// Members keep the component's own naming: every field starts with F (FHandle, FPort), and
// the methods callers use keep their designed names (OpenPort, SendString); the property
// accessors are Qt's (baud(), setBaud()).
class TQCCom32 : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool AllowEvents READ allowEvents WRITE setAllowEvents)
    Q_PROPERTY(int Baud READ baud WRITE setBaud)
    Q_PROPERTY(QByteArray EndOfResponse READ endOfResponse WRITE setEndOfResponse)
    Q_PROPERTY(THandshake Handshaking READ handshaking WRITE setHandshaking)
    Q_PROPERTY(int InCount READ inCount)
    Q_PROPERTY(bool InUse READ inUse)
    Q_PROPERTY(uint ResponseTime READ responseTime WRITE setResponseTime)
    Q_PROPERTY(bool Opened READ opened)
    Q_PROPERTY(int Port READ port WRITE setPort)
    Q_PROPERTY(bool ShowErrors READ showErrors WRITE setShowErrors)
    Q_PROPERTY(bool TimedOut READ timedOut)
    Q_PROPERTY(QString Version READ version WRITE setVersion)

public:
    enum THandshake { hsNone = 0, hsHardware = 1 };
    Q_ENUM(THandshake)

    explicit TQCCom32(QObject *owner = nullptr);
    ~TQCCom32() override;

    bool OpenPort();
    void ClosePort();
    bool SendString(const QByteArray &text);
    QByteArray ReadResponse();
    void DoTimeout();

    // Fired with the component as sender each time a wait for the marker runs out.
    platform::TNotifyEvent OnTimeout;

    bool allowEvents() const { return FAllowEvents; }
    void setAllowEvents(bool allow) { FAllowEvents = allow; }
    int baud() const { return FBaud; }
    void setBaud(int baud);
    QByteArray endOfResponse() const { return FEndOfResponse; }
    void setEndOfResponse(const QByteArray &text);
    THandshake handshaking() const { return FHandshaking; }
    void setHandshaking(THandshake handshaking);
    int inCount() const;
    bool inUse() const { return FInUse; }
    uint responseTime() const { return FResponseTime; }
    void setResponseTime(uint milliseconds) { FResponseTime = milliseconds; }
    bool opened() const { return FHandle.isValid(); }
    // The open device itself, for a process ending without unwinding: it writes on what is
    // open and opens nothing.
    platform::SerialHandle &handle() { return FHandle; }
    const platform::SerialHandle &handle() const { return FHandle; }
    int port() const { return FPort; }
    void setPort(int port);
    bool showErrors() const { return FShowErrors; }
    void setShowErrors(bool show) { FShowErrors = show; }
    bool timedOut() const { return FTimedOut; }
    QString version() const { return QStringLiteral("1.4.0"); }
    void setVersion(const QString &) {}

private:
    void reopenIfOpened();
    void reportOpenFailure();
    QByteArray openFailureLine() const;
    void reportOnce(const QString &key, const QByteArray &line);
    void reportSettingFailure();
    void reportIfGone();
    bool readUntilTerminator(QByteArray &reply);

    bool FAllowEvents = false;
    int FBaud = 9600;
    THandshake FHandshaking = hsNone;
    QByteArray FEndOfResponse;
    platform::SerialHandle FHandle;
    bool FInUse = false;
    int FPort = 1;
    uint FResponseTime = 1000;
    bool FShowErrors = true;
    bool FTimedOut = false;
    QByteArray FTerminator;
    bool FOpenErrorShowing = false; // an open attempt's error box is showing
    QSet<QString> FReportedReasons; // reasons already written to standard error
    bool FGoneReported = false;     // the open device's going away is written
};
